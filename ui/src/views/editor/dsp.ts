// The sample arithmetic of the effect chain that needs no audio context: the dry
// mix, the distortion curve, reverb impulses and the final normalisation.
import type { EditSettings } from './settings';

/** Every rate the editor works at: decoded tracks, buffers, preview and renders. */
export const RATE = 48000;

/** Decoded samples of one track: one array per channel, all at the editor's rate. */
export interface Track {
  channels: Float32Array[];
  length: number;
}

export interface Tracks {
  voice: Track;
  mic: Track;
}

/** Peak level the dry mix is brought to, and the finished render. */
export const DRY_PEAK = 0.95;
export const RENDER_PEAK = 0.97;
/** At or below this peak nothing is scaled, so silence never becomes noise. */
export const SILENCE_PEAK = 0.001;

function channelOf(track: Track, c: number): Float32Array | null {
  if (track.channels.length === 0) return null;
  return track.channels[Math.min(c, track.channels.length - 1)];
}

/** The selection of both tracks mixed to two channels, faded, maybe reversed and normalised. */
export function buildDryMix(tracks: Tracks, settings: EditSettings): [Float32Array<ArrayBuffer>, Float32Array<ArrayBuffer>] {
  const first = Math.floor(settings.start * RATE);
  const length = Math.max(1, Math.floor(settings.end * RATE) - first);
  const fadeIn = settings.fadeIn * RATE;
  const fadeOut = settings.fadeOut * RATE;
  const out: [Float32Array<ArrayBuffer>, Float32Array<ArrayBuffer>] = [new Float32Array(length), new Float32Array(length)];
  let peak = 0;
  for (let c = 0; c < 2; c++) {
    const voice = channelOf(tracks.voice, c);
    const mic = channelOf(tracks.mic, c);
    const voiceLength = voice ? Math.min(voice.length, tracks.voice.length) : 0;
    const micLength = mic ? Math.min(mic.length, tracks.mic.length) : 0;
    const target = out[c];
    for (let n = 0; n < length; n++) {
      // Fades follow the clip's own time; reversal comes afterwards.
      let gain = 1;
      if (fadeIn !== 0) gain = Math.min(gain, n / fadeIn);
      if (fadeOut !== 0) gain = Math.min(gain, (length - n) / fadeOut);
      const at = first + n;
      const v = voice && at < voiceLength && at >= 0 ? voice[at] : 0;
      const m = mic && at < micLength && at >= 0 ? mic[at] : 0;
      const value = (v * settings.voice + m * settings.mic) * gain;
      target[settings.reverse ? length - 1 - n : n] = value;
      const magnitude = Math.abs(value);
      if (magnitude > peak) peak = magnitude;
    }
  }
  if (settings.normalize) scaleToPeak(out, peak, DRY_PEAK);
  return out;
}

/** The largest absolute sample over all channels. */
export function peakOf(channels: ArrayLike<number>[]): number {
  let peak = 0;
  for (const channel of channels) {
    for (let i = 0; i < channel.length; i++) {
      const magnitude = Math.abs(channel[i]);
      if (magnitude > peak) peak = magnitude;
    }
  }
  return peak;
}

function scaleToPeak(channels: Float32Array[], peak: number, level: number): void {
  if (peak <= SILENCE_PEAK) return;
  const factor = level / peak;
  for (const channel of channels) {
    for (let i = 0; i < channel.length; i++) channel[i] *= factor;
  }
}

/** The final step of a render with normalising on: the loudest sample to 0.97. */
export function normaliseRender(channels: Float32Array[]): void {
  scaleToPeak(channels, peakOf(channels), RENDER_PEAK);
}

export const CURVE_POINTS = 2048;

/** The wave-shaper curve of the distortion and radio stages. */
export function distortionCurve(amount: number): Float32Array<ArrayBuffer> {
  const k = 400 * amount;
  const curve = new Float32Array(CURVE_POINTS);
  for (let j = 0; j < CURVE_POINTS; j++) {
    const x = (2 * j) / CURVE_POINTS - 1;
    curve[j] = ((3 + k) * x * 20 * (Math.PI / 180)) / (Math.PI + k * Math.abs(x));
  }
  return curve;
}

/** The key under which an impulse is kept: rate and length with two decimals. */
export function impulseKey(rate: number, seconds: number): string {
  return `${rate}:${seconds.toFixed(2)}`;
}

/** Two channels of decaying noise: uniform in −1…1 times (1 − n/N)^2.6. */
export function generateImpulse(rate: number, seconds: number, random: () => number = Math.random): Float32Array<ArrayBuffer>[] {
  const length = Math.floor(rate * seconds);
  const channels: Float32Array<ArrayBuffer>[] = [];
  for (let c = 0; c < 2; c++) {
    const channel = new Float32Array(length);
    for (let n = 0; n < length; n++) channel[n] = (random() * 2 - 1) * Math.pow(1 - n / length, 2.6);
    channels.push(channel);
  }
  return channels;
}
