import { describe, expect, it } from 'vitest';
import { EFFECT_NAMES, EFFECTS, type EffectName } from './effects';
import { PRESET_FIELDS, PRESETS } from './settings';

const sliders = EFFECT_NAMES.filter((name) => EFFECTS[name].control === 'slider');

function range(name: EffectName): { min: number; max: number } {
  const effect = EFFECTS[name];
  if (effect.control !== 'slider') throw new Error(`${name} has no range`);
  return effect;
}

describe('effect table', () => {
  it.each(sliders.map((name) => [name]))('offers the default of %s within its range', (name) => {
    const { min, max } = range(name);
    expect(EFFECTS[name].default).toBeGreaterThanOrEqual(min);
    expect(EFFECTS[name].default).toBeLessThanOrEqual(max);
  });

  it.each(PRESETS.map((preset) => [preset.name, preset.values] as const))('lets %s set only preset fields, within their ranges', (_name, values) => {
    for (const [field, value] of Object.entries(values) as [EffectName, number | boolean][]) {
      expect(PRESET_FIELDS, field).toContain(field);
      if (typeof value !== 'number') continue;
      expect(value, field).toBeGreaterThanOrEqual(range(field).min);
      expect(value, field).toBeLessThanOrEqual(range(field).max);
    }
  });
});
