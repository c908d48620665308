// The effect chain on the web view's own Web Audio: loading the tracks, the
// preview context, the effect graph and the offline render.
import { fileUrl } from '../../shared/bridge';
import type { Clip } from '../../shared/types';
import { buildDryMix, distortionCurve, generateImpulse, impulseKey, normaliseRender, type Track, type Tracks } from './dsp';
import { echoFeedback, type EditSettings, impulseSeconds, RATE, renderFrames } from './settings';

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

// Reverb impulses by "rate:seconds", kept for the page's life and shared by preview and renders.
const impulses = new Map<string, AudioBuffer>();

function impulseFor(context: BaseAudioContext, seconds: number): AudioBuffer {
  const key = impulseKey(context.sampleRate, seconds);
  const kept = impulses.get(key);
  if (kept) return kept;
  const channels = generateImpulse(context.sampleRate, seconds);
  const buffer = new AudioBuffer({ numberOfChannels: 2, length: channels[0].length, sampleRate: context.sampleRate });
  channels.forEach((channel, c) => buffer.copyToChannel(channel, c));
  impulses.set(key, buffer);
  return buffer;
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

function shaper(context: BaseAudioContext, amount: number): WaveShaperNode {
  return new WaveShaperNode(context, { curve: distortionCurve(amount), oversample: '4x' });
}

/** The dry mix as a two-channel buffer of the context. */
export function dryMixBuffer(context: BaseAudioContext, tracks: Tracks, settings: EditSettings): AudioBuffer {
  const [left, right] = buildDryMix(tracks, settings);
  const buffer = new AudioBuffer({ numberOfChannels: 2, length: left.length, sampleRate: context.sampleRate });
  buffer.copyToChannel(left, 0);
  buffer.copyToChannel(right, 1);
  return buffer;
}

/** Source → radio → bass → distortion → robot → volume → output, with echo and reverb sends. */
export function buildEffectGraph(context: BaseAudioContext, dryMix: AudioBuffer, settings: EditSettings): GraphHandle {
  const source = new AudioBufferSourceNode(context, { buffer: dryMix, playbackRate: settings.speed });
  const oscillators: OscillatorNode[] = [];
  let last: AudioNode = source;
  const chain = (node: AudioNode) => {
    last.connect(node);
    last = node;
  };
  if (settings.radio) {
    chain(new BiquadFilterNode(context, { type: 'highpass', frequency: 420 }));
    chain(new BiquadFilterNode(context, { type: 'lowpass', frequency: 3200 }));
    chain(shaper(context, 0.05));
  }
  if (settings.bass > 0) chain(new BiquadFilterNode(context, { type: 'lowshelf', frequency: 140, gain: settings.bass }));
  if (settings.crush > 0) {
    chain(shaper(context, settings.crush));
    chain(new GainNode(context, { gain: 1 / (1 + 0.6 * settings.crush) }));
  }
  if (settings.robot) {
    // A ring modulator: the gain is the oscillator's sine itself.
    const ring = new GainNode(context, { gain: 0 });
    const oscillator = new OscillatorNode(context, { type: 'sine', frequency: 50 });
    oscillator.connect(ring.gain);
    oscillators.push(oscillator);
    chain(ring);
  }
  const volume = new GainNode(context, { gain: settings.volume });
  chain(volume);
  const output = new GainNode(context, { gain: 1 });
  volume.connect(output);
  if (settings.echo > 0) {
    const delay = new DelayNode(context, { delayTime: 0.24, maxDelayTime: 1 });
    const feedback = new GainNode(context, { gain: echoFeedback(settings.echo) });
    const wet = new GainNode(context, { gain: settings.echo });
    volume.connect(delay);
    delay.connect(feedback);
    feedback.connect(delay);
    delay.connect(wet);
    wet.connect(output);
  }
  if (settings.reverb > 0) {
    const convolver = new ConvolverNode(context, { buffer: impulseFor(context, impulseSeconds(settings.reverb)) });
    const wet = new GainNode(context, { gain: 0.8 * settings.reverb });
    volume.connect(convolver);
    convolver.connect(wet);
    wet.connect(output);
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
