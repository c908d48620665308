import type { Clip } from './types';

/** The longest name a clip can have. */
export const NAME_LIMIT = 80;

/** Collapses runs of white space, trims, and keeps the first 80 characters. */
export function normaliseName(text: string): string {
  const collapsed = text.replace(/\s+/gu, ' ').trim();
  return Array.from(collapsed).slice(0, NAME_LIMIT).join('');
}

/** Up to six distinct non-empty titles, newest clip first. */
export function recentNames(clips: readonly Clip[]): string[] {
  const names: string[] = [];
  for (const clip of clips) {
    if (clip.title === '' || names.includes(clip.title)) continue;
    names.push(clip.title);
    if (names.length === 6) break;
  }
  return names;
}
