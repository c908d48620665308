import { fireEvent, render, screen } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NoticeStack } from '../../shared/notices/NoticeStack';
import { shell } from '../../test/fakeBridge';
import { makeClip } from '../../test/fixtures';
import { advance, flush } from '../../test/flush';
import type { Clip } from '../../shared/types';
import { DIALOG_CLOSE_MS, NameDialog } from './NameDialog';

vi.mock('../../shared/bridge', () => import('../../test/fakeBridge'));

function open(clip: Clip, recent: string[] = []) {
  const openEditor = vi.fn();
  const onClosed = vi.fn();
  render(
    <>
      <NameDialog clip={clip} recent={recent} openEditor={openEditor} onClosed={onClosed} />
      <NoticeStack />
    </>,
  );
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  const input = screen.getByRole('textbox', { name: 'Clip name' }) as HTMLInputElement;
  return { openEditor, onClosed, user, input };
}

function noticeTexts(): string[] {
  return [...document.querySelectorAll('.notice-text')].map((node) => node.textContent ?? '');
}

describe('Name dialog', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    shell.reset();
    shell.on('update_clip', ({ id, patch }: Record<string, unknown>) => ({ id, ...(patch as object) }));
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('opens on the clip with its title selected in the focused input', () => {
    const { input } = open(makeClip({ title: 'old name' }));
    expect(screen.getByRole('dialog', { name: 'Name this clip' })).toBeTruthy();
    expect(input.value).toBe('old name');
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 8]);
    expect(input.maxLength).toBe(80);
  });

  it('shows the dated name as placeholder', () => {
    const clip = makeClip({ created_at: new Date(2026, 11, 5, 14, 3).getTime() });
    const { input } = open(clip);
    expect(input.placeholder).toBe('Clip 5 Dec, 14:03');
  });

  it('saves a normalised name with Enter, says so, and closes 220 ms later', async () => {
    const clip = makeClip({ title: '' });
    const { user, input, onClosed } = open(clip);
    await user.type(input, '  raid   wipe {Enter}');
    await flush();
    expect(shell.calls('update_clip')).toEqual([{ id: clip.id, patch: { title: 'raid wipe' } }]);
    expect(noticeTexts()).toEqual(['Named raid wipe']);
    expect(document.querySelector('.notice-text strong')?.textContent).toBe('raid wipe');
    expect(document.querySelector('.name-scrim.closing')).not.toBeNull();
    await advance(DIALOG_CLOSE_MS - 1);
    expect(onClosed).not.toHaveBeenCalled();
    await advance(1);
    expect(onClosed).toHaveBeenCalledTimes(1);
  });

  it('sends nothing when the name did not change but still says it is named', async () => {
    const { user } = open(makeClip({ title: 'boss fight' }));
    await user.click(screen.getByRole('button', { name: 'Save name' }));
    await flush();
    expect(shell.calls('update_clip')).toEqual([]);
    expect(noticeTexts()).toEqual(['Named boss fight']);
  });

  it('clears the name without a Named notice', async () => {
    const clip = makeClip({ title: 'boss fight' });
    const { user, input } = open(clip);
    await user.clear(input);
    await user.click(screen.getByRole('button', { name: 'Save name' }));
    await flush();
    expect(shell.calls('update_clip')).toEqual([{ id: clip.id, patch: { title: '' } }]);
    expect(noticeTexts()).toEqual([]);
  });

  it('shows the core error instead of Named when the rename fails', async () => {
    shell.fail('update_clip', 'clip not found');
    const { user, input } = open(makeClip());
    await user.type(input, 'gone{Enter}');
    await flush();
    expect(noticeTexts()).toEqual(['clip not found']);
    expect(document.querySelector('.notice-bad')).not.toBeNull();
  });

  it.each([
    ['Later', (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByRole('button', { name: 'Later' }))],
    ['Escape', (user: ReturnType<typeof userEvent.setup>) => user.keyboard('{Escape}')],
    ['the scrim', async () => fireEvent.mouseDown(document.querySelector('.name-scrim')!)],
  ])('closes without saving on %s', async (_, leave) => {
    const { user, input, onClosed } = open(makeClip());
    await user.type(input, 'never saved');
    await leave(user);
    await advance(DIALOG_CLOSE_MS);
    expect(onClosed).toHaveBeenCalledTimes(1);
    expect(shell.calls('update_clip')).toEqual([]);
    expect(noticeTexts()).toEqual([]);
  });

  it('stays open when the dialog itself is pressed', async () => {
    const { onClosed } = open(makeClip());
    fireEvent.mouseDown(document.querySelector('.name-dialog')!);
    await advance(DIALOG_CLOSE_MS);
    expect(onClosed).not.toHaveBeenCalled();
  });

  it('opens the editor after closing with Save and edit, with the new name', async () => {
    const clip = makeClip({ title: '' });
    const { user, input, openEditor, onClosed } = open(clip);
    await user.type(input, 'clutch   save');
    await user.click(screen.getByRole('button', { name: 'Save and edit' }));
    await flush();
    expect(openEditor).not.toHaveBeenCalled();
    await advance(DIALOG_CLOSE_MS);
    expect(onClosed).toHaveBeenCalled();
    expect(openEditor).toHaveBeenCalledWith({ ...clip, title: 'clutch save' });
    expect(shell.calls('update_clip')).toEqual([{ id: clip.id, patch: { title: 'clutch save' } }]);
  });

  it('offers recent names as chips that fill the input', async () => {
    const { user, input } = open(makeClip(), ['raid', 'boss']);
    const raid = screen.getByRole('button', { name: 'raid' });
    expect(raid.getAttribute('aria-pressed')).toBe('false');
    await user.click(raid);
    expect(input.value).toBe('raid');
    expect(document.activeElement).toBe(input);
    expect(raid.getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('button', { name: 'boss' }).getAttribute('aria-pressed')).toBe('false');
  });

  it('shows no chip row without recent names', () => {
    open(makeClip());
    expect(screen.queryByRole('group', { name: 'Recent names' })).toBeNull();
  });

  it('keeps Tab inside itself while open: round its own controls, never to the page behind', async () => {
    const onClosed = vi.fn();
    render(
      <>
        <button type="button">Behind before</button>
        <NameDialog clip={makeClip({ title: '' })} recent={['raid', 'wipe']} openEditor={vi.fn()} onClosed={onClosed} />
        <button type="button">Behind after</button>
      </>,
    );
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const dialog = screen.getByRole('dialog', { name: 'Name this clip' });
    const input = screen.getByRole('textbox', { name: 'Clip name' });
    const order = ['Clip name', 'raid', 'wipe', 'Save and edit', 'Later', 'Save name'];
    const focused = () => {
      const active = document.activeElement as HTMLElement;
      return active.getAttribute('aria-label') ?? active.textContent;
    };
    expect(focused()).toBe('Clip name');
    const forward: string[] = [];
    for (let n = 0; n < order.length; n++) {
      await user.tab();
      forward.push(focused() ?? '');
    }
    expect(forward).toEqual([...order.slice(1), 'Clip name']);
    await user.tab({ shift: true });
    expect(focused()).toBe('Save name');
    expect(dialog.contains(document.activeElement)).toBe(true);

    // Focus that got out (a click behind the scrim) comes back with the next Tab.
    screen.getByRole('button', { name: 'Behind after' }).focus();
    await user.tab();
    expect(document.activeElement).toBe(input);
    expect(onClosed).not.toHaveBeenCalled();
  });
});
