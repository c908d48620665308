import { render, screen, within } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Clip, StateSnapshot } from '../../shared/types';
import { watchLiveliness } from '../../shared/liveFrame';
import { shell } from '../../test/fakeBridge';
import { flush } from '../../test/flush';
import { makeClip, makeState } from '../../test/fixtures';
import { LiveView } from './LiveView';

vi.mock('../../shared/bridge', () => import('../../test/fakeBridge'));

function show(state: StateSnapshot, clips: Clip[] = []) {
  const openEditor = vi.fn();
  render(<LiveView live={state} clips={clips} openEditor={openEditor} />);
  return { openEditor, user: userEvent.setup() };
}

const paused = makeState({ voice: { status: 'off', detail: '' }, mic: { status: 'off', detail: '' } }, { capture: false });
const eyebrow = () => document.querySelector('.mast-eyebrow') as HTMLElement;
const tile = (name: string) => screen.getByRole('region', { name });

describe('Live view', () => {
  beforeEach(() => {
    shell.reset();
  });

  it.each([
    ['live', makeState(), 'Listening · Discord', 'dot dot-live'],
    ['waiting', makeState({ voice: { status: 'waiting', detail: 'Discord is not running' } }), 'Listening · Discord is not running', 'dot dot-off'],
    ['starting', makeState({ voice: { status: 'waiting', detail: '' } }), 'Listening · starting', 'dot dot-off'],
    ['paused', paused, 'Capture paused', 'dot dot-bad'],
  ])('reads the %s voice source in the eyebrow', (_, state, text, dot) => {
    show(state);
    expect(eyebrow().textContent).toBe(text);
    expect(eyebrow().querySelector('.dot')?.className).toBe(dot);
  });

  it('shows the buffer length in the heading', () => {
    show(makeState({ seconds: 60 }));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('The last 60sis always ready');
  });

  it.each([
    [makeState(), 'Press F8 anywhere, in game or in Discord, and QUOM keeps what was just said.'],
    [makeState({}, { hotkeys: [{ keys: 'F9', action: 'clip', seconds: 10 }] }), 'Set a clip shortcut in Shortcuts to clip from anywhere.'],
    [makeState({}, { hotkeys: [] }), 'Set a clip shortcut in Shortcuts to clip from anywhere.'],
  ])('tells how to clip from anywhere (%#)', (state, text) => {
    show(state);
    expect(document.querySelector('.lead')?.textContent).toBe(text);
  });

  it('asks for level readings while it shows them, fewer when drawn without a GPU, none once gone', async () => {
    const { unmount } = render(<LiveView live={makeState()} clips={[]} openEditor={vi.fn()} />);
    await flush();
    expect(shell.calls('watch_levels')).toEqual([{ per_second: 30 }]);
    unmount();
    await flush();
    expect(shell.calls('watch_levels')).toEqual([{ per_second: 30 }, { per_second: 0 }]);

    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    const stop = watchLiveliness(true);
    const again = render(<LiveView live={makeState()} clips={[]} openEditor={vi.fn()} />);
    await flush();
    expect(shell.calls('watch_levels').at(-1)).toEqual({ per_second: 10 });
    again.unmount();
    stop();
  });

  it('clips and pauses while capture is on', async () => {
    shell.fail('clip_now', 'Capture is paused');
    const { user } = show(makeState());
    await user.click(screen.getByRole('button', { name: 'Clip it' }));
    await user.click(screen.getByRole('button', { name: 'Pause capture' }));
    expect(shell.names().filter((name) => name !== 'watch_levels')).toEqual(['clip_now', 'capture']);
    expect(shell.calls('capture')).toEqual([{ on: false }]);
  });

  it('disables the clip button and offers to resume while capture is off', async () => {
    const { user } = show(paused);
    expect((screen.getByRole('button', { name: 'Clip it' }) as HTMLButtonElement).disabled).toBe(true);
    await user.click(screen.getByRole('button', { name: 'Resume capture' }));
    expect(shell.calls('capture')).toEqual([{ on: true }]);
  });

  it('shows each source with its status word, waiting in pink, and a dash for no detail', () => {
    show(makeState({ voice: { status: 'waiting', detail: '' }, mic: { status: 'live', detail: 'USB Headset' } }));
    expect(within(tile('Voice app')).getByText('Waiting')).toBeTruthy();
    expect(tile('Voice app').classList.contains('status-waiting')).toBe(true);
    expect(within(tile('Voice app')).getByText('—')).toBeTruthy();
    expect(within(tile('Microphone')).getByText('Live')).toBeTruthy();
    expect(within(tile('Microphone')).getByTitle('USB Headset')).toBeTruthy();
    expect(document.querySelector('.scope-label-voice')?.textContent).toBe('Voice · —');
  });

  it('has no recent clips panel without clips', () => {
    show(makeState());
    expect(screen.queryByText('Recent clips')).toBeNull();
  });

  it('shows the four newest clips and opens one in the editor', async () => {
    const clips = Array.from({ length: 6 }, (_, n) => makeClip({ title: `take ${n}`, app: 'Discord', seconds: 12 }));
    const { user, openEditor } = show(makeState(), clips);
    const cells = [...document.querySelectorAll('.recent-cell')];
    expect(cells.map((cell) => cell.querySelector('.recent-name')?.textContent)).toEqual(['take 0', 'take 1', 'take 2', 'take 3']);
    expect(cells[0].querySelector('.recent-meta')?.textContent).toMatch(/^Discord · 0:12 · /);
    await user.click(cells[2] as HTMLElement);
    expect(openEditor).toHaveBeenCalledWith(clips[2]);
  });

  it.each([
    ['the voice app is not running', makeState({ voice: { status: 'waiting', detail: 'Waiting for Discord to open' } }), 'Voice app'],
    ['no voice app is chosen', makeState({ voice: { status: 'waiting', detail: 'No voice app chosen' } }, { app: '' }), 'Voice app'],
    ['the microphone is missing', makeState({ mic: { status: 'waiting', detail: 'Microphone not found' } }), 'Microphone'],
  ])('offers the way to Settings while %s', async (_, state, name) => {
    const openSettings = vi.fn();
    render(<LiveView live={state} clips={[]} openEditor={vi.fn()} openSettings={openSettings} />);
    const user = userEvent.setup();
    expect(screen.getAllByRole('button', { name: 'Choose in Settings' })).toHaveLength(1);
    await user.click(within(tile(name)).getByRole('button', { name: 'Choose in Settings' }));
    expect(openSettings).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['both sources live', makeState()],
    ['a source starting', makeState({ voice: { status: 'waiting', detail: '' } })],
    ['capture paused', paused],
  ])('offers no way to Settings with %s', (_, state) => {
    render(<LiveView live={state} clips={[]} openEditor={vi.fn()} openSettings={vi.fn()} />);
    expect(screen.queryByRole('button', { name: 'Choose in Settings' })).toBeNull();
  });
});
