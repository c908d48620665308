import { fireEvent, render } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ToastPayload } from '../shared/types';
import { shell, windowHide } from '../test/fakeBridge';
import { makeClip } from '../test/fixtures';
import { advance, flush } from '../test/flush';
import { ToastApp } from './ToastApp';

// How long each card stays, in milliseconds.
const TOAST_MS = 2800;
const BLOCKED_TOAST_MS = 4200;

vi.mock('../shared/bridge', () => import('../test/fakeBridge'));

const clip = makeClip({ seconds: 30, app: 'Discord' });

function show() {
  const chime = vi.fn();
  render(<ToastApp chime={chime} />);
  return { chime };
}

async function toast(payload: ToastPayload) {
  shell.emit('toast', payload);
  await flush();
}

const card = () => document.querySelector('.toast-card') as HTMLElement | null;
const title = () => card()?.querySelector('.toast-title')?.textContent;
const line = () => card()?.querySelector('.toast-line')?.textContent;

describe('Toast window', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    shell.reset();
    windowHide.mockClear();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('shows nothing before the first toast', () => {
    show();
    expect(card()).toBeNull();
    expect(shell.listening('toast')).toBe(1);
  });

  it.each<[string, ToastPayload, string, string, boolean]>([
    ['a clip', { kind: 'clip', clip, sound: true }, 'Clipped', '0:30 · Discord · click to name', false],
    ['a clip naming no app', { kind: 'clip', clip: { ...clip, app: '' } }, 'Clipped', '0:30 · click to name', false],
    ['a clip without its record', { kind: 'clip', message: 'odd' }, 'Clipped', 'odd', false],
    ['a pause', { kind: 'paused' }, 'Capture paused', 'QUOM', false],
    ['a resume', { kind: 'resumed' }, 'Listening again', 'QUOM', false],
    ['a refusal', { kind: 'blocked', message: 'Capture is paused' }, 'Not clipped', 'Capture is paused', true],
    ['a refusal without a message', { kind: 'blocked' }, 'Not clipped', 'QUOM', true],
    ['an unknown kind', { kind: 'mystery' }, 'Not clipped', 'QUOM', false],
  ])('shows %s', async (_, payload, expectedTitle, expectedLine, red) => {
    show();
    await toast(payload);
    expect(title()).toBe(expectedTitle);
    expect(line()).toBe(expectedLine);
    expect(card()!.classList.contains('blocked')).toBe(red);
  });

  it('draws the waveform only for a clip', async () => {
    show();
    await toast({ kind: 'clip', clip, sound: false });
    expect(card()!.querySelector('.mini-wave')).not.toBeNull();
    await toast({ kind: 'blocked', message: 'Capture is paused' });
    expect(card()!.querySelector('.mini-wave')).toBeNull();
  });

  it.each<[string, ToastPayload, number]>([
    ['a clip', { kind: 'clip', clip, sound: true }, TOAST_MS],
    ['a pause', { kind: 'paused' }, TOAST_MS],
    ['an unknown kind', { kind: 'mystery' }, TOAST_MS],
    ['a refusal', { kind: 'blocked', message: 'Capture is paused' }, BLOCKED_TOAST_MS],
  ])('hides the window after %s once its time is up', async (_, payload, ms) => {
    show();
    await toast(payload);
    await advance(ms - 1);
    expect(windowHide).not.toHaveBeenCalled();
    await advance(1);
    expect(windowHide).toHaveBeenCalledTimes(1);
  });

  it('restarts the card and its timer for a second clip 1 s later, chiming twice', async () => {
    const { chime } = show();
    await toast({ kind: 'clip', clip, sound: true });
    const first = card();
    await advance(1000);
    await toast({ kind: 'clip', clip: makeClip(), sound: true });
    expect(card()).not.toBe(first);
    expect(chime).toHaveBeenCalledTimes(2);
    await advance(TOAST_MS - 1);
    expect(windowHide).not.toHaveBeenCalled();
    await advance(1);
    expect(windowHide).toHaveBeenCalledTimes(1);
  });

  it('keeps a refusal right after a clip up for 4200 ms from the refusal', async () => {
    show();
    await toast({ kind: 'clip', clip, sound: true });
    await advance(500);
    await toast({ kind: 'blocked', message: 'Capture is paused' });
    await advance(BLOCKED_TOAST_MS - 1);
    expect(windowHide).not.toHaveBeenCalled();
    await advance(1);
    expect(windowHide).toHaveBeenCalledTimes(1);
  });

  it.each<[ToastPayload, number]>([
    [{ kind: 'clip', clip, sound: true }, 1],
    [{ kind: 'clip', clip, sound: false }, 0],
    [{ kind: 'paused', sound: true }, 0],
    [{ kind: 'resumed', sound: true }, 0],
    [{ kind: 'blocked', message: 'x', sound: true }, 0],
  ])('chimes for %o: %i time(s)', async (payload, times) => {
    const { chime } = show();
    await toast(payload);
    expect(chime).toHaveBeenCalledTimes(times);
  });

  it('asks to name the clip when its card is pressed, and hides at once', async () => {
    show();
    await toast({ kind: 'clip', clip, sound: false });
    fireEvent.click(card()!);
    await flush();
    expect(shell.calls('name_clip')).toEqual([{ id: clip.id }]);
    expect(windowHide).toHaveBeenCalledTimes(1);
  });

  it('only hides when a pause card is pressed', async () => {
    show();
    await toast({ kind: 'paused' });
    fireEvent.click(card()!);
    await flush();
    expect(shell.calls('name_clip')).toEqual([]);
    expect(windowHide).toHaveBeenCalledTimes(1);
  });
});
