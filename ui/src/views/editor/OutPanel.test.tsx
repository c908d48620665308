import { render, screen } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { formatDuration } from '../../shared/format';
import { shell } from '../../test/fakeBridge';
import { makeClip } from '../../test/fixtures';
import type { ExportKind, ExportResult } from './exports';
import { OutPanel } from './OutPanel';

vi.mock('../../shared/bridge', () => import('../../test/fakeBridge'));

function show({
  loaded = true,
  busy = null as ExportKind | null,
  result = null as ExportResult | null,
  seconds = 4,
  url = null as string | null,
  signedIn = false,
} = {}) {
  const start = vi.fn();
  const setFormat = vi.fn();
  render(
    <OutPanel
      clip={makeClip({ url })}
      loaded={loaded}
      outputSeconds={seconds}
      format="mp3"
      setFormat={setFormat}
      busy={busy}
      result={result}
      start={start}
      signedIn={signedIn}
    />,
  );
  return { start, setFormat, user: userEvent.setup() };
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const EXPORTS = ['Make soundboard-ready', 'Copy for Discord', 'Save file', 'Upload & share'];

describe('the Out panel', () => {
  beforeEach(() => shell.reset());

  it('starts the export of the pressed button', async () => {
    const { start, user } = show();
    await user.click(button('Make soundboard-ready'));
    await user.click(button('Copy for Discord'));
    await user.click(button('Save file'));
    expect(start.mock.calls).toEqual([['board'], ['copy'], ['save']]);
  });

  it.each<[string, { loaded?: boolean; busy?: ExportKind | null }]>([
    ['until the tracks are loaded', { loaded: false }],
    ['while an export runs', { busy: 'copy' }],
  ])('disables every export %s', (_name, state) => {
    show({ ...state, signedIn: true });
    for (const name of EXPORTS) expect(button(name).disabled).toBe(true);
  });

  it('shows the loader only on the running export', () => {
    show({ busy: 'save' });
    const spinning = [...document.querySelectorAll('.export-buttons .button, .board-box .button')]
      .filter((each) => each.querySelector('.spin'))
      .map((each) => each.textContent);
    expect(spinning).toEqual(['Save file']);
  });

  it('offers upload only after sign-in, and says so', () => {
    show();
    expect(button('Upload & share').disabled).toBe(true);
    expect(button('Upload & share').title).toBe('Sign in to share');
  });

  it('starts the upload once signed in', async () => {
    const { start, user } = show({ signedIn: true });
    expect(button('Upload & share').title).toBe('');
    await user.click(button('Upload & share'));
    expect(start.mock.calls).toEqual([['upload']]);
  });

  it.each<[number, string]>([
    [5.2, '5.2s or less '],
    [6.24, "5.2s or less (now 6.2s, we'll keep the loudest bit)"],
    [5.28, "5.2s or less (now 5.2s, we'll keep the loudest bit)"],
    [6.97, "5.2s or less (now 6.9s, we'll keep the loudest bit)"],
  ])('checks an output of %d s against the soundboard limit', (seconds, text) => {
    show({ seconds });
    expect(document.querySelector('.board-checks li')?.textContent).toBe(text);
    expect(document.querySelector('.board-checks li .cross') !== null).toBe(seconds > 5.2);
  });

  it.each([5.21, 5.25, 5.28, 5.299, 6.05, 6.95, 6.999, 12.34, 65.97])(
    'writes an output of %d s with the same tenth as "Length out" does',
    (seconds) => {
      show({ seconds });
      const now = document.querySelector('.board-checks li')?.textContent?.match(/\(now (\d+)\.(\d)s/);
      const lengthOut = formatDuration(seconds, true).match(/^(\d+):(\d\d)\.(\d)$/);
      expect(now && lengthOut).toBeTruthy();
      expect([Number(now![1]), now![2]]).toEqual([Number(lengthOut![1]) * 60 + Number(lengthOut![2]), lengthOut![3]]);
    },
  );

  it('shows a failure as it stands and a saved file with Show', async () => {
    show({ result: { kind: 'save', error: 'No space left on device' } });
    expect(screen.getByRole('alert').textContent).toBe('No space left on device');
    document.body.innerHTML = '';
    const { user } = show({ result: { kind: 'copy', path: '/m/c1/exports/a.mp3', size: 2048 } });
    expect(screen.getByRole('status').textContent).toBe('Copied · 2 KB. Press Ctrl+V in Discord to send it.Show');
    await user.click(button('Show'));
    expect(shell.calls('reveal')).toEqual([{ path: '/m/c1/exports/a.mp3' }]);
  });

  it('shows the clip\'s link without its scheme when there is no result', async () => {
    const { user } = show({ url: 'https://quom.example/s/abc' });
    await user.click(button('quom.example/s/abc'));
    expect(shell.calls('open_url')).toEqual([{ url: 'https://quom.example/s/abc' }]);
  });
});
