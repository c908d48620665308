import { render, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { type Release, UI_VERSION } from './releases';
import { WhatsNewView } from './WhatsNewView';

const release = (version: string, patch: Partial<Release> = {}): Release => ({
  version,
  date: '2027-03-09',
  title: `Release ${version}`,
  author: 'Ada',
  summary: `What ${version} brought.`,
  changes: [],
  ...patch,
});

function show(releases: Release[]) {
  render(<WhatsNewView releases={releases} />);
  const entries = [...document.querySelectorAll<HTMLElement>('.release')];
  const text = (selector: string) => entries.map((entry) => entry.querySelector(selector)?.textContent ?? null);
  return { entries, text };
}

describe("What's new view", () => {
  it('names the version the user is on', () => {
    show([]);
    expect(screen.getByText(`Changelog · you're on ${UI_VERSION}`)).toBeTruthy();
  });

  it('shows the releases in the order given, the Latest pill on the first only', () => {
    const { text } = show([release('3.0.0'), release('2.1.0'), release('2.0.0')]);
    expect(text('.release-version')).toEqual(['3.0.0', '2.1.0', '2.0.0']);
    expect(text('.release-title')).toEqual(['Release 3.0.0', 'Release 2.1.0', 'Release 2.0.0']);
    expect(text('.pill')).toEqual(['Latest', null, null]);
  });

  it('writes each date out in full and credits its author, or KARVEL when none is named', () => {
    const { text } = show([release('2.0.0', { date: '2027-01-31', author: 'Ada' }), release('1.0.0', { date: '2026-12-05', author: '' })]);
    expect(text('.release-date')).toEqual(['31 January 2027', '5 December 2026']);
    expect(text('.release-author')).toEqual(['by Ada', 'by KARVEL']);
  });

  it('lets the entries enter one after another, the newest first', () => {
    const { entries } = show([release('3.0.0'), release('2.0.0'), release('1.0.0')]);
    const delays = entries.map((entry) => parseFloat(entry.style.animationDelay));
    expect(delays[0]).toBe(0);
    expect(delays[1]).toBeGreaterThan(0);
    expect(delays[2] - delays[1]).toBe(delays[1] - delays[0]);
  });

  it('labels each change with its kind, in the order written', () => {
    show([
      release('1.0.0', {
        changes: [
          { type: 'fixed', text: 'A fix.' },
          { type: 'new', text: 'A feature.' },
          { type: 'improved', text: 'A polish.' },
        ],
      }),
    ]);
    const changes = [...document.querySelectorAll('.change')];
    expect(changes.map((change) => change.querySelector('.change-kind')?.textContent)).toEqual(['Fixed', 'New', 'Improved']);
    expect(changes.map((change) => change.querySelector('.change-kind')?.className)).toEqual([
      'change-kind kind-fixed',
      'change-kind kind-new',
      'change-kind kind-improved',
    ]);
    expect(changes.map((change) => change.querySelector('.change-text')?.textContent)).toEqual(['A fix.', 'A feature.', 'A polish.']);
  });

  it('shows the changelog built in when given none', () => {
    render(<WhatsNewView />);
    expect(document.querySelector('.release .release-version')?.textContent).toBe(UI_VERSION);
  });
});
