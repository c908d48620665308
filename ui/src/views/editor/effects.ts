// Every effect of the editor, one row each: its field of the edit settings, the control
// the panels offer for it (label, range, step, how its value reads), its default, whether
// presets set it, the stage it adds to the effect graph and the time it rings on after
// the selection. The settings record, the graph and the panels are all made from this
// table, so a new effect is one more row here.
import { distortionCurve, generateImpulse, impulseKey } from './dsp';

/** The panel a control sits in: "Balance" (the mix) or "Make it hit" (the effects). */
export type EffectPanel = 'mix' | 'effects';

/** Controls of one group sit side by side in a grid of their own within their panel. */
export type ControlGroup = 'fades' | 'sliders' | 'switches';

/** Nodes an effect puts in series, and the sources (oscillators) that start and stop with the graph. */
export interface SeriesStage {
  nodes: AudioNode[];
  sources?: AudioScheduledSourceNode[];
}

/** A parallel path from the end of the series into the output. */
export interface SendStage {
  input: AudioNode;
  output: AudioNode;
}

interface EffectRow<V> {
  label: string;
  panel: EffectPanel;
  group?: ControlGroup;
  default: V;
  /** Presets set this field or reset it to its default. */
  preset?: boolean;
  /**
   * The effect's place in the chain between the source and the output, lowest `step`
   * first; `build` gives nothing while the effect is off. Written as methods so that a
   * row of any value type can be handed the value of its own field.
   */
  series?: { step: number; build(context: BaseAudioContext, value: V): SeriesStage | null };
  /** A parallel path fed after the series and added into the output; nothing while off. */
  send?(context: BaseAudioContext, value: V): SendStage | null;
  /** Seconds the effect rings on after the selection, 0 while it is off. */
  tail?(value: V): number;
}

export interface SliderEffect extends EffectRow<number> {
  control: 'slider';
  min: number;
  max: number;
  step: number;
  format: (value: number) => string;
}

export interface SwitchEffect extends EffectRow<boolean> {
  control: 'switch';
  hint?: string;
}

export type Effect = SliderEffect | SwitchEffect;

const slider = (row: Omit<SliderEffect, 'control'>): SliderEffect => ({ control: 'slider', ...row });
const toggle = (row: Omit<SwitchEffect, 'control'>): SwitchEffect => ({ control: 'switch', ...row });

const percent = (value: number) => `${Math.round(value * 100)}%`;

// An effect's amount, from none to full: the effects panel's sliders that presets set.
const AMOUNT = {
  panel: 'effects',
  group: 'sliders',
  min: 0,
  max: 1,
  step: 0.01,
  format: percent,
  default: 0,
  preset: true,
} as const;

const seconds1 = (value: number) => `${value.toFixed(1)}s`;

function shaper(context: BaseAudioContext, amount: number): WaveShaperNode {
  return new WaveShaperNode(context, { curve: distortionCurve(amount), oversample: '4x' });
}

/** Seconds of the reverb impulse for an amount. */
function impulseSeconds(reverb: number): number {
  return 0.6 + 2.6 * reverb;
}

