// The editor's record of every choice for one clip, the preset table and the
// lengths that follow from the settings. No audio context, no DOM: the effects'
// fields, defaults and tails come from their table.
import { RATE } from './dsp';
import { EFFECT_NAMES, EFFECTS, type EffectName, type EffectSettings, effectTail } from './effects';

/** The longest sound a Discord soundboard takes, in seconds. */
export const SOUNDBOARD_LIMIT = 5.2;

/** Every choice the editor keeps for one clip: the selection and each effect's value. */
export interface EditSettings extends EffectSettings {
  start: number;
  end: number;
}

export const DEFAULT_EFFECTS: Readonly<EffectSettings> = Object.fromEntries(
  EFFECT_NAMES.map((name) => [name, EFFECTS[name].default]),
) as EffectSettings;

/** A fresh editor: the default settings over the whole clip. */
export function initialSettings(clipSeconds: number): EditSettings {
  return { ...DEFAULT_EFFECTS, start: 0, end: clipSeconds };
}

/** The fields a preset sets or resets; the mix, fades, normalising and trim are never touched. */
export const PRESET_FIELDS: readonly EffectName[] = EFFECT_NAMES.filter((name) => EFFECTS[name].preset);
type PresetValues = Partial<EffectSettings>;

export interface Preset {
  name: string;
  values: PresetValues;
}

export const PRESETS: readonly Preset[] = [
  { name: 'Clean', values: {} },
  { name: 'Chipmunk', values: { speed: 1.55 } },
  { name: 'Demon', values: { speed: 0.72, reverb: 0.35, bass: 10 } },
  { name: 'Radio', values: { radio: true } },
  { name: 'Cave', values: { reverb: 0.75, echo: 0.3 } },
  { name: 'Blown out', values: { crush: 0.85, volume: 1.6, bass: 14 } },
  { name: 'Robot', values: { robot: true } },
  { name: 'Slow mo', values: { speed: 0.6, reverb: 0.15 } },
];

function presetValue(preset: Preset, field: EffectName): EffectSettings[EffectName] {
  return preset.values[field] ?? DEFAULT_EFFECTS[field];
}

/** The settings with every preset field reset to its default and then the preset's values written. */
export function applyPreset(settings: EditSettings, name: string): EditSettings {
  const preset = PRESETS.find((each) => each.name === name);
  if (!preset) return settings;
  const out: EditSettings = { ...settings };
  for (const field of PRESET_FIELDS) (out as unknown as Record<string, unknown>)[field] = presetValue(preset, field);
  return out;
}

/** The first preset that applying would change nothing of, compared exactly; null when none. */
export function detectPreset(settings: EditSettings): string | null {
  for (const preset of PRESETS) {
    if (PRESET_FIELDS.every((field) => settings[field] === presetValue(preset, field))) return preset.name;
  }
  return null;
}

/** Length of the finished sound in seconds. */
export function outputLength(settings: EditSettings): number {
  return (settings.end - settings.start) / settings.speed + effectTail(settings);
}

/** Frames of a render of these settings. */
export function renderFrames(settings: EditSettings): number {
  return Math.ceil(outputLength(settings) * RATE);
}
