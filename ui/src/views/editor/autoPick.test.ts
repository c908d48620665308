import { describe, expect, it } from 'vitest';
import { autoPick, loudestWindow } from './autoPick';
import type { Track } from './dsp';
import { type EditSettings, initialSettings, outputLength } from './settings';

const RATE = 48000;

/** A track of `seconds` at a low hum with louder stretches [from, to, level]. */
function track(seconds: number, loud: [number, number, number][] = []): Track {
  const samples = new Float32Array(seconds * RATE).fill(0.01);
  for (const [from, to, level] of loud) samples.fill(level, from * RATE, to * RATE);
  return { channels: [samples, samples], length: samples.length };
}

const silent = (seconds: number): Track => ({ channels: [new Float32Array(seconds * RATE)], length: seconds * RATE });

const settings = (patch: Partial<EditSettings> = {}): EditSettings => ({ ...initialSettings(30), ...patch });

describe('loudest window', () => {
  it.each<[string, number[], number, number]>([
    // signal (one value per 10 ms block at rate 100×blockValue), window seconds, start
    ['loud stretch in the middle', [0, 0, 1, 1, 0], 0.02, 0.02],
    ['earliest of equal windows', [0, 1, 0, 1, 0], 0.01, 0.01],
    ['window longer than the signal', [1, 1], 0.05, 0],
    ['no whole block', [], 0.02, 0],
  ])('%s', (_name, blocks, seconds, start) => {
    // Each block of the table is 480 samples at 48 kHz.
    const signal = new Float32Array(blocks.length * 480 + 100);
    blocks.forEach((value, b) => signal.fill(value, b * 480, (b + 1) * 480));
    expect(loudestWindow(signal, RATE, seconds)).toBeCloseTo(start, 10);
  });
});

describe('auto-pick', () => {
  it('cuts 30 s to the loudest 5.15 s', () => {
    const tracks = { voice: track(30, [[12, 16, 0.5]]), mic: silent(30) };
    const picked = autoPick(tracks, settings());
    expect(picked.end - picked.start).toBeCloseTo(5.15, 9);
    expect(outputLength(picked)).toBeCloseTo(5.15, 9);
    expect(picked.start).toBeGreaterThanOrEqual(10.85 - 1e-9);
    expect(picked.start).toBeLessThanOrEqual(12 + 1e-9);
  });

  it('keeps room for the reverb tail at double speed', () => {
    const tracks = { voice: track(30, [[20, 29, 0.5]]), mic: silent(30) };
    const picked = autoPick(tracks, settings({ reverb: 0.5, speed: 2 }));
    expect(picked.end - picked.start).toBeCloseTo(7.9, 9);
    expect(outputLength(picked)).toBeCloseTo(5.15, 9);
  });

  it('returns a 4 s selection unchanged', () => {
    const tracks = { voice: track(30, [[20, 29, 0.5]]), mic: silent(30) };
    const before = settings({ start: 3, end: 7 });
    expect(autoPick(tracks, before)).toBe(before);
  });

  it('starts exactly at the selection when the loudest stretch lies before it', () => {
    const tracks = { voice: track(30, [[1, 4, 0.9]]), mic: silent(30) };
    const picked = autoPick(tracks, settings({ start: 10, end: 25 }));
    expect(picked.start).toBe(10);
    expect(picked.end).toBeCloseTo(15.15, 9);
  });

  it('ends at the selection when the loudest stretch lies after it', () => {
    const tracks = { voice: track(30, [[27, 29, 0.9]]), mic: silent(30) };
    const picked = autoPick(tracks, settings({ start: 2, end: 12 }));
    expect(picked.end).toBeCloseTo(12, 9);
  });

  it('hears the mic at its gain and ignores a muted track', () => {
    const tracks = { voice: track(30, [[3, 5, 0.9]]), mic: track(30, [[22, 25, 0.6]]) };
    const picked = autoPick(tracks, settings({ voice: 0 }));
    expect(picked.start).toBeGreaterThanOrEqual(22 - 5.15 - 1e-9);
    expect(picked.start).toBeLessThanOrEqual(22 + 1e-9);
  });
});
