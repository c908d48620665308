import { describe, expect, it } from 'vitest';
import { EFFECTS, type EffectName, effectTail } from './effects';
import { applyPreset, detectPreset, type EditSettings, initialSettings, outputLength, PRESET_FIELDS, PRESETS, renderFrames } from './settings';

const base = (patch: Partial<EditSettings> = {}): EditSettings => ({ ...initialSettings(30), ...patch });

// Every field a preset does not touch, moved away from its default.
const OTHERS: Partial<EditSettings> = { voice: 0.4, mic: 1.7, fadeIn: 1, fadeOut: 2, normalize: false, start: 3, end: 9 };

/** The smallest change of a field that a control can make. */
function nudged(settings: EditSettings, field: EffectName): EditSettings {
  const effect = EFFECTS[field];
  const value = settings[field];
  if (effect.control === 'switch') return { ...settings, [field]: !value };
  const next = Number(value) + effect.step;
  return { ...settings, [field]: next <= effect.max ? next : Number(value) - effect.step };
}

describe('detect preset', () => {
  it('lights the preset that sets nothing in a fresh editor', () => {
    const clean = PRESETS.find((preset) => Object.keys(preset.values).length === 0)!;
    expect(detectPreset(initialSettings(30))).toBe(clean.name);
  });

  it.each(PRESETS.map((preset) => [preset.name]))('finds %s after applying it, whatever the mix, fades, normalise and trim', (name) => {
    expect(detectPreset(applyPreset(base({ echo: 0.9, robot: true }), name))).toBe(name);
    expect(detectPreset({ ...applyPreset(base(), name), ...OTHERS })).toBe(name);
  });

  it.each(PRESETS.map((preset) => [preset.name]))('no longer finds %s once any of its fields moves by one step', (name) => {
    const applied = applyPreset(base(), name);
    for (const field of PRESET_FIELDS) expect(detectPreset(nudged(applied, field)), field).not.toBe(name);
  });

  it('finds none for settings no preset makes', () => {
    expect(detectPreset(base({ volume: 1.01 }))).toBeNull();
    expect(detectPreset(base({ speed: 1.56 }))).toBeNull();
  });
});

describe('apply preset', () => {
  it.each(PRESETS.map((preset) => [preset.name]))('%s sets the same effects over any settings and keeps mix, fades, normalise and trim', (name) => {
    const busy = base({ ...OTHERS, volume: 2, speed: 0.8, reverse: true, bass: 6, echo: 0.5, reverb: 0.5, radio: true, crush: 0.2, robot: true });
    const before = { ...busy };
    const fromBusy = applyPreset(busy, name);
    const fromFresh = applyPreset(base(), name);
    for (const field of PRESET_FIELDS) expect(fromBusy[field], field).toBe(fromFresh[field]);
    expect({ ...fromBusy, ...OTHERS }).toEqual(fromBusy);
    expect(busy).toEqual(before);
  });

  it('leaves the settings as they are for a name that is no preset', () => {
    const settings = base({ speed: 0.8 });
    expect(applyPreset(settings, 'Nothing')).toBe(settings);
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
