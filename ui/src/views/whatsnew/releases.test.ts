import { describe, expect, it } from 'vitest';
import { RELEASES, UI_VERSION } from './releases';

describe('version of the build', () => {
  it("is package.json's, and the changelog's newest entry is for it", () => {
    expect(UI_VERSION).toBe('0.2.1');
    expect(RELEASES[0].version).toBe(UI_VERSION);
  });
});
