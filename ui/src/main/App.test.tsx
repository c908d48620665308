import { act, fireEvent, render, screen, within } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { paintedFrames } from '../shared/liveFrame';
import { renderCounts } from '../shared/renderCount';
import type { Clip } from '../shared/types';
import { shell } from '../test/fakeBridge';
import { makeClip, makeState } from '../test/fixtures';
import { advance, flush } from '../test/flush';
import { App } from './App';
import { UI_VERSION } from '../views/whatsnew/releases';
import { SEEN_VERSION_KEY, VERSION_NOTICE_DELAY_MS } from './versionNotice';

vi.mock('../shared/bridge', () => import('../test/fakeBridge'));

async function start(clips: Clip[] = []) {
  shell.on('get_state', makeState());
  shell.on('list_clips', clips);
  shell.on('voice_apps', []);
  shell.on('mics', []);
  render(<App />);
  await flush();
  return userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
}

async function emit(...args: Parameters<typeof shell.emit>) {
  shell.emit(...args);
  await flush();
}

const noticeTexts = () => [...document.querySelectorAll('.notice-text')].map((node) => node.textContent);
const nav = () => screen.getByRole('navigation', { name: 'Sections' });
const current = () => within(nav()).getAllByRole('button').find((button) => button.getAttribute('aria-current') === 'page');

