import { describe, expect, it } from 'vitest';
import { buildDryMix, distortionCurve, generateImpulse, impulseKey, normaliseRender, type Track } from './dsp';
import { type EditSettings, initialSettings } from './settings';

const track = (...channels: number[][]): Track => ({
  channels: channels.map((values) => Float32Array.from(values)),
  length: channels[0]?.length ?? 0,
});

const constant = (length: number, value: number) => new Array<number>(length).fill(value);
const ramp = (length: number) => Array.from({ length }, (_, i) => i);

const settings = (patch: Partial<EditSettings>): EditSettings => ({ ...initialSettings(4), normalize: false, ...patch });

describe('dry mix', () => {
  it('cuts the selection from its first sample', () => {
    const voice = track(ramp(96000).map((i) => i / 1e6), ramp(96000).map((i) => -i / 1e6));
    const mic = track(constant(96000, 0), constant(96000, 0));
    const [left, right] = buildDryMix({ voice, mic }, settings({ start: 1.0, end: 1.5 }));
    expect(left.length).toBe(24000);
    expect(left[0]).toBeCloseTo(0.048, 6);
    expect(right[0]).toBeCloseTo(-0.048, 6);
    expect(left[23999]).toBeCloseTo(0.071999, 6);
  });

  it('adds a one-channel mic to both channels at the track gains', () => {
    const voice = track(constant(10, 0.1), constant(10, 0.2));
    const mic = track(constant(10, 0.3));
    const [left, right] = buildDryMix({ voice, mic }, settings({ start: 0, end: 10 / 48000, voice: 2, mic: 0.5 }));
    expect(left[3]).toBeCloseTo(0.35, 6);
    expect(right[3]).toBeCloseTo(0.55, 6);
  });

  it('reads past the end of the shorter track as silence', () => {
    const voice = track(constant(8, 0.5));
    const mic = track(constant(4, 0.25));
    const [left] = buildDryMix({ voice, mic }, settings({ start: 0, end: 10 / 48000 }));
    expect(Array.from(left)).toEqual([0.75, 0.75, 0.75, 0.75, 0.5, 0.5, 0.5, 0.5, 0, 0]);
  });

  it('fades in the clip\'s own time before reversing', () => {
    const voice = track(constant(96000, 0.5));
    const mic = track(constant(96000, 0));
    const [forward] = buildDryMix({ voice, mic }, settings({ start: 0, end: 2, fadeIn: 1 }));
    expect(forward[0]).toBe(0);
    expect(forward[24000]).toBeCloseTo(0.25, 6);
    expect(forward[95999]).toBe(0.5);
    const [reversed] = buildDryMix({ voice, mic }, settings({ start: 0, end: 2, fadeIn: 1, reverse: true }));
    expect(reversed[0]).toBe(0.5);
    expect(reversed[47999]).toBe(0.5);
    expect(reversed[96000 - 1 - 24000]).toBeCloseTo(0.25, 6);
    expect(reversed[95999]).toBe(0);
  });

  it('fades out towards the end', () => {
    const voice = track(constant(48000, 1));
    const mic = track(constant(48000, 0));
    const [left] = buildDryMix({ voice, mic }, settings({ start: 0, end: 1, fadeOut: 0.5 }));
    expect(left[0]).toBe(1);
    expect(left[47999]).toBeCloseTo(1 / 24000, 8);
    expect(left[36000]).toBeCloseTo(0.5, 6);
  });

  it.each<[string, number, number]>([
    ['normalises a quiet selection to 0.95', 0.2, 0.95],
    ['leaves a peak just under 0.001 alone', 0.00099, 0.00099],
    ['leaves silence silent', 0, 0],
  ])('%s', (_name, level, expected) => {
    const voice = track([0, level, -level / 2, 0]);
    const mic = track([0, 0, 0, 0]);
    const [left, right] = buildDryMix({ voice, mic }, settings({ start: 0, end: 4 / 48000, normalize: true }));
    expect(left[1]).toBeCloseTo(expected, 6);
    expect(right[2]).toBeCloseTo(-expected / 2, 6);
  });

  it('gives one sample for a selection shorter than a sample', () => {
    const voice = track([0.1, 0.2, 0.3]);
    const mic = track([0, 0, 0]);
    const [left] = buildDryMix({ voice, mic }, settings({ start: 1 / 48000, end: 1.2 / 48000 }));
    expect(Array.from(left)).toEqual([Math.fround(0.2)]);
  });

  it('normalises a render to 0.97 and leaves near-silence', () => {
    const loud = [Float32Array.from([0.5, -2]), Float32Array.from([1, 0])];
    normaliseRender(loud);
    expect(Array.from(loud[0])).toEqual([Math.fround(0.2425), Math.fround(-0.97)]);
    expect(loud[1][0]).toBeCloseTo(0.485, 6);
    const quiet = [Float32Array.from([0.0005, -0.00099])];
    normaliseRender(quiet);
    expect(Array.from(quiet[0])).toEqual([Math.fround(0.0005), Math.fround(-0.00099)]);
  });
});

describe('distortion curve', () => {
  it.each<[number, number, number]>([
    // amount, point, value
    [0, 0, -1 / 3],
    [0, 1024, 0],
    [0.05, 0, -(23 * 20 * Math.PI / 180) / (Math.PI + 20)],
    [1, 0, -(403 * 20 * Math.PI / 180) / (Math.PI + 400)],
    [1, 1536, (403 * 0.5 * 20 * Math.PI / 180) / (Math.PI + 200)],
  ])('amount %d, point %d', (amount, point, value) => {
    const curve = distortionCurve(amount);
    expect(curve.length).toBe(2048);
    expect(curve[point]).toBeCloseTo(value, 5);
  });

  it('ends just below an input of 1', () => {
    expect(distortionCurve(0)[2047]).toBeCloseTo(0.9990234375 * 3 * 20 / 180, 6);
  });
});

describe('reverb impulse', () => {
  it('keys by rate and two-decimal length', () => {
    expect(impulseKey(48000, 0.6 + 2.6 * 0.35)).toBe('48000:1.51');
    expect(impulseKey(48000, 3.2)).toBe('48000:3.20');
  });

  it('decays noise by (1 − n/N)^2.6 over floor(rate × T) samples', () => {
    const channels = generateImpulse(48000, 1.51, () => 1);
    expect(channels.length).toBe(2);
    expect(channels[0].length).toBe(72480);
    expect(channels[0][0]).toBe(1);
    expect(channels[1][36240]).toBeCloseTo(Math.pow(0.5, 2.6), 6);
    const low = generateImpulse(100, 1, () => 0);
    expect(low[0][0]).toBe(-1);
  });
});