/** Feedback of the echo line: each repeat is this fraction of the one before. */
function echoFeedback(echo: number): number {
  return 0.3 + 0.35 * echo;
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

/**
 * The table, in the order the panels show it. The mix fields, the fades, `reverse` and
 * `normalize` shape the dry mix (dsp.ts); `speed` is the rate the source plays it at.
 */
export const EFFECTS = {
  voice: slider({ label: 'Voice', panel: 'mix', min: 0, max: 2, step: 0.01, format: percent, default: 1 }),
  mic: slider({ label: 'Your mic', panel: 'mix', min: 0, max: 2, step: 0.01, format: percent, default: 1 }),
  volume: slider({
    label: 'Volume',
    panel: 'mix',
    min: 0,
    max: 3,
    step: 0.01,
    format: percent,
    default: 1,
    preset: true,
    // The last stage of the series: the sends take the sound from here.
    series: { step: 5, build: (context, volume) => ({ nodes: [new GainNode(context, { gain: volume })] }) },
  }),
  fadeIn: slider({ label: 'Fade in', panel: 'mix', group: 'fades', min: 0, max: 3, step: 0.01, format: seconds1, default: 0 }),
  fadeOut: slider({ label: 'Fade out', panel: 'mix', group: 'fades', min: 0, max: 3, step: 0.01, format: seconds1, default: 0 }),
  normalize: toggle({ label: 'Normalise', panel: 'mix', hint: 'Brings the loudest moment up to full volume', default: true }),
  speed: slider({
    label: 'Speed & pitch',
    panel: 'effects',
    group: 'sliders',
    min: 0.5,
    max: 2,
    step: 0.01,
    format: (value) => `${value.toFixed(2)}×`,
    default: 1,
    preset: true,
  }),
  bass: slider({
    label: 'Bass boost',
    panel: 'effects',
    group: 'sliders',
    min: 0,
    max: 24,
    step: 0.5,
    format: (value) => `+${Math.round(value)} dB`,
    default: 0,
    preset: true,
    series: {
      step: 2,
      build: (context, bass) =>
        bass > 0 ? { nodes: [new BiquadFilterNode(context, { type: 'lowshelf', frequency: 140, gain: bass })] } : null,
    },
  }),
  echo: slider({
    label: 'Echo',
    ...AMOUNT,
    send: (context, echo) => {
      if (echo <= 0) return null;
      const delay = new DelayNode(context, { delayTime: 0.24, maxDelayTime: 1 });
      const feedback = new GainNode(context, { gain: echoFeedback(echo) });
      const wet = new GainNode(context, { gain: echo });
      delay.connect(feedback);
      feedback.connect(delay);
      delay.connect(wet);
      return { input: delay, output: wet };
    },
    tail: (echo) => (echo > 0 ? 0.8 : 0),
  }),
  reverb: slider({
    label: 'Reverb',
    ...AMOUNT,
    send: (context, reverb) => {
      if (reverb <= 0) return null;
      const convolver = new ConvolverNode(context, { buffer: impulseFor(context, impulseSeconds(reverb)) });
      const wet = new GainNode(context, { gain: 0.8 * reverb });
      convolver.connect(wet);
      return { input: convolver, output: wet };
    },
    // Listed after the echo, so its tail decides alone when both ring (see effectTail).
    tail: (reverb) => (reverb > 0 ? 0.4 + 1.6 * reverb : 0),
  }),
  crush: slider({
    label: 'Distortion',
    ...AMOUNT,
    series: {
      step: 3,
      build: (context, crush) =>
        crush > 0 ? { nodes: [shaper(context, crush), new GainNode(context, { gain: 1 / (1 + 0.6 * crush) })] } : null,
    },
  }),
  reverse: toggle({ label: 'Reverse', panel: 'effects', group: 'switches', default: false, preset: true }),
  radio: toggle({
    label: 'Radio',
    panel: 'effects',
    group: 'switches',
    default: false,
    preset: true,
    series: {
      step: 1,
      build: (context, radio) =>
        radio
          ? {
              nodes: [
                new BiquadFilterNode(context, { type: 'highpass', frequency: 420 }),
                new BiquadFilterNode(context, { type: 'lowpass', frequency: 3200 }),
                shaper(context, 0.05),
              ],
            }
          : null,
    },
  }),
  robot: toggle({
    label: 'Robot',
    panel: 'effects',
    group: 'switches',
    default: false,
    preset: true,
    series: {
      step: 4,
      build: (context, robot) => {
        if (!robot) return null;
        // A ring modulator: the gain is the oscillator's sine itself.
        const ring = new GainNode(context, { gain: 0 });
        const oscillator = new OscillatorNode(context, { type: 'sine', frequency: 50 });
        oscillator.connect(ring.gain);
        return { nodes: [ring], sources: [oscillator] };
      },
    },
  }),
};

export type EffectName = keyof typeof EFFECTS;

/** Every effect's value: the edit settings without the selection. */
export type EffectSettings = { [Name in EffectName]: (typeof EFFECTS)[Name]['default'] };

/** The effects' names in table order. */
export const EFFECT_NAMES = Object.keys(EFFECTS) as EffectName[];

/** A row seen apart from its value's type, to be handed the value of its own field. */
const rowOf = (name: EffectName): EffectRow<number | boolean> => EFFECTS[name];

/** The names of the effects with a series stage, in the order the sound passes them. */
const SERIES = EFFECT_NAMES.filter((name) => rowOf(name).series).sort(
  (a, b) => rowOf(a).series!.step - rowOf(b).series!.step,
);

/** The series stages that the settings switch on, in the order the sound passes them. */
export function seriesStages(context: BaseAudioContext, settings: EffectSettings): SeriesStage[] {
  return SERIES.flatMap((name) => rowOf(name).series!.build(context, settings[name]) ?? []);
}

/** The sends that the settings switch on, in table order. */
export function sendStages(context: BaseAudioContext, settings: EffectSettings): SendStage[] {
  return EFFECT_NAMES.flatMap((name) => rowOf(name).send?.(context, settings[name]) ?? []);
}

/**
 * Seconds added after the selection so echoes and reverb ring out. Where several effects
 * ring, the last in the table decides alone: a small reverb with a strong echo gives the
 * reverb's shorter tail.
 */
export function effectTail(settings: EffectSettings): number {
  let tail = 0;
  for (const name of EFFECT_NAMES) {
    const own = rowOf(name).tail?.(settings[name]) ?? 0;
    if (own > 0) tail = own;
  }
  return tail;
}

/** The effects of one panel in table order. */
export function panelEffects(panel: EffectPanel): EffectName[] {
  return EFFECT_NAMES.filter((name) => EFFECTS[name].panel === panel);
}
