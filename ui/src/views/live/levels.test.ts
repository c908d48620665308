import { describe, expect, it } from 'vitest';
import {
  meterFace,
  meterSegments,
  nextButtonLevel,
  nextMeterReading,
  ScopeHistory,
  scopeHeight,
  scopeIsQuiet,
  sweepHead,
  sweepShows,
  sweepStrips,
} from './levels';

describe('clip button level', () => {
  it.each([
    [0, 0.5, 0, 0.5],
    [0, 0.2, 0.5, 0.4],
    [1, 0, 0, 0.86],
    [0.5, 0.1, 0.1, 0.43],
  ])('from %f with voice %f and mic %f becomes %f', (level, voice, mic, expected) => {
    expect(nextButtonLevel(level, voice, mic)).toBeCloseTo(expected, 10);
  });
});

describe('level meter', () => {
  it('lets the peak fall by a fifth and the hold mark by 0.006 per reading', () => {
    let reading = nextMeterReading({ peak: 0, hold: 0 }, 0.5);
    expect(reading).toEqual({ peak: 0.5, hold: 0.5 });
    reading = nextMeterReading(reading, 0);
    expect(reading.peak).toBeCloseTo(0.4, 10);
    expect(reading.hold).toBeCloseTo(0.494, 10);
  });

  it('fills its height exactly with 24 segments 2 px apart', () => {
    const segments = meterSegments({ peak: 0, hold: 0 }, 190);
    expect(segments).toHaveLength(24);
    expect(segments[23].y).toBeCloseTo(0, 10);
    expect(segments[0].y + segments[0].height).toBeCloseTo(190, 10);
    expect(segments[1].y + segments[1].height + 2).toBeCloseTo(segments[0].y, 10);
  });

  it.each([
    [0, 0],
    [0.25, 12],
    [0.958, 23],
    [0.96, 24],
    [1.4, 24],
  ])('a peak of %f lights %i segments', (peak, lit) => {
    const segments = meterSegments({ peak, hold: 0 }, 200);
    expect(segments.filter((s) => s.kind === 'lit' || s.kind === 'hot')).toHaveLength(lit);
  });

  it('shows the top three lit segments in red', () => {
    const kinds = meterSegments({ peak: 1, hold: 1 }, 200).map((s) => s.kind);
    expect(kinds.slice(0, 21).every((kind) => kind === 'lit')).toBe(true);
    expect(kinds.slice(21)).toEqual(['hot', 'hot', 'hot']);
  });

  it('marks the hold position above the lit segments', () => {
    const kinds = meterSegments({ peak: 0.25, hold: 0.5625 }, 200).map((s) => s.kind);
    expect(kinds.indexOf('hold')).toBe(17);
    expect(kinds.filter((kind) => kind === 'hold')).toHaveLength(1);
  });
});

describe('meter face', () => {
  it.each([
    [{ peak: 0, hold: 0 }, '0/0'],
    [{ peak: 0.25, hold: 0.25 }, '12/0'],
    [{ peak: 0.25, hold: 0.5 }, '12/17'],
    [{ peak: 1, hold: 1 }, '24/0'],
    [{ peak: 1.2, hold: 1.5 }, '24/0'],
    [{ peak: 0.0004, hold: 0.0009 }, '0/1'],
  ])('shows %o as %s (lit / hold mark)', (reading, face) => {
    expect(meterFace(reading)).toBe(face);
  });

  it('stays the same while a steady level and a slowly falling hold mark light the same segments', () => {
    const first = nextMeterReading({ peak: 0.25, hold: 0.5 }, 0.25);
    const second = nextMeterReading(first, 0.25);
    expect(meterFace(first)).toBe('12/17');
    expect(meterFace(second)).toBe('12/17');
    expect(second.hold).toBeLessThan(first.hold);
  });
});

describe('scope', () => {
  it('keeps the last 360 readings as a ring, newest first when read back', () => {
    const history = new ScopeHistory();
    // 365 readings into 360 slots: the five oldest are gone.
    for (let n = 1; n <= 365; n++) history.push(n / 1000, n / 2000, n);
    expect(history.value('voice', 0)).toBeCloseTo(0.365, 6);
    expect(history.value('mic', 1)).toBeCloseTo(0.182, 6);
    expect(history.value('voice', 359)).toBeCloseTo(0.006, 6);
    expect(history.lastAt).toBe(365);
  });

  it('reads silence before any reading', () => {
    expect(new ScopeHistory().value('voice', 0)).toBe(0);
  });

  it('is quiet only once every reading it shows is silent', () => {
    const history = new ScopeHistory();
    expect(scopeIsQuiet(history)).toBe(true);
    history.push(0, 0.3, 0);
    expect(scopeIsQuiet(history)).toBe(false);
    for (let n = 0; n < 359; n++) history.push(0, 0, n);
    expect(scopeIsQuiet(history)).toBe(false);
    history.push(0.00005, 0, 360);
    expect(scopeIsQuiet(history)).toBe(true);
  });

  it('draws levels above 1 at full height', () => {
    expect(scopeHeight(1.8, 100)).toBe(90);
    expect(scopeHeight(1, 100)).toBe(90);
    expect(scopeHeight(0.25, 100)).toBeCloseTo(0.25 ** 0.55 * 90, 10);
  });
});

describe('scope sweep', () => {
  it.each([
    [0, -1],
    [1, 0],
    [360, 359],
    [361, 0],
    [725, 4],
  ])('after %i readings the write head stands in slot %i', (count, slot) => {
    expect(sweepHead(count)).toBe(slot);
  });

  it.each([
    // The next reading's slot and the nine after it are cleared; the rest show.
    [5, 4, true],
    [5, 5, false],
    [5, 14, false],
    [5, 15, true],
    // Near the right edge the gap runs on from the left edge.
    [355, 354, true],
    [355, 359, false],
    [355, 0, false],
    [355, 4, false],
    [355, 5, true],
    [715, 0, false],
  ])('after %i readings slot %i shows a reading: %s', (count, slot, shows) => {
    expect(sweepShows(count, slot)).toBe(shows);
  });

  it.each([
    ['nothing new', 10, 10, []],
    ['one reading', 10, 11, [{ from: 9, to: 21 }]],
    ['three readings', 100, 103, [{ from: 99, to: 113 }]],
    ['a reading whose gap wraps round', 358, 359, [{ from: 357, to: 360 }, { from: 0, to: 9 }]],
    ['a reading in the first slot again', 360, 361, [{ from: 359, to: 360 }, { from: 0, to: 11 }]],
    ['the first reading', 0, 1, [{ from: 359, to: 360 }, { from: 0, to: 11 }]],
    ['readings that reach round to the old ones', 10, 359, [{ from: 0, to: 360 }]],
  ])('%s changes only its strip', (_, drawn, count, spans) => {
    expect(sweepStrips(drawn, count)).toEqual(spans);
  });

  it('changes each slot once per round, in reading order', () => {
    // Slot by slot, a whole round of single readings changes each slot as a new reading once.
    const written = new Array(360).fill(0);
    for (let count = 1; count <= 360; count++) {
      const head = sweepHead(count);
      const spans = sweepStrips(count - 1, count);
      expect(spans.some((span) => span.from <= head && head < span.to)).toBe(true);
      expect(spans.reduce((sum, span) => sum + span.to - span.from, 0)).toBe(12);
      written[head] += 1;
    }
    expect(written.every((times) => times === 1)).toBe(true);
  });
});
