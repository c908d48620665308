import { describe, expect, it } from 'vitest';
import { RELEASES, UI_VERSION } from './releases';

const parts = (version: string) => version.split('.').map(Number);

describe('the changelog built in', () => {
  it("is for package.json's version, and its newest entry is for it", () => {
    expect(UI_VERSION).toBe('0.2.1');
    expect(RELEASES[0].version).toBe(UI_VERSION);
  });

  it('lists every release once, newest first', () => {
    for (let n = 1; n < RELEASES.length; n++) {
      const [newer, older] = [parts(RELEASES[n - 1].version), parts(RELEASES[n].version)];
      const first = newer.findIndex((part, i) => part !== older[i]);
      expect(first, `${RELEASES[n - 1].version} before ${RELEASES[n].version}`).toBeGreaterThanOrEqual(0);
      expect(newer[first]).toBeGreaterThan(older[first]);
    }
  });

  it('dates every release with a real day, none after a newer one', () => {
    for (const [n, release] of RELEASES.entries()) {
      const [year, month, day] = release.date.split('-').map(Number);
      const date = new Date(Date.UTC(year, month - 1, day));
      expect(date.toISOString().slice(0, 10), release.version).toBe(release.date);
      if (n > 0) expect(release.date <= RELEASES[n - 1].date, release.version).toBe(true);
    }
  });
});
