// What the live widgets do with each `levels` reading, and where their
// drawings go. Pure arithmetic, kept apart from the canvases.

/** The clip button's glow: follows the louder track, then settles slowly. */
export function nextButtonLevel(level: number, voice: number, mic: number): number {
  return Math.max(voice, 0.8 * mic, 0.86 * level);
}

export interface MeterReading {
  peak: number;
  hold: number;
}

/** A level meter after one reading: the peak falls fast, the hold mark slowly. */
export function nextMeterReading(reading: MeterReading, level: number): MeterReading {
  return { peak: Math.max(level, 0.8 * reading.peak), hold: Math.max(level, reading.hold - 0.006) };
}

export const METER_SEGMENTS = 24;

export interface MeterSegment {
  y: number;
  height: number;
  kind: 'lit' | 'hot' | 'hold' | 'dark';
}

/** The 24 segments of a meter of height h, bottom first. */
export function meterSegments(reading: MeterReading, h: number): MeterSegment[] {
  const height = (h - 46) / METER_SEGMENTS;
  const lit = Math.round(Math.sqrt(reading.peak) * METER_SEGMENTS);
  const hold = Math.round(Math.sqrt(reading.hold) * METER_SEGMENTS);
  const segments: MeterSegment[] = [];
  for (let n = 0; n < METER_SEGMENTS; n++) {
    const y = h - (n + 1) * (height + 2) + 2;
    let kind: MeterSegment['kind'] = 'dark';
    if (n < lit) kind = n >= 21 ? 'hot' : 'lit';
    else if (n === hold - 1) kind = 'hold';
    segments.push({ y, height, kind });
  }
  return segments;
}

/** What a meter shows for a reading, as text: equal faces are equal pictures. */
export function meterFace(reading: MeterReading): string {
  const lit = Math.round(Math.sqrt(reading.peak) * METER_SEGMENTS);
  const hold = Math.round(Math.sqrt(reading.hold) * METER_SEGMENTS);
  // The hold mark shows only above the lit segments and within the meter.
  return `${Math.min(lit, METER_SEGMENTS)}/${hold > lit && hold <= METER_SEGMENTS ? hold : 0}`;
}

export const SCOPE_SLOTS = 360;

/** Rings of the last 360 readings of both tracks, written in place. */
export class ScopeHistory {
  readonly voice = new Float32Array(SCOPE_SLOTS);
  readonly mic = new Float32Array(SCOPE_SLOTS);
  count = 0;
  /** When the newest reading arrived (performance clock); -Infinity before any. */
  lastAt = -Infinity;

  push(voice: number, mic: number, at: number): void {
    const slot = this.count % SCOPE_SLOTS;
    this.voice[slot] = voice;
    this.mic[slot] = mic;
    this.count += 1;
    this.lastAt = at;
  }

  /** The reading `stepsBack` steps before the newest one (0 is the newest). */
  value(lane: 'voice' | 'mic', stepsBack: number): number {
    const slot = (((this.count - 1 - stepsBack) % SCOPE_SLOTS) + SCOPE_SLOTS) % SCOPE_SLOTS;
    return this[lane][slot];
  }
}

/** Below this a reading draws nothing visible in the scope. */
export const SCOPE_QUIET = 1e-4;

/** Whether every reading the scope shows is silent, so its picture no longer changes. */
export function scopeIsQuiet(history: ScopeHistory): boolean {
  const shown = Math.min(history.count, SCOPE_SLOTS);
  for (let e = 0; e < shown; e++) {
    if (history.value('voice', e) >= SCOPE_QUIET || history.value('mic', e) >= SCOPE_QUIET) return false;
  }
  return true;
}

/** Drawn height of a reading in a lane whose centre line is at c. */
export function scopeHeight(value: number, c: number): number {
  return Math.min(1, Math.max(0, value)) ** 0.55 * (c - 10);
}

// The sweep: drawn without a GPU, the scope does not scroll. Reading n is drawn in place
// in slot n mod 360, from left to right; the write head stands at the newest reading and
// a short cleared gap runs ahead of it, so each new reading changes only a narrow strip.

/** Slots kept clear ahead of the sweep's write head. */
export const SWEEP_GAP = 10;

/** A run of slots, `from` inclusive, `to` exclusive, left to right. */
export interface SlotSpan {
  from: number;
  to: number;
}

/** The slot of the newest of `count` readings, where the write head stands (-1 before any). */
export function sweepHead(count: number): number {
  return count > 0 ? (count - 1) % SCOPE_SLOTS : -1;
}

/** Whether a slot shows its reading after `count` readings, or lies in the gap ahead of the head. */
export function sweepShows(count: number, slot: number): boolean {
  const ahead = (((slot - count) % SCOPE_SLOTS) + SCOPE_SLOTS) % SCOPE_SLOTS;
  return ahead >= SWEEP_GAP;
}

/**
 * The slots whose picture changes when the sweep drawn after `drawn` readings is brought
 * to `count`: the slot before the first new reading (the line to it, and the head that
 * leaves it), the new readings, and the gap that moves ahead. At most two spans, split
 * where the sweep wraps round to the left edge; every slot when the new readings reach
 * round to the old ones.
 */
export function sweepStrips(drawn: number, count: number): SlotSpan[] {
  if (count <= drawn) return [];
  const length = count - drawn + SWEEP_GAP + 1;
  if (length >= SCOPE_SLOTS) return [{ from: 0, to: SCOPE_SLOTS }];
  const from = (((drawn - 1) % SCOPE_SLOTS) + SCOPE_SLOTS) % SCOPE_SLOTS;
  const to = from + length;
  if (to <= SCOPE_SLOTS) return [{ from, to }];
  return [
    { from, to: SCOPE_SLOTS },
    { from: 0, to: to - SCOPE_SLOTS },
  ];
}
