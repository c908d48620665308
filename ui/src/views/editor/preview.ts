// Where a preview starts and where the playhead is while it plays. Pure.
import type { EditSettings } from './settings';

/** A press this close to the end of the selection starts again from its beginning. */
const END_SLACK = 0.02;

/** The time a preview asked to start at `from` really starts at. */
export function previewStart(settings: EditSettings, from: number): number {
  if (settings.reverse) return from <= settings.start + END_SLACK || from > settings.end ? settings.end : from;
  return from >= settings.end - END_SLACK || from < settings.start ? settings.start : from;
}

/** Offset into the dry mix (its own time, not scaled by speed) for a start time. */
export function dryMixOffset(settings: EditSettings, from: number): number {
  return settings.reverse ? settings.end - from : from - settings.start;
}

export interface PlayheadStep {
  playhead: number;
  /** The selection's edge was reached: the preview ends or loops from `playhead`. */
  ended: boolean;
}

/** The playhead `elapsed` context seconds after a preview started at `from`. */
export function playheadAfter(settings: EditSettings, from: number, elapsed: number): PlayheadStep {
  const clipTime = Math.max(0, elapsed) * settings.speed;
  if (settings.reverse) {
    const position = from - clipTime;
    return position <= settings.start ? { playhead: settings.end, ended: true } : { playhead: position, ended: false };
  }
  const position = from + clipTime;
  return position >= settings.end ? { playhead: settings.start, ended: true } : { playhead: position, ended: false };
}
