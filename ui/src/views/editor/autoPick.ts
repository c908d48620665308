// Cutting a long selection down to its loudest stretch that fits a soundboard.
import { RATE, type Tracks } from './dsp';
import { effectTail } from './effects';
import { type EditSettings, SOUNDBOARD_LIMIT } from './settings';

/** The pick aims this far below the soundboard's limit. */
const PICK_MARGIN = 0.05;

/**
 * Start in seconds of the loudest window of `seconds` in the signal, measured in 10 ms
 * blocks of energy; the earliest of equally loud windows wins.
 */
export function loudestWindow(signal: ArrayLike<number>, rate: number, seconds: number): number {
  const blockSize = rate / 100;
  const blocks = Math.floor(signal.length / blockSize);
  const window = Math.min(blocks, Math.floor(seconds * 100 + 0.5));
  if (window <= 0) return 0;
  const energy = new Float64Array(blocks);
  for (let b = 0; b < blocks; b++) {
    let sum = 0;
    for (let i = b * blockSize; i < (b + 1) * blockSize; i++) sum += signal[i] * signal[i];
    energy[b] = sum;
  }
  let sum = 0;
  for (let b = 0; b < window; b++) sum += energy[b];
  let best = sum;
  let bestFirst = 0;
  for (let first = 1; first + window <= blocks; first++) {
    sum += energy[first + window - 1] - energy[first - 1];
    if (sum > best) {
      best = sum;
      bestFirst = first;
    }
  }
  return bestFirst / 100;
}

/** Both tracks' first channels mixed at their gains over the whole clip. */
export function analysisSignal(tracks: Tracks, settings: EditSettings): Float32Array {
  const voice = tracks.voice.channels[0];
  const mic = tracks.mic.channels[0];
  const length = Math.min(voice ? tracks.voice.length : 0, mic ? tracks.mic.length : 0);
  const signal = new Float32Array(length);
  for (let i = 0; i < length; i++) signal[i] = voice[i] * settings.voice + mic[i] * settings.mic;
  return signal;
}

/** The settings with the selection cut to the loudest stretch whose output lasts 5.15 s. */
export function autoPick(tracks: Tracks, settings: EditSettings): EditSettings {
  const longest = (SOUNDBOARD_LIMIT - PICK_MARGIN - effectTail(settings)) * settings.speed;
  if (settings.end - settings.start <= longest) return settings;
  const loudest = loudestWindow(analysisSignal(tracks, settings), RATE, longest);
  const start = Math.max(settings.start, Math.min(settings.end - longest, loudest));
  return { ...settings, start, end: start + longest };
}
