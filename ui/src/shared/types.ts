// Records that cross the bridge, with the core's own field names.

export type HotkeyAction = 'clip' | 'toggle' | 'name';

export interface Hotkey {
  keys: string;
  /** "clip", "toggle" or "name"; the core treats any other text as "clip". */
  action: string;
  /** For "clip": how many of the last seconds to keep, 0 for the whole buffer. */
  seconds: number;
}

export interface Settings {
  app: string;
  mic: string;
  seconds: number;
  capture: boolean;
  folder: string;
  hotkeys: Hotkey[];
  sound: boolean;
  toast: boolean;
}

export type SourceStatus = 'live' | 'waiting' | 'off';

export interface SourceState {
  status: string;
  detail: string;
}

export interface StateSnapshot {
  settings: Settings;
  /** The buffer length in force: the setting, but at least 5. */
  seconds: number;
  voice: SourceState;
  mic: SourceState;
  hotkey_errors: string[];
}

export interface Clip {
  id: string;
  title: string;
  /** Milliseconds since 1970. */
  created_at: number;
  /** Null when the core could not write a finite number. */
  seconds: number | null;
  app: string;
  peaks_voice: number[];
  peaks_mic: number[];
  starred: boolean;
  url?: string | null;
  dir: string;
}

export interface ClipPatch {
  title?: string;
  starred?: boolean;
  url?: string;
}

export interface VoiceApp {
  exe: string;
  label: string;
  running: boolean;
  known: boolean;
  audio: boolean;
}

export interface Microphone {
  id: string;
  name: string;
  default: boolean;
}

export type ToastKind = 'clip' | 'blocked' | 'paused' | 'resumed';

export interface ToastPayload {
  /** One of ToastKind; kept open because the page must survive unknown kinds. */
  kind: string;
  clip?: Clip;
  message?: string;
  sound?: boolean;
}

export interface UpdateOffer {
  version: string;
  notes: string | null;
  critical?: boolean;
}

export interface UpdateProgress {
  got: number;
  total: number | null;
}

/** Voice level then mic level, 0 … 1; null when the core saw no finite value. */
export type LevelsPayload = [number | null, number | null];

/** The special `app` value that records all desktop audio. */
export const DESKTOP_APP = '*desktop*';
