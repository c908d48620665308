import { render, screen, within } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Hotkey, Settings, StateSnapshot } from '../../shared/types';
import { shell } from '../../test/fakeBridge';
import { DEFAULT_HOTKEYS, makeState } from '../../test/fixtures';
import { ShortcutsView } from './ShortcutsView';

vi.mock('../../shared/bridge', () => import('../../test/fakeBridge'));

function show(state: StateSnapshot = makeState()) {
  const view = render(<ShortcutsView live={state} />);
  return { user: userEvent.setup(), view, state };
}

function rows(): HTMLElement[] {
  return [...document.querySelectorAll<HTMLElement>('.hotkey-row')];
}

function keysButton(row: number): HTMLElement {
  return rows()[row].querySelector('.keys-button') as HTMLElement;
}

function savedHotkeys(): Hotkey[][] {
  return shell.calls('save_settings').map((args) => (args.settings as Settings).hotkeys);
}

function pauses(): boolean[] {
  return shell.calls('pause_hotkeys').map((args) => args.paused as boolean);
}

describe('Shortcuts view', () => {
  beforeEach(() => {
    shell.reset();
  });

  it('shows each hotkey with its template, key caps and no duplicates', () => {
    show();
    expect(rows().map((row) => (row.querySelector('select') as HTMLSelectElement).selectedOptions[0].text)).toEqual([
      'Clip the whole buffer',
      'Clip the last 10 seconds',
      'Pause or resume capture',
    ]);
    expect(rows().map((row) => [...row.querySelectorAll('.cap')].map((cap) => cap.textContent))).toEqual([
      ['F8'],
      ['Ctrl', 'F8'],
      ['Ctrl', 'Shift', 'F8'],
    ]);
    expect(screen.queryByText('Duplicate')).toBeNull();
  });

  it('records Shift+A, ignoring A alone, and saves the whole list', async () => {
    const { user } = show();
    await user.click(keysButton(0));
    expect(pauses()).toEqual([true]);
    expect(keysButton(0).textContent).toBe('Press keys… (Esc to cancel)');
    await user.keyboard('a');
    expect(savedHotkeys()).toEqual([]);
    expect(keysButton(0).textContent).toBe('Press keys… (Esc to cancel)');
    await user.keyboard('{Shift>}a{/Shift}');
    expect(savedHotkeys()).toEqual([[{ ...DEFAULT_HOTKEYS[0], keys: 'Shift+KeyA' }, DEFAULT_HOTKEYS[1], DEFAULT_HOTKEYS[2]]]);
    expect(pauses()).toEqual([true, false]);
  });

  it.each([
    ['F8 alone', '[F8]', 'F8'],
    ['Ctrl+Alt+1', '{Control>}{Alt>}1{/Alt}{/Control}', 'Control+Alt+Digit1'],
  ])('records %s', async (_, keys, expected) => {
    const { user } = show();
    await user.click(keysButton(1));
    await user.keyboard(keys);
    expect(savedHotkeys().at(-1)?.[1].keys).toBe(expected);
  });

  it('ends recording on Escape without a change', async () => {
    const { user } = show();
    await user.click(keysButton(0));
    await user.keyboard('{Escape}');
    expect(savedHotkeys()).toEqual([]);
    expect(pauses()).toEqual([true, false]);
    expect(keysButton(0).textContent).toBe('F8');
  });

  it('keeps key presses from the rest of the page while recording', async () => {
    const elsewhere = vi.fn();
    window.addEventListener('keydown', elsewhere);
    const { user } = show();
    await user.click(keysButton(0));
    await user.keyboard('a');
    window.removeEventListener('keydown', elsewhere);
    expect(elsewhere).not.toHaveBeenCalled();
  });

  it.each([
    ['pressing its keys button again', async (user: ReturnType<typeof userEvent.setup>) => user.click(keysButton(0)), [true, false]],
    ['starting another row', async (user: ReturnType<typeof userEvent.setup>) => user.click(keysButton(1)), [true, false, true]],
  ])('stops recording on %s', async (_, act, expected) => {
    const { user } = show();
    await user.click(keysButton(0));
    await act(user);
    expect(pauses()).toEqual(expected);
  });

  it('resumes the global hotkeys when the view is left while recording', async () => {
    const { user, view } = show();
    await user.click(keysButton(2));
    view.unmount();
    expect(pauses()).toEqual([true, false]);
  });

  it('adds an unset 5-second clip row and records into it before the list comes back', async () => {
    const { user, state } = show();
    await user.click(screen.getByRole('button', { name: 'Add shortcut' }));
    const added = [...DEFAULT_HOTKEYS, { keys: '', action: 'clip', seconds: 5 }];
    expect(savedHotkeys()).toEqual([added]);
    expect(pauses()).toEqual([true]);
    await user.keyboard('{Control>}[F9]{/Control}');
    expect(savedHotkeys().at(-1)).toEqual([...DEFAULT_HOTKEYS, { keys: 'Control+F9', action: 'clip', seconds: 5 }]);
    expect(savedHotkeys().at(-1)?.length).toBe(state.settings.hotkeys.length + 1);
  });

  it('leaves an added row unset after Escape', async () => {
    const { user, view } = show();
    await user.click(screen.getByRole('button', { name: 'Add shortcut' }));
    await user.keyboard('{Escape}');
    view.rerender(<ShortcutsView live={makeState({}, { hotkeys: savedHotkeys()[0] })} />);
    expect(rows()).toHaveLength(4);
    expect(keysButton(3).textContent).toBe('Not set');
    expect((rows()[3].querySelector('select') as HTMLSelectElement).selectedOptions[0].text).toBe('Clip the last 5 seconds');
  });

  it('replaces action and seconds when a template is chosen, keeping the keys', async () => {
    const { user } = show();
    await user.selectOptions(within(rows()[0]).getByRole('combobox', { name: 'Action' }), 'Name the last clip');
    expect(savedHotkeys()).toEqual([[{ keys: 'F8', action: 'name', seconds: 0 }, DEFAULT_HOTKEYS[1], DEFAULT_HOTKEYS[2]]]);
  });

  it('shows a 15-second clip row as the whole buffer and keeps its seconds', async () => {
    const hotkeys = [{ keys: 'F7', action: 'clip', seconds: 15 }, ...DEFAULT_HOTKEYS];
    const { user } = show(makeState({}, { hotkeys }));
    expect((rows()[0].querySelector('select') as HTMLSelectElement).selectedOptions[0].text).toBe('Clip the whole buffer');
    await user.click(keysButton(1));
    await user.keyboard('[F6]');
    expect(savedHotkeys()[0][0]).toEqual({ keys: 'F7', action: 'clip', seconds: 15 });
  });

  it('marks both rows with the same keys, and neither once one is removed', async () => {
    const hotkeys = [
      { keys: 'F9', action: 'clip', seconds: 0 },
      { keys: 'F9', action: 'toggle', seconds: 0 },
      { keys: '', action: 'name', seconds: 0 },
      { keys: '', action: 'clip', seconds: 5 },
    ];
    const { user, view } = show(makeState({}, { hotkeys }));
    expect(rows().map((row) => row.textContent?.includes('Duplicate'))).toEqual([true, true, false, false]);
    await user.click(within(rows()[1]).getByRole('button', { name: 'Remove' }));
    expect(savedHotkeys()).toEqual([[hotkeys[0], hotkeys[2], hotkeys[3]]]);
    view.rerender(<ShortcutsView live={makeState({}, { hotkeys: savedHotkeys()[0] })} />);
    expect(screen.queryByText('Duplicate')).toBeNull();
  });

  it('shows one error block per registration problem, in order', () => {
    const errors = ['Control+Foo isn\u2019t a key combination this desktop can listen for', 'F9 is taken by another app'];
    show(makeState({ hotkey_errors: errors }));
    expect(screen.getAllByRole('alert').map((block) => block.textContent)).toEqual(errors);
  });
});
