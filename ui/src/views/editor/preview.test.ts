import { describe, expect, it } from 'vitest';
import { dryMixOffset, playheadAfter, previewStart } from './preview';
import { type EditSettings, initialSettings } from './settings';

const settings = (patch: Partial<EditSettings> = {}): EditSettings => ({ ...initialSettings(10), start: 2, end: 6, ...patch });

describe('preview start', () => {
  it.each<[string, Partial<EditSettings>, number, number]>([
    ['inside the selection', {}, 3, 3],
    ['within 0.02 s of the end', {}, 5.985, 2],
    ['before the selection', {}, 1, 2],
    ['reversed, at the start', { reverse: true }, 2.01, 6],
    ['reversed, after the end', { reverse: true }, 7, 6],
    ['reversed, inside', { reverse: true }, 4, 4],
  ])('%s', (_name, patch, from, start) => {
    expect(previewStart(settings(patch), from)).toBe(start);
  });

  it('reads the dry mix from the start forwards, or from the end when reversed', () => {
    expect(dryMixOffset(settings(), 3.5)).toBe(1.5);
    expect(dryMixOffset(settings({ reverse: true }), 3.5)).toBe(2.5);
  });
});

describe('playhead', () => {
  it.each<[string, Partial<EditSettings>, number, number, number, boolean]>([
    ['moves at speed 1', {}, 3, 1, 4, false],
    ['moves twice as fast at speed 2', { speed: 2 }, 3, 1, 5, false],
    ['waits before the scheduled start', {}, 3, -0.01, 3, false],
    ['rests at the start after the end', {}, 5, 1, 2, true],
    ['moves leftwards when reversed', { reverse: true }, 6, 1.5, 4.5, false],
    ['rests at the end after reaching the start reversed', { reverse: true }, 3, 1, 6, true],
  ])('%s', (_name, patch, from, elapsed, playhead, ended) => {
    expect(playheadAfter(settings(patch), from, elapsed)).toEqual({ playhead, ended });
  });
});
