import { describe, expect, it } from 'vitest';
import { makeClip } from '../test/fixtures';
import { normaliseName, recentNames } from './names';

describe('name text rule', () => {
  it.each([
    ['  my   best\tclip  ', 'my best clip'],
    ['line\r\nbreaks\n\nfolded', 'line breaks folded'],
    ['     ', ''],
    ['', ''],
    ['a'.repeat(200), 'a'.repeat(80)],
    ['é'.repeat(81), 'é'.repeat(80)],
  ])('normalises %j to %j', (typed, expected) => {
    expect(normaliseName(typed)).toBe(expected);
  });
});

describe('recent names', () => {
  it('lists distinct non-empty titles, newest clip first, at most six', () => {
    const titles = ['raid', '', 'raid', 'boss', 'wipe', 'gg', 'lol', 'clutch', 'late'];
    const clips = titles.map((title) => makeClip({ title }));
    expect(recentNames(clips)).toEqual(['raid', 'boss', 'wipe', 'gg', 'lol', 'clutch']);
  });

  it('is empty when no clip has a name', () => {
    expect(recentNames([makeClip(), makeClip()])).toEqual([]);
  });
});
