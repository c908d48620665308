// The effect chain on the web view's own Web Audio: loading the tracks, the
// preview context, the effect graph and the offline render.
import { fileUrl } from '../../shared/bridge';
import type { Clip } from '../../shared/types';
import { buildDryMix, normaliseRender, RATE, type Track, type Tracks } from './dsp';
import { seriesStages, sendStages } from './effects';
import { type EditSettings, renderFrames } from './settings';

/** Decoded tracks kept with their audio buffers. */
export interface LoadedTracks extends Tracks {
  voiceBuffer: AudioBuffer;
  micBuffer: AudioBuffer;
}

// The page's one real-time context, made on first use and never closed.
let previewContext: AudioContext | null = null;

export function getPreviewContext(): AudioContext {
  if (!previewContext) previewContext = new AudioContext({ sampleRate: RATE, latencyHint: 'interactive' });
  return previewContext;
}

function trackOf(buffer: AudioBuffer): Track {
  const channels: Float32Array[] = [];
  for (let c = 0; c < buffer.numberOfChannels; c++) channels.push(buffer.getChannelData(c));
  return { channels, length: buffer.length };
}

async function fetchAndDecode(context: AudioContext, url: string, name: string): Promise<AudioBuffer> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${name}: ${response.status === 404 ? 'file not found' : `${response.status} ${response.statusText}`.trim()}`);
  const bytes = await response.arrayBuffer();
  try {
    return await context.decodeAudioData(bytes);
  } catch (error) {
    throw new Error(`${name}: ${error instanceof Error && error.message ? error.message : 'the file is not readable audio'}`, {
      cause: error,
    });
  }
}

/** Fetches and decodes both tracks of a clip at the same time. */
export async function loadTracks(clip: Pick<Clip, 'dir'>): Promise<LoadedTracks> {
  const context = getPreviewContext();
  try {
    const [voiceBuffer, micBuffer] = await Promise.all([
      fetchAndDecode(context, fileUrl(clip.dir, 'voice.wav'), 'voice.wav'),
      fetchAndDecode(context, fileUrl(clip.dir, 'mic.wav'), 'mic.wav'),
    ]);
    return { voice: trackOf(voiceBuffer), mic: trackOf(micBuffer), voiceBuffer, micBuffer };
  } finally {
    quietPreview();
  }
}

/**
 * Lets the preview context rest while nothing plays: a running context renders
 * silence on the audio thread all the time. A preview start resumes it.
 */
export function quietPreview(): void {
  if (previewContext && previewContext.state === 'running') previewContext.suspend().catch(() => {});
}

/** What building the graph gives: its output, how to start and stop it, and the buffer source. */
export interface GraphHandle {
  output: AudioNode;
  source: AudioBufferSourceNode;
  start: (when: number, offset: number) => void;
  stop: () => void;
}

/** The dry mix as a two-channel buffer of the context. */
export function dryMixBuffer(context: BaseAudioContext, tracks: Tracks, settings: EditSettings): AudioBuffer {
  const [left, right] = buildDryMix(tracks, settings);
  const buffer = new AudioBuffer({ numberOfChannels: 2, length: left.length, sampleRate: context.sampleRate });
  buffer.copyToChannel(left, 0);
  buffer.copyToChannel(right, 1);
  return buffer;
}

/**
 * Source → the effects' series stages (radio → bass → distortion → robot → volume) →
 * output, with the sends (echo, reverb) fed from the end of the series into the output.
 */
export function buildEffectGraph(context: BaseAudioContext, dryMix: AudioBuffer, settings: EditSettings): GraphHandle {
  const source = new AudioBufferSourceNode(context, { buffer: dryMix, playbackRate: settings.speed });
  const oscillators: AudioScheduledSourceNode[] = [];
  let last: AudioNode = source;
  for (const stage of seriesStages(context, settings)) {
    for (const node of stage.nodes) {
      last.connect(node);
      last = node;
    }
    oscillators.push(...(stage.sources ?? []));
  }
  const output = new GainNode(context, { gain: 1 });
  last.connect(output);
  for (const send of sendStages(context, settings)) {
    last.connect(send.input);
    send.output.connect(output);
  }
  const sources: AudioScheduledSourceNode[] = [source, ...oscillators];
  return {
    output,
    source,
    start: (when, offset) => {
      source.start(when, offset);
      for (const oscillator of oscillators) oscillator.start(when);
    },
    stop: () => {
      for (const each of sources) {
        try {
          each.stop();
        } catch {
          // Never started or already stopped: nothing to do.
        }
      }
      output.disconnect();
    },
  };
}

/** The finished two-channel sound of these settings, rendered offline. */
export async function render(tracks: Tracks, settings: EditSettings): Promise<AudioBuffer> {
  performance.mark('quom-render-start');
  const context = new OfflineAudioContext({ numberOfChannels: 2, length: renderFrames(settings), sampleRate: RATE });
  const graph = buildEffectGraph(context, dryMixBuffer(context, tracks, settings), settings);
  graph.output.connect(context.destination);
  graph.start(0, 0);
  const rendered = await context.startRendering();
  performance.measure('quom-render', 'quom-render-start');
  if (settings.normalize) {
    const channels = [rendered.getChannelData(0), rendered.getChannelData(1)];
    normaliseRender(channels);
  }
  return rendered;
}

/** The channels of a rendered buffer, for the encoders. */
export function channelsOf(buffer: AudioBuffer): Float32Array[] {
  const channels: Float32Array[] = [];
  for (let c = 0; c < buffer.numberOfChannels; c++) channels.push(buffer.getChannelData(c));
  return channels;
}
