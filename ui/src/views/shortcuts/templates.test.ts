import { describe, expect, it } from 'vitest';
import { isDuplicate, TEMPLATES, templateIndex } from './templates';

describe('hotkey templates', () => {
  it.each([
    [{ action: 'clip', seconds: 0 }, 'Clip the whole buffer'],
    [{ action: 'clip', seconds: 5 }, 'Clip the last 5 seconds'],
    [{ action: 'clip', seconds: 10 }, 'Clip the last 10 seconds'],
    [{ action: 'clip', seconds: 20 }, 'Clip the last 20 seconds'],
    [{ action: 'clip', seconds: 60 }, 'Clip the last 60 seconds'],
    [{ action: 'clip', seconds: 15 }, 'Clip the whole buffer'],
    [{ action: 'toggle', seconds: 0 }, 'Pause or resume capture'],
    [{ action: 'toggle', seconds: 7 }, 'Pause or resume capture'],
    [{ action: 'name', seconds: 0 }, 'Name the last clip'],
    [{ action: 'dance', seconds: 0 }, 'Clip the whole buffer'],
  ])('a row of %o shows %s', (hotkey, label) => {
    expect(TEMPLATES[templateIndex(hotkey)].label).toBe(label);
  });
});

describe('duplicates', () => {
  const rows = [
    { keys: 'F9', action: 'clip', seconds: 0 },
    { keys: 'F9', action: 'toggle', seconds: 0 },
    { keys: '', action: 'clip', seconds: 5 },
    { keys: '', action: 'name', seconds: 0 },
    { keys: 'F8', action: 'clip', seconds: 0 },
  ];
  it.each([
    [0, true],
    [1, true],
    [2, false],
    [3, false],
    [4, false],
  ])('row %i is a duplicate: %s', (index, expected) => {
    expect(isDuplicate(rows, index)).toBe(expected);
  });
});
