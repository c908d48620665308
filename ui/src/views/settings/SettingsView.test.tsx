import { render, screen, within } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Microphone, Settings, StateSnapshot, VoiceApp } from '../../shared/types';
import { shell } from '../../test/fakeBridge';
import { makeState } from '../../test/fixtures';
import { flush } from '../../test/flush';
import { SettingsView } from './SettingsView';

vi.mock('../../shared/bridge', () => import('../../test/fakeBridge'));

const app = (exe: string, label: string, running: boolean, audio = false): VoiceApp => ({
  exe,
  label,
  running,
  known: true,
  audio,
});

const APPS: VoiceApp[] = [
  app('Discord.exe', 'Discord', false),
  app('ts3client_win64.exe', 'TeamSpeak 3', true, true),
  app('mumble.exe', 'Mumble', true, false),
  app('Element.exe', 'Element', false),
];

const MICS: Microphone[] = [
  { id: 'alsa_input.usb-headset', name: 'Headset', default: false },
  { id: 'alsa_input.pci-builtin', name: 'Built-in Audio', default: true },
];

async function show(state: StateSnapshot = makeState()) {
  const view = render(<SettingsView live={state} />);
  await flush();
  return { user: userEvent.setup(), view };
}

function savedSettings(): Settings[] {
  return shell.calls('save_settings').map((args) => args.settings as Settings);
}

describe('Settings view', () => {
  beforeEach(() => {
    shell.reset();
    shell.on('voice_apps', APPS);
    shell.on('mics', MICS);
  });

  it('lists running apps and the chosen one, which stays marked after it closed', async () => {
    await show();
    const picks = [...document.querySelectorAll('.pick')].map((pick) => pick.textContent);
    expect(picks).toEqual([
      'DiscordNot running',
      'TeamSpeak 3Making sound',
      'MumbleRunning',
      'All desktop audioEverything your PC plays',
    ]);
    expect(screen.getByRole('button', { name: /Discord/ }).getAttribute('aria-pressed')).toBe('true');
  });

  it.each([
    ['an app', /TeamSpeak 3/, { app: 'ts3client_win64.exe' }],
    ['all desktop audio', /All desktop audio/, { app: '*desktop*' }],
    ['a buffer length', /^60s$/, { seconds: 60 }],
    ['the pop-up switch', /Pop-up/, { toast: false }],
    ['the sound switch', /Sound/, { sound: false }],
  ])('saves the whole record when %s is chosen', async (_, name, change) => {
    const state = makeState();
    const { user } = await show(state);
    const control = screen.queryByRole('checkbox', { name }) ?? screen.getByRole('button', { name });
    await user.click(control);
    expect(savedSettings()).toEqual([{ ...state.settings, ...change }]);
  });

  it('shows the live setting on a switch until the saved one comes back', async () => {
    const state = makeState();
    const { user, view } = await show(state);
    const popUp = screen.getByRole('checkbox', { name: 'Pop-up' }) as HTMLInputElement;
    await user.click(popUp);
    expect(popUp.checked).toBe(true);
    view.rerender(<SettingsView live={makeState({}, { toast: false })} />);
    expect(popUp.checked).toBe(false);
  });

  it('keeps both of two quick changes', async () => {
    const state = makeState();
    const { user } = await show(state);
    await user.click(screen.getByRole('checkbox', { name: 'Sound' }));
    await user.click(screen.getByRole('button', { name: '90s' }));
    expect(savedSettings().at(-1)).toEqual({ ...state.settings, sound: false, seconds: 90 });
  });

  it('starts from the live state again after a refused save', async () => {
    shell.fail('save_settings', 'invalid args `settings` for command `save_settings`');
    const state = makeState();
    const { user } = await show(state);
    await user.click(screen.getByRole('checkbox', { name: 'Sound' }));
    await flush();
    await user.click(screen.getByRole('button', { name: '90s' }));
    expect(savedSettings().at(-1)).toEqual({ ...state.settings, seconds: 90 });
  });

  it('picks a microphone, offering the system default with its name first', async () => {
    const state = makeState();
    const { user } = await show(state);
    const select = screen.getByRole('combobox', { name: 'Microphone' }) as HTMLSelectElement;
    expect([...select.options].map((option) => option.text)).toEqual([
      'System default (Built-in Audio)',
      'Headset',
      'Built-in Audio',
    ]);
    await user.selectOptions(select, 'alsa_input.usb-headset');
    expect(savedSettings()).toEqual([{ ...state.settings, mic: 'alsa_input.usb-headset' }]);
  });

  it('names the default plainly when no microphone is marked default', async () => {
    shell.on('mics', [{ id: 'a', name: 'Headset', default: false }]);
    await show();
    expect(screen.getByRole('option', { name: 'System default' })).toBeTruthy();
  });

  it('marks the buffer length in force and says how long it is', async () => {
    await show(makeState({ seconds: 60 }, { seconds: 60 }));
    const chips = within(screen.getByRole('group', { name: 'Buffer length' })).getAllByRole('button');
    expect(chips.map((chip) => chip.textContent)).toEqual(['10s', '15s', '30s', '60s', '90s', '120s']);
    expect(chips.filter((chip) => chip.getAttribute('aria-pressed') === 'true').map((chip) => chip.textContent)).toEqual(['60s']);
    expect(screen.getByText('QUOM always holds the last 60 seconds.')).toBeTruthy();
  });

  it('opens the clips folder in the file manager', async () => {
    const { user } = await show();
    await user.click(screen.getByRole('button', { name: 'Open' }));
    expect(shell.calls('reveal')).toEqual([{ path: '/home/sam/Music/QUOM' }]);
  });

  it('keeps looking for apps while the scan fails, and rescans on request', async () => {
    shell.fail('voice_apps', 'boom');
    const { user } = await show();
    expect(screen.getByText('Looking for apps…')).toBeTruthy();
    shell.on('voice_apps', APPS);
    await user.click(screen.getByRole('button', { name: 'Rescan' }));
    await flush();
    expect(screen.queryByText('Looking for apps…')).toBeNull();
    expect(shell.calls('voice_apps')).toHaveLength(2);
    expect(shell.calls('mics')).toHaveLength(2);
  });

  it('keeps the last microphone list when a rescan of microphones fails', async () => {
    const { user } = await show();
    shell.fail('mics', 'boom');
    await user.click(screen.getByRole('button', { name: 'Rescan' }));
    await flush();
    expect(screen.getByRole('option', { name: 'Headset' })).toBeTruthy();
  });
});
