import { fireEvent, render, screen, within } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { NoticeStack } from '../../shared/notices/NoticeStack';
import type { Clip } from '../../shared/types';
import { shell } from '../../test/fakeBridge';
import { makeClip, makeState } from '../../test/fixtures';
import { flush } from '../../test/flush';
import { LibraryView } from './LibraryView';

vi.mock('../../shared/bridge', () => import('../../test/fakeBridge'));

function show(clips: Clip[], state = makeState()) {
  const openEditor = vi.fn();
  const view = render(
    <>
      <LibraryView live={state} clips={clips} openEditor={openEditor} />
      <NoticeStack />
    </>,
  );
  return { openEditor, user: userEvent.setup(), view };
}

function card(name: string): HTMLElement {
  return screen.getByText(name).closest('.clip-card') as HTMLElement;
}

describe('Library view', () => {
  beforeEach(() => {
    shell.reset();
  });

  it('counts every clip in the eyebrow, not only those shown', async () => {
    const clips = [makeClip({ title: 'raid', starred: true }), makeClip({ title: 'song' }), makeClip({ title: 'gg' })];
    const { user } = show(clips);
    await user.click(screen.getByRole('button', { name: 'Starred' }));
    expect(screen.getByText('Library · 3 clips')).toBeTruthy();
    expect(document.querySelectorAll('.clip-card')).toHaveLength(1);
  });

  it('finds clips by their app, ignoring case', async () => {
    const clips = [makeClip({ title: 'raid', app: 'Discord' }), makeClip({ title: 'song', app: 'Mumble' })];
    const { user } = show(clips);
    await user.type(screen.getByRole('searchbox', { name: 'Search clips' }), 'discord');
    expect([...document.querySelectorAll('.clip-title')].map((node) => node.textContent)).toEqual(['raid']);
  });

  it.each([
    ['a filter nothing passes', [makeClip({ title: 'raid' })], 'Starred', 'Nothing matches', 'Try another search.'],
    ['no clips and a clip shortcut', [], null, 'No clips yet', 'Press F8 when something worth keeping is said.'],
  ])('shows the empty state for %s', async (_, clips, chip, title, text) => {
    const { user } = show(clips);
    if (chip) await user.click(screen.getByRole('button', { name: chip }));
    expect(screen.getByText(title)).toBeTruthy();
    expect(document.querySelector('.empty-text')?.textContent).toBe(text);
  });

  it('asks for a clip shortcut when there is none', () => {
    show([], makeState({}, { hotkeys: [{ keys: 'F9', action: 'clip', seconds: 10 }] }));
    expect(document.querySelector('.empty-text')?.textContent).toBe('Set a clip shortcut to start.');
  });

  it('arms deletion with the bin and deletes on the second press', async () => {
    const raid = makeClip({ title: 'raid' });
    shell.on('delete_clip', null);
    const { user } = show([raid, makeClip({ title: 'song' })]);
    await user.click(within(card('raid')).getByRole('button', { name: 'Delete' }));
    expect(shell.calls('delete_clip')).toEqual([]);
    await user.click(within(card('raid')).getByRole('button', { name: 'Delete?' }));
    await flush();
    expect(shell.calls('delete_clip')).toEqual([{ id: raid.id }]);
    expect(screen.queryByRole('button', { name: 'Delete?' })).toBeNull();
  });

  it('keeps only one card armed at a time', async () => {
    const { user } = show([makeClip({ title: 'raid' }), makeClip({ title: 'song' })]);
    await user.click(within(card('raid')).getByRole('button', { name: 'Delete' }));
    await user.click(within(card('song')).getByRole('button', { name: 'Delete' }));
    expect(within(card('raid')).queryByRole('button', { name: 'Delete?' })).toBeNull();
    expect(within(card('song')).getByRole('button', { name: 'Delete?' })).toBeTruthy();
  });

  it('disarms when the armed button loses focus', async () => {
    const { user } = show([makeClip({ title: 'raid' })]);
    await user.click(within(card('raid')).getByRole('button', { name: 'Delete' }));
    await user.click(screen.getByRole('searchbox', { name: 'Search clips' }));
    expect(screen.queryByRole('button', { name: 'Delete?' })).toBeNull();
  });

  it('stays armed when the delete fails', async () => {
    shell.fail('delete_clip', 'Permission denied');
    const { user } = show([makeClip({ title: 'raid' })]);
    await user.click(within(card('raid')).getByRole('button', { name: 'Delete' }));
    await user.click(within(card('raid')).getByRole('button', { name: 'Delete?' }));
    await flush();
    expect(within(card('raid')).getByRole('button', { name: 'Delete?' })).toBeTruthy();
  });

  it.each([true, false])('flips the star of a clip starred=%s', async (starred) => {
    const clip = makeClip({ title: 'raid', starred });
    const { user } = show([clip]);
    const star = within(card('raid')).getByRole('button', { name: 'Star' });
    expect(star.getAttribute('aria-pressed')).toBe(String(starred));
    await user.click(star);
    expect(shell.calls('update_clip')).toEqual([{ id: clip.id, patch: { starred: !starred } }]);
  });

  it('opens the editor from the waveform or the small line, not from the name', async () => {
    const clip = makeClip({ title: 'raid' });
    const { user, openEditor } = show([clip]);
    await user.dblClick(screen.getByText('raid'));
    expect(openEditor).not.toHaveBeenCalled();
    expect(screen.getByRole('textbox', { name: 'Clip name' })).toBeTruthy();
    fireEvent.click(document.querySelector('.clip-meta')!);
    fireEvent.click(document.querySelector('.mini-wave')!);
    expect(openEditor.mock.calls).toEqual([[clip], [clip]]);
  });

  it.each([
    ['Enter after a new name', 'raid   wipe{Enter}', [{ title: 'raid wipe' }]],
    ['Enter on spaces only', '   {Enter}', [{ title: '' }]],
    ['Escape', 'never{Escape}', []],
  ])('renames inline on %s', async (_, typing, patches) => {
    const clip = makeClip({ title: 'old' });
    const { user } = show([clip]);
    await user.click(within(card('old')).getByRole('button', { name: 'Rename' }));
    const input = screen.getByRole('textbox', { name: 'Clip name' }) as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 3]);
    await user.clear(input);
    await user.type(input, typing);
    await flush();
    expect(shell.calls('update_clip')).toEqual(patches.map((patch) => ({ id: clip.id, patch })));
    expect(screen.queryByRole('textbox', { name: 'Clip name' })).toBeNull();
    expect(screen.getByText('old')).toBeTruthy();
  });

  it('renames when the input loses focus, and reports a refusal', async () => {
    shell.fail('update_clip', 'clip not found');
    const clip = makeClip({ title: 'old' });
    const { user } = show([clip]);
    await user.dblClick(screen.getByText('old'));
    await user.type(screen.getByRole('textbox', { name: 'Clip name' }), '!');
    await user.click(screen.getByRole('searchbox', { name: 'Search clips' }));
    await flush();
    expect(shell.calls('update_clip')).toEqual([{ id: clip.id, patch: { title: 'old!' } }]);
    expect(document.querySelector('.notice-bad .notice-text')?.textContent).toBe('clip not found');
  });

  it('shows the Shared pill only for clips with a link', () => {
    show([makeClip({ title: 'raid', url: 'https://share.example/a' }), makeClip({ title: 'song', url: null })]);
    expect(within(card('raid')).getByTitle('Shared')).toBeTruthy();
    expect(within(card('song')).queryByTitle('Shared')).toBeNull();
  });
});
