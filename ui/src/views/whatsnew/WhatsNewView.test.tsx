import { render, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { RELEASES } from './releases';
import { WhatsNewView } from './WhatsNewView';

describe("What's new view", () => {
  it('lists the releases newest first, with written dates, bylines and the Latest pill on the first', () => {
    render(<WhatsNewView />);
    expect(screen.getByText("Changelog · you're on 0.2.1")).toBeTruthy();
    const entries = [...document.querySelectorAll('.release')];
    expect(entries.map((entry) => entry.querySelector('.release-version')?.textContent)).toEqual(['0.2.1', '0.2.0', '0.1.0']);
    expect(entries.map((entry) => entry.querySelector('.release-date')?.textContent)).toEqual([
      '5 December 2026',
      '5 December 2026',
      '5 December 2026',
    ]);
    expect(entries.map((entry) => entry.querySelector('.release-author')?.textContent)).toEqual(['by KARVEL', 'by KARVEL', 'by KARVEL']);
    expect(entries.map((entry) => entry.querySelector('.pill')?.textContent ?? null)).toEqual(['Latest', null, null]);
    expect(entries.map((entry) => (entry as HTMLElement).style.animationDelay)).toEqual(['0ms', '70ms', '140ms']);
  });

  it('labels every change with its kind', () => {
    render(<WhatsNewView />);
    const labels = [...document.querySelectorAll('.change-kind')].map((label) => label.textContent);
    const expected = RELEASES.flatMap((release) =>
      release.changes.map((change) => ({ new: 'New', improved: 'Improved', fixed: 'Fixed' })[change.type]),
    );
    expect(labels).toEqual(expected);
    expect(labels.filter((label) => label === 'Fixed')).toHaveLength(2);
  });
});