describe('main window', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    shell.reset();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('shows only the title bar until the first state arrives, retrying on changed', async () => {
    shell.fail('get_state', 'not ready');
    shell.on('list_clips', []);
    render(<App />);
    await flush();
    expect(screen.getByRole('button', { name: 'Close to tray' })).toBeTruthy();
    expect(screen.queryByRole('navigation')).toBeNull();
    shell.on('get_state', makeState());
    await emit('changed', null);
    expect(nav()).toBeTruthy();
    expect(current()?.textContent).toBe('Live');
  });

  it('re-renders no view for 30 level readings, while the live widgets take them', async () => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    await start([makeClip({ title: 'raid' })]);
    const before = new Map(renderCounts);
    expect(before.get('live')).toBeGreaterThan(0);
    const button = document.querySelector('.clip-button') as HTMLElement;
    for (let n = 0; n < 30; n++) shell.emit('levels', [0.5 + n / 100, 0.2]);
    await flush();
    await advance(100);
    expect(new Map(renderCounts)).toEqual(before);
    expect(Number(button.style.getPropertyValue('--lvl'))).toBeCloseTo(0.79, 3);
  });

  it('paints the live view at most once per reading, and nothing once silence is drawn', async () => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    await start([makeClip({ title: 'raid' })]);
    const button = document.querySelector('.clip-button') as HTMLElement;
    const start0 = paintedFrames();
    for (let n = 0; n < 20; n++) {
      shell.emit('levels', [0.3 + n / 100, 0.1]);
      await advance(34);
    }
    expect(paintedFrames() - start0).toBe(20);

    // Thirty readings arriving together are painted in one frame.
    const burst = paintedFrames();
    for (let n = 0; n < 30; n++) shell.emit('levels', [0.6, 0.4 + n / 100]);
    await advance(34);
    expect(paintedFrames() - burst).toBe(1);

    // Silence: the pictures fade out over the scope's 360 readings, then stand still.
    const quiet = paintedFrames();
    for (let n = 0; n < 400; n++) {
      shell.emit('levels', [0, 0]);
      await advance(34);
    }
    const settled = paintedFrames();
    expect(settled - quiet).toBeGreaterThan(300);
    expect(button.style.getPropertyValue('--lvl')).toBe('0.000');
    for (let n = 0; n < 60; n++) {
      shell.emit('levels', [0, 0]);
      await advance(34);
    }
    expect(paintedFrames()).toBe(settled);

    // And the next sound is painted again.
    shell.emit('levels', [0.5, 0]);
    await advance(34);
    expect(paintedFrames()).toBe(settled + 1);
    expect(button.style.getPropertyValue('--lvl')).toBe('0.500');
  });

  it('paints at most 10 frames a second drawn without a GPU', async () => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    shell.software = true;
    await start();
    expect(document.documentElement.classList.contains('still')).toBe(true);
    expect(document.documentElement.classList.contains('software')).toBe(true);
    const before = paintedFrames();
    for (let n = 0; n < 30; n++) {
      shell.emit('levels', [0.3 + n / 100, 0.1]);
      await advance(34);
    }
    const frames = paintedFrames() - before;
    expect(frames).toBeGreaterThanOrEqual(8);
    expect(frames).toBeLessThanOrEqual(11);
    // The clip button's breathing rests with the rest of the decoration.
    const button = document.querySelector('.clip-button') as HTMLElement;
    expect(button.style.getPropertyValue('--lvl')).toBe('0.000');
  });

  it('asks no readings and paints nothing behind another window, and the latest picture once the window comes back', async () => {
    const focus = vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    await start();
    const talk = async () => {
      for (let n = 0; n < 30; n++) {
        shell.emit('levels', [0.3 + (n % 7) / 10, (n % 3) / 10]);
        await advance(34);
      }
    };
    const before = paintedFrames();
    await talk();
    expect(paintedFrames()).toBe(before);
    // (An ask for none is left out when none was the last ask.)
    expect(shell.calls('watch_levels').filter((ask) => ask.per_second !== 0)).toEqual([]);
    focus.mockReturnValue(true);
    fireEvent.focus(window);
    await advance(34);
    expect(paintedFrames()).toBe(before + 1);
    expect(shell.calls('watch_levels').at(-1)).toEqual({ per_second: 30 });
    await talk();
    expect(paintedFrames() - before).toBeGreaterThan(20);
  });

  it('rests decorative motion when the window loses focus and resumes it on focus', async () => {
    const focus = vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    await start();
    const root = document.documentElement.classList;
    expect(root.contains('still')).toBe(false);
    focus.mockReturnValue(false);
    fireEvent.blur(window);
    expect(root.contains('still')).toBe(true);
    focus.mockReturnValue(true);
    fireEvent.focus(window);
    expect(root.contains('still')).toBe(false);
  });

  it('reloads state and clips on changed, and clips on clipped', async () => {
    await start();
    const counts = () => [shell.calls('get_state').length, shell.calls('list_clips').length];
    expect(counts()).toEqual([1, 1]);
    await emit('changed', null);
    expect(counts()).toEqual([2, 2]);
    await emit('clipped', { kind: 'paused' });
    expect(counts()).toEqual([2, 3]);
  });

  it('keeps only the four newest Clipped notices of five quick clips', async () => {
    await start();
    for (let n = 1; n <= 5; n++) {
      await emit('clipped', { kind: 'clip', clip: makeClip({ title: `take ${n}` }), sound: true });
      await advance(700);
    }
    expect(noticeTexts()).toEqual(['Clipped take 2', 'Clipped take 3', 'Clipped take 4', 'Clipped take 5']);
    expect(document.querySelector('.clip-flash')).not.toBeNull();
  });

  it.each([
    [{ kind: 'blocked', message: 'Capture is paused' }, ['Capture is paused']],
    [{ kind: 'blocked' }, []],
    [{ kind: 'paused' }, []],
    [{ kind: 'clip' }, []],
  ])('shows %o as notices %j', async (payload, expected) => {
    await start();
    await emit('clipped', payload);
    expect(noticeTexts()).toEqual(expected);
  });

  it('shows each notice of the core as it stands, with its path in bold', async () => {
    await start();
    await emit('notice', { text: "No file manager answered. It's in", bold: '/home/me/Music/QUOM/c1/exports', tone: 'info' });
    await emit('notice', { text: 'This desktop has no tray, so QUOM was minimised instead. It keeps listening.', tone: 'info' });
    expect(noticeTexts()).toEqual([
      "No file manager answered. It's in /home/me/Music/QUOM/c1/exports",
      'This desktop has no tray, so QUOM was minimised instead. It keeps listening.',
    ]);
    expect(document.querySelector('.notice strong')?.textContent).toBe('/home/me/Music/QUOM/c1/exports');
  });

  it('opens the Name dialog from the notice of a new clip', async () => {
    const clip = makeClip({ title: '' });
    const user = await start([clip]);
    await emit('clipped', { kind: 'clip', clip, sound: true });
    await user.click(screen.getByRole('button', { name: 'Name it' }));
    expect(screen.getByRole('dialog', { name: 'Name this clip' })).toBeTruthy();
  });

  it.each([
    ['without an id, the newest clip', null, 'newest'],
    ['with an id, that clip', 'older', 'older'],
    ['with an unknown id, nothing', 'c999', null],
  ])('names %s on name-clip', async (_, which, expected) => {
    const newest = makeClip({ title: 'newest' });
    const older = makeClip({ title: 'older' });
    await start([newest, older]);
    const id = which === 'older' ? older.id : which;
    await emit('name-clip', id);
    const input = screen.queryByRole('textbox', { name: 'Clip name' }) as HTMLInputElement | null;
    expect(input?.value ?? null).toBe(expected);
  });

  it('does nothing on name-clip with an empty clip list', async () => {
    await start([]);
    await emit('name-clip', null);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('tells once, 1200 ms after showing, that QUOM was updated', async () => {
    window.localStorage.setItem(SEEN_VERSION_KEY, '0.2.0');
    const user = await start();
    await advance(VERSION_NOTICE_DELAY_MS - 1);
    expect(noticeTexts()).toEqual([]);
    await advance(1);
    expect(noticeTexts()).toEqual([`Updated to QUOM ${UI_VERSION}`]);
    await user.click(document.querySelector('.notice-action') as HTMLElement);
    expect(screen.getByText(`Changelog · you're on ${UI_VERSION}`)).toBeTruthy();
    expect(window.localStorage.getItem(SEEN_VERSION_KEY)).toBe(UI_VERSION);
  });

  it('says nothing about updates on the very first start', async () => {
    await start();
    await advance(VERSION_NOTICE_DELAY_MS * 2);
    expect(noticeTexts()).toEqual([]);
    expect(window.localStorage.getItem(SEEN_VERSION_KEY)).toBe(UI_VERSION);
  });

  it('blocks the context menu everywhere', async () => {
    await start();
    expect(fireEvent.contextMenu(document.body)).toBe(false);
  });

  it('marks Clips while the editor is open and shows the Clips counter there', async () => {
    const clip = makeClip({ title: 'raid' });
    const user = await start([clip]);
    await user.click(screen.getByRole('button', { name: /raid/ }));
    expect(current()?.getAttribute('aria-label')).toBe('Clips');
    // No audio here, so the editor opens on its load notice.
    expect((await screen.findByRole('alert')).textContent).toMatch(/^This clip's audio couldn't be opened: /);
    shell.on('list_clips', [makeClip({ title: 'new' }), clip]);
    await emit('clipped', { kind: 'clip', clip: makeClip(), sound: true });
    expect(document.querySelector('.nav-counter')?.textContent).toBe('2');
  });

  it('counts clips on the Clips entry until the counter is clicked', async () => {
    const user = await start([makeClip()]);
    expect(document.querySelector('.nav-counter')).toBeNull();
    shell.on('list_clips', [makeClip(), makeClip(), makeClip()]);
    await emit('clipped', { kind: 'clip', clip: makeClip(), sound: true });
    const counter = document.querySelector('.nav-counter') as HTMLElement;
    expect(counter.textContent).toBe('3');
    await user.click(counter);
    expect(current()?.getAttribute('aria-label')).toBe('Clips');
    await user.click(screen.getByRole('button', { name: 'Live' }));
    expect(document.querySelector('.nav-counter')).toBeNull();
  });

  it('clears the library search when the tab is left and opened again', async () => {
    const user = await start([makeClip({ title: 'raid' })]);
    await user.click(screen.getByRole('button', { name: 'Clips' }));
    await user.type(screen.getByRole('searchbox', { name: 'Search clips' }), 'zzz');
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    await user.click(screen.getByRole('button', { name: 'Clips' }));
    expect((screen.getByRole('searchbox', { name: 'Search clips' }) as HTMLInputElement).value).toBe('');
  });

  it.each([
    ['live', 'Recording buffer'],
    ['off', 'Paused'],
    ['waiting', 'Waiting'],
  ])('reads a %s voice source as %s in the title bar', async (status, word) => {
    shell.on('get_state', makeState({ voice: { status, detail: '' } }));
    shell.on('list_clips', []);
    render(<App />);
    await flush();
    expect(screen.getByRole('status').textContent).toBe(word);
  });

  it('moves the window from the title bar but not from its buttons', async () => {
    const bridge = await import('../test/fakeBridge');
    bridge.windowStartDrag.mockClear();
    await start();
    fireEvent.mouseDown(document.querySelector('.titlebar-spacer')!, { button: 0 });
    fireEvent.mouseDown(screen.getByRole('button', { name: 'Minimise' }), { button: 0 });
    expect(bridge.windowStartDrag).toHaveBeenCalledTimes(1);
    await act(async () => {
      screen.getByRole('button', { name: 'Close to tray' }).click();
    });
    expect(bridge.windowHide).toHaveBeenCalled();
  });

  it('opens Settings from a Live view waiting for the voice app', async () => {
    shell.on('get_state', makeState({ voice: { status: 'waiting', detail: 'Waiting for Discord to open' } }));
    shell.on('list_clips', []);
    shell.on('voice_apps', []);
    shell.on('mics', []);
    render(<App />);
    await flush();
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    expect(within(screen.getByRole('region', { name: 'Voice app' })).getByText('Waiting for Discord to open')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Choose in Settings' }));
    expect(current()?.getAttribute('aria-label')).toBe('Settings');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('What QUOM hears');
  });
});
