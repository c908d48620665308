// Every command of the core with its arguments and result, and every event
// with its payload. The bridge's signatures are derived from these maps.
import type {
  Clip,
  ClipPatch,
  LevelsPayload,
  Microphone,
  Settings,
  StateSnapshot,
  ToastPayload,
  UpdateOffer,
  UpdateProgress,
  VoiceApp,
} from './types';

type NoArgs = Record<string, never>;

/** Commands whose arguments travel as a JSON object in the request body. */
export interface JsonCommands {
  get_state: { args: NoArgs; result: StateSnapshot };
  save_settings: { args: { settings: Settings }; result: StateSnapshot };
  capture: { args: { on: boolean }; result: null };
  pause_hotkeys: { args: { paused: boolean }; result: null };
  watch_levels: { args: { per_second: 0 | 10 | 15 | 30 }; result: null };
  clip_now: { args: { seconds?: number | null }; result: Clip };
  list_clips: { args: NoArgs; result: Clip[] };
  update_clip: { args: { id: string; patch: ClipPatch }; result: Clip };
  delete_clip: { args: { id: string }; result: null };
  /** Clears a dead share link from every clip that holds it; the clips changed. */
  forget_link: { args: { url: string }; result: Clip[] };
  copy_file: { args: { path: string }; result: null };
  copy_text: { args: { text: string }; result: null };
  reveal: { args: { path: string }; result: null };
  name_clip: { args: { id?: string | null }; result: null };
  voice_apps: { args: NoArgs; result: VoiceApp[] };
  mics: { args: NoArgs; result: Microphone[] };
  open_url: { args: { url: string }; result: null };
  check_update: { args: NoArgs; result: UpdateOffer | null };
  install_update: { args: NoArgs; result: null };
  // The sign-in token for the QUOM Service, kept by the core in the desktop's secret store.
  get_token: { args: NoArgs; result: string | null };
  store_token: { args: { token: string }; result: null };
  forget_token: { args: NoArgs; result: null };
  // Services of the shell itself; they act on the window of the calling page.
  'window.minimize': { args: NoArgs; result: null };
  'window.toggle_maximize': { args: NoArgs; result: null };
  'window.hide': { args: NoArgs; result: null };
  'window.start_drag': { args: NoArgs; result: null };
  // The shell's Discord sign-in through the browser: the token, or null when it ended without one.
  'discord.sign_in': { args: NoArgs; result: string | null };
}

/** Commands whose body is raw bytes and whose arguments are request headers. */
export interface RawCommands {
  save_export: {
    /** `saveExport` percent-encodes `x-name`. */
    headers: { 'x-clip': string; 'x-name': string };
    /** The full path of the written file. */
    result: string;
  };
  encode_mp3: {
    headers: { 'x-bitrate': '128' | '192' };
    /** The MP3 file's bytes (`audio/mpeg`). */
    result: ArrayBuffer;
  };
}

export interface Events {
  changed: null;
  levels: LevelsPayload;
  clipped: ToastPayload;
  toast: ToastPayload;
  'name-clip': string | null;
  'update-progress': UpdateProgress;
  /** A word from the core for the Notice stack (a folder it could not show, a window it minimised). */
  notice: NoticePayload;
}

export interface NoticePayload {
  text: string;
  bold?: string;
  tone?: 'ok' | 'bad' | 'info';
}

export type CommandName = keyof JsonCommands;
export type ArgsOf<K extends CommandName> = JsonCommands[K]['args'];
export type ResultOf<K extends CommandName> = JsonCommands[K]['result'];
/** Arguments may be left out when every key of the command's object is optional. */
export type ArgsParam<K extends CommandName> = Record<never, never> extends ArgsOf<K> ? [args?: ArgsOf<K>] : [args: ArgsOf<K>];
export type EventName = keyof Events;
