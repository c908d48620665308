import { describe, expect, it } from 'vitest';
import { effectTail } from './effects';
import { applyPreset, detectPreset, type EditSettings, initialSettings, outputLength, PRESETS, renderFrames } from './settings';

const base = (patch: Partial<EditSettings> = {}): EditSettings => ({ ...initialSettings(30), ...patch });

describe('detect preset', () => {
  it.each<[string, Partial<EditSettings>, string | null]>([
    ['defaults', {}, 'Clean'],
    ['speed 1.55', { speed: 1.55 }, 'Chipmunk'],
    ['speed 1.55 with mix, fades and normalise changed', { speed: 1.55, voice: 0.4, mic: 1.7, fadeIn: 1, fadeOut: 2, normalize: false, start: 3, end: 9 }, 'Chipmunk'],
    ['speed 1.56', { speed: 1.56 }, null],
    ['demon', { speed: 0.72, reverb: 0.35, bass: 10 }, 'Demon'],
    ['demon without its bass', { speed: 0.72, reverb: 0.35 }, null],
    ['radio', { radio: true }, 'Radio'],
    ['cave', { reverb: 0.75, echo: 0.3 }, 'Cave'],
    ['blown out', { crush: 0.85, volume: 1.6, bass: 14 }, 'Blown out'],
    ['robot', { robot: true }, 'Robot'],
    ['slow mo', { speed: 0.6, reverb: 0.15 }, 'Slow mo'],
    ['reverse alone', { reverse: true }, null],
    ['volume 1.01', { volume: 1.01 }, null],
  ])('%s', (_name, patch, expected) => {
    expect(detectPreset(base(patch))).toBe(expected);
  });

  it('finds every preset after applying it', () => {
    for (const preset of PRESETS) expect(detectPreset(applyPreset(base({ echo: 0.9, robot: true }), preset.name))).toBe(preset.name);
  });
});

describe('apply preset', () => {
  it('resets the other effect fields and keeps mix, fades, normalise and trim', () => {
    const before = base({ reverb: 0.5, volume: 2, voice: 0.4, mic: 0.3, fadeIn: 1.5, fadeOut: 0.5, normalize: false, start: 2, end: 7, robot: true });
    expect(applyPreset(before, 'Radio')).toEqual({
      start: 2, end: 7, voice: 0.4, mic: 0.3, fadeIn: 1.5, fadeOut: 0.5, normalize: false,
      volume: 1, speed: 1, reverse: false, bass: 0, echo: 0, reverb: 0, radio: true, crush: 0, robot: false,
    });
    expect(before.reverb).toBe(0.5);
  });
});

describe('tail and output length', () => {
  it.each<[string, Partial<EditSettings>, number, number]>([
    ['no effects', { start: 0, end: 10 }, 0, 10],
    ['speed 2 and reverb 0.5', { start: 0, end: 10, speed: 2, reverb: 0.5 }, 1.2, 6.2],
    ['speed 2 and echo only', { start: 0, end: 10, speed: 2, echo: 0.4 }, 0.8, 5.8],
    ['small reverb beats a strong echo', { start: 0, end: 1, reverb: 0.1, echo: 1 }, 0.56, 1.56],
    ['half speed', { start: 1, end: 2, speed: 0.5 }, 0, 2],
  ])('%s', (_name, patch, tail, length) => {
    expect(effectTail(base(patch))).toBeCloseTo(tail, 10);
    expect(outputLength(base(patch))).toBeCloseTo(length, 10);
  });

  it.each<[Partial<EditSettings>, number]>([
    [{ start: 0, end: 1 }, 48000],
    [{ start: 0, end: 1, echo: 0.5 }, 86400],
    [{ start: 0, end: 1, speed: 2 }, 24000],
  ])('render frames of %o', (patch, frames) => {
    expect(renderFrames(base(patch))).toBe(frames);
  });
});
