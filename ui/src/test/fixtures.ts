import type { Clip, Hotkey, Settings, StateSnapshot } from '../shared/types';

export const DEFAULT_HOTKEYS: Hotkey[] = [
  { keys: 'F8', action: 'clip', seconds: 0 },
  { keys: 'Control+F8', action: 'clip', seconds: 10 },
  { keys: 'Control+Shift+F8', action: 'toggle', seconds: 0 },
];

export function makeSettings(change: Partial<Settings> = {}): Settings {
  return {
    app: 'Discord.exe',
    mic: '',
    seconds: 30,
    capture: true,
    folder: '/home/sam/Music/QUOM',
    hotkeys: DEFAULT_HOTKEYS.map((hotkey) => ({ ...hotkey })),
    sound: true,
    toast: true,
    ...change,
  };
}

export function makeState(change: Partial<StateSnapshot> = {}, settings: Partial<Settings> = {}): StateSnapshot {
  return {
    settings: makeSettings(settings),
    seconds: 30,
    voice: { status: 'live', detail: 'Discord' },
    mic: { status: 'live', detail: 'Headset Microphone' },
    hotkey_errors: [],
    ...change,
  };
}

let nextTime = Date.UTC(2026, 11, 5, 14, 3);

export function makeClip(change: Partial<Clip> = {}): Clip {
  nextTime -= 60_000;
  const created = change.created_at ?? nextTime;
  return {
    id: `c${created}`,
    title: '',
    created_at: created,
    seconds: 30,
    app: 'Discord',
    peaks_voice: [10, 40, 80, 20],
    peaks_mic: [5, 15, 30, 10],
    starred: false,
    url: null,
    dir: `/home/sam/Music/QUOM/c${created}`,
    ...change,
  };
}
