// The editor's record of every choice for one clip, the preset table and the
// lengths that follow from the settings. Pure: no audio context, no DOM.

/** Every rate the editor works at: decoded tracks, buffers, preview and renders. */
export const RATE = 48000;
/** The longest sound a Discord soundboard takes, in seconds. */
export const SOUNDBOARD_LIMIT = 5.2;

export interface EditSettings {
  start: number;
  end: number;
  voice: number;
  mic: number;
  fadeIn: number;
  fadeOut: number;
  volume: number;
  normalize: boolean;
  speed: number;
  reverse: boolean;
  bass: number;
  echo: number;
  reverb: number;
  radio: boolean;
  crush: number;
  robot: boolean;
}

export type EffectSettings = Omit<EditSettings, 'start' | 'end'>;

export const DEFAULT_EFFECTS: Readonly<EffectSettings> = {
  voice: 1,
  mic: 1,
  fadeIn: 0,
  fadeOut: 0,
  volume: 1,
  normalize: true,
  speed: 1,
  reverse: false,
  bass: 0,
  echo: 0,
  reverb: 0,
  radio: false,
  crush: 0,
  robot: false,
};

/** A fresh editor: the default settings over the whole clip. */
export function initialSettings(clipSeconds: number): EditSettings {
  return { ...DEFAULT_EFFECTS, start: 0, end: clipSeconds };
}

/** The fields a preset sets or resets; the mix, fades, normalising and trim are never touched. */
export const PRESET_FIELDS = ['volume', 'speed', 'reverse', 'bass', 'echo', 'reverb', 'radio', 'crush', 'robot'] as const;
type PresetField = (typeof PRESET_FIELDS)[number];
type PresetValues = Partial<Pick<EditSettings, PresetField>>;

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

function presetValue(preset: Preset, field: PresetField): EditSettings[PresetField] {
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

/** Seconds added after the selection so echoes and reverb ring out; reverb decides alone. */
export function effectTail(settings: EditSettings): number {
  if (settings.reverb > 0) return 0.4 + 1.6 * settings.reverb;
  if (settings.echo > 0) return 0.8;
  return 0;
}

/** Length of the finished sound in seconds. */
export function outputLength(settings: EditSettings): number {
  return (settings.end - settings.start) / settings.speed + effectTail(settings);
}

/** Frames of a render of these settings. */
export function renderFrames(settings: EditSettings): number {
  return Math.ceil(outputLength(settings) * RATE);
}

/** Seconds of the reverb impulse for an amount. */
export function impulseSeconds(reverb: number): number {
  return 0.6 + 2.6 * reverb;
}

/** Feedback of the echo line: each repeat is this fraction of the one before. */
export function echoFeedback(echo: number): number {
  return 0.3 + 0.35 * echo;
}
