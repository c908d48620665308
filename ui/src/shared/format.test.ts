import { describe, expect, it } from 'vitest';
import { datedName, displayName, formatDuration, formatSize, longDate, relativeAge, secondsWithTenth, shortDate } from './format';

const at = (year: number, month: number, day: number, hour = 12, minute = 0) =>
  new Date(year, month - 1, day, hour, minute).getTime();

describe('display name', () => {
  it('is the title when there is one', () => {
    expect(displayName({ title: 'Big win', created_at: at(2026, 12, 5, 14, 3) })).toBe('Big win');
  });

  it.each([
    [at(2026, 12, 5, 14, 3), 'Clip 5 Dec, 14:03'],
    [at(2026, 1, 9, 7, 5), 'Clip 9 Jan, 07:05'],
    [at(2026, 6, 30, 0, 0), 'Clip 30 Jun, 00:00'],
  ])('falls back to the day, month and 24-hour time (%s)', (created_at, expected) => {
    expect(displayName({ title: '', created_at })).toBe(expected);
    expect(datedName({ created_at })).toBe(expected);
  });
});

describe('duration format', () => {
  it.each([
    [-3, false, '0:00'],
    [0, false, '0:00'],
    [7, false, '0:07'],
    [90, false, '1:30'],
    [59.99, false, '0:59'],
    [65.97, true, '1:05.9'],
    [7.4, true, '0:07.4'],
    [600, true, '10:00.0'],
    [null, false, '0:00'],
    [Number.NaN, true, '0:00.0'],
  ])('%s seconds (tenths %s) reads %s', (seconds, tenths, expected) => {
    expect(formatDuration(seconds, tenths)).toBe(expected);
  });
});

describe('seconds with a tenth', () => {
  it.each([
    [5.28, '5.2'],
    [5.2, '5.2'],
    [6.999, '6.9'],
    [65.97, '65.9'],
    [0.3, '0.3'],
    [-1, '0.0'],
    [Number.NaN, '0.0'],
  ])('%s seconds reads %s, the tenth cut as the duration format cuts it', (seconds, expected) => {
    expect(secondsWithTenth(seconds)).toBe(expected);
    const duration = formatDuration(seconds, true);
    expect(duration.slice(-1)).toBe(expected.slice(-1));
  });
});

describe('relative age', () => {
  const now = at(2026, 12, 5, 12);
  it.each([
    [-30, 'just now'],
    [0, 'just now'],
    [44, 'just now'],
    [45, '1 min ago'],
    [3570, '60 min ago'],
    [3600, '1 h ago'],
    [86399, '24 h ago'],
    [86400, 'yesterday'],
    [129599, 'yesterday'],
    [129600, '2 days ago'],
    [864000, '10 days ago'],
  ])('%s seconds ago reads %s', (seconds, expected) => {
    expect(relativeAge(now - seconds * 1000, now)).toBe(expected);
  });
});

describe('size format', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1572864, '1.5 MB'],
    [1073741824, '1.00 GB'],
    [1610612736, '1.50 GB'],
  ])('%s bytes read %s', (bytes, expected) => {
    expect(formatSize(bytes)).toBe(expected);
  });
});

describe('dates', () => {
  it('writes a short date as day and short month', () => {
    expect(shortDate(at(2026, 12, 5))).toBe('5 Dec');
  });

  it.each([
    ['2026-12-05', '5 December 2026'],
    ['2026-01-01', '1 January 2026'],
  ])('writes the release date %s as %s', (iso, expected) => {
    expect(longDate(iso)).toBe(expected);
  });
});
