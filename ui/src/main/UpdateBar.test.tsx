import { render, screen } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { shell } from '../test/fakeBridge';
import { advance, flush } from '../test/flush';
import { progressOf, UpdateBar } from './UpdateBar';

// The first check 4 s after start, then one every six hours.
const FIRST_CHECK_MS = 4000;
const CHECK_EVERY_MS = 21_600_000;

vi.mock('../shared/bridge', () => import('../test/fakeBridge'));

const barText = () => document.querySelector('.update-text')?.textContent;
const fill = () => (document.querySelector('.update-fill') as HTMLElement | null)?.style.width;

describe('Update bar', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    shell.reset();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('checks 4 s after it is shown and then every six hours', async () => {
    shell.on('check_update', null);
    render(<UpdateBar />);
    await advance(FIRST_CHECK_MS - 1);
    expect(shell.calls('check_update')).toHaveLength(0);
    await advance(1);
    expect(shell.calls('check_update')).toHaveLength(1);
    await advance(CHECK_EVERY_MS - FIRST_CHECK_MS);
    expect(shell.calls('check_update')).toHaveLength(2);
    expect(document.querySelector('.update-bar')).toBeNull();
  });

  it('never checks outside the desktop shell', async () => {
    shell.inShell = false;
    render(<UpdateBar />);
    await advance(CHECK_EVERY_MS);
    expect(shell.calls('check_update')).toHaveLength(0);
  });

  it.each([
    [{ version: '0.3.0', notes: 'Faster clips' }, 'QUOM 0.3.0 is ready: Faster clips'],
    [{ version: '0.3.0', notes: null }, 'QUOM 0.3.0 is ready.'],
    [{ version: '0.3.0', notes: '' }, 'QUOM 0.3.0 is ready.'],
  ])('offers %o as %j', async (offer, text) => {
    shell.on('check_update', offer);
    render(<UpdateBar />);
    await advance(FIRST_CHECK_MS);
    expect(barText()).toBe(text);
    expect(screen.getByRole('button', { name: 'Restart to update' })).toBeTruthy();
  });

  it('treats a refused check as nothing new and keeps the last offer', async () => {
    shell.fail('check_update', 'Updates are not available in this version of QUOM yet');
    render(<UpdateBar />);
    await advance(FIRST_CHECK_MS);
    expect(document.querySelector('.update-bar')).toBeNull();
    shell.on('check_update', { version: '0.3.0', notes: null });
    await advance(CHECK_EVERY_MS);
    shell.fail('check_update', 'network down');
    await advance(CHECK_EVERY_MS);
    expect(barText()).toBe('QUOM 0.3.0 is ready.');
  });

  it('removes the bar when a later check finds nothing', async () => {
    shell.on('check_update', { version: '0.3.0', notes: null });
    render(<UpdateBar />);
    await advance(FIRST_CHECK_MS);
    shell.on('check_update', null);
    await advance(CHECK_EVERY_MS);
    expect(document.querySelector('.update-bar')).toBeNull();
  });

  it('installs with progress, and offers the button again with the error when it fails', async () => {
    shell.on('check_update', { version: '0.3.0', notes: null });
    let fail: (text: string) => void = () => {};
    shell.on(
      'install_update',
      () =>
        new Promise((_, reject) => {
          fail = (text) => reject(new Error(text));
        }),
    );
    render(<UpdateBar />);
    await advance(FIRST_CHECK_MS);
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await user.click(screen.getByRole('button', { name: 'Restart to update' }));
    expect(shell.calls('install_update')).toHaveLength(1);
    expect(screen.queryByRole('button', { name: 'Restart to update' })).toBeNull();
    expect(fill()).toBe('0%');
    shell.emit('update-progress', { got: 1234, total: 4000 });
    await flush();
    expect(fill()).toBe('31%');
    shell.emit('update-progress', { got: 2000, total: null });
    await flush();
    expect(fill()).toBe('0%');
    fail('The signature did not match');
    await flush();
    expect(barText()).toBe('QUOM 0.3.0 is ready. The signature did not match');
    expect(screen.getByRole('button', { name: 'Restart to update' })).toBeTruthy();
  });

  it.each([
    [50, 100, 0.5],
    [5, 0, 0],
    [5, null, 0],
    [5, undefined, 0],
  ])('reads %s of %s bytes as %f', (got, total, expected) => {
    expect(progressOf(got, total)).toBe(expected);
  });
});
