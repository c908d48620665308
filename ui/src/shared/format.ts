// Formatting of clip names, durations, ages, sizes and dates, in British English.
import type { Clip } from './types';

const dayMonthTime = new Intl.DateTimeFormat('en-GB', {
  day: 'numeric',
  month: 'short',
  hour: '2-digit',
  minute: '2-digit',
  hourCycle: 'h23',
});
const dayMonth = new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short' });
const fullDate = new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'long', year: 'numeric' });

/** Day, short month and 24-hour time, e.g. "5 Dec, 14:03". */
export function dayMonthTimeText(time: number): string {
  return dayMonthTime.format(new Date(time));
}

/** The name a clip shows when it has no title, e.g. "Clip 5 Dec, 14:03". */
export function datedName(clip: Pick<Clip, 'created_at'>): string {
  return `Clip ${dayMonthTimeText(clip.created_at)}`;
}

/** The clip's title, or its dated name while it has none. */
export function displayName(clip: Pick<Clip, 'title' | 'created_at'>): string {
  return clip.title !== '' ? clip.title : datedName(clip);
}

function nonNegative(seconds: number | null | undefined): number {
  return typeof seconds === 'number' && Number.isFinite(seconds) ? Math.max(seconds, 0) : 0;
}

/** The tenths digit the duration format shows: cut, not rounded (5.28 s has 2). */
function tenthsDigit(n: number): number {
  return Math.floor(n * 10) % 10;
}

/** Minutes and seconds ("1:30"), optionally with tenths ("0:07.4"). */
export function formatDuration(seconds: number | null | undefined, tenths = false): string {
  const n = nonNegative(seconds);
  const minutes = Math.floor(n / 60);
  const rest = Math.floor(n - minutes * 60);
  const text = `${minutes}:${String(rest).padStart(2, '0')}`;
  if (!tenths) return text;
  return `${text}.${tenthsDigit(n)}`;
}

/**
 * Seconds with one decimal, cut to the tenth as the duration format cuts it ("5.2" for
 * 5.28 s), so that a length written both ways on one screen reads the same.
 */
export function secondsWithTenth(seconds: number | null | undefined): string {
  const n = nonNegative(seconds);
  return `${Math.floor(n)}.${tenthsDigit(n)}`;
}

/** "just now", "5 min ago", "3 h ago", "yesterday" or "4 days ago". */
export function relativeAge(time: number, now: number): string {
  const n = Math.round((now - time) / 1000);
  if (n < 45) return 'just now';
  if (n < 3600) return `${Math.round(n / 60)} min ago`;
  if (n < 86400) return `${Math.round(n / 3600)} h ago`;
  const days = Math.round(n / 86400);
  return days === 1 ? 'yesterday' : `${days} days ago`;
}

function rounded(value: number, decimals: number): string {
  const factor = 10 ** decimals;
  return (Math.round(value * factor) / factor).toFixed(decimals);
}

/** "1023 B", "1 KB", "1.5 MB", "2.00 GB". */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${rounded(bytes / 1024, 0)} KB`;
  if (bytes < 1073741824) return `${rounded(bytes / 1048576, 1)} MB`;
  return `${rounded(bytes / 1073741824, 2)} GB`;
}

/** Day and short month, e.g. "5 Dec". */
export function shortDate(time: number): string {
  return dayMonth.format(new Date(time));
}

/** A calendar date (year-month-day) written out, e.g. "5 December 2026", read at local noon. */
export function longDate(isoDate: string): string {
  const [year, month, day] = isoDate.split('-').map(Number);
  return fullDate.format(new Date(year, month - 1, day, 12, 0, 0));
}
