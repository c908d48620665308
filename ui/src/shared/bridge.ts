// The only place that talks to the desktop shell: commands over the ipc:
// scheme, events through window.__quom_emit, window services and file URLs.
import { CommandError } from './errors';
import { words } from './platform';
import type { ArgsParam, CommandName, EventName, Events, RawCommands, ResultOf } from './protocol';

export { CommandError, errorText } from './errors';

const IPC_ROOT = 'ipc://localhost/';
const ASSET_ROOT = 'asset://localhost/';

// Noted once: the shell's document-start script has run before any module.
const inShell = typeof window !== 'undefined' && window.__QUOM_SHELL__ === true;

/** Whether the page runs inside the desktop shell (false in a plain browser). */
export function isInShell(): boolean {
  return inShell;
}

/** Whether the shell draws this page without a GPU, so the page keeps to a lighter profile. */
export function rendersInSoftware(): boolean {
  return typeof window !== 'undefined' && window.__QUOM_SOFTWARE_RENDERING__ === true;
}

/** JSON and text replies are parsed as JSON; any other type (a file's bytes) is handed over as they are. */
function isJsonReply(response: Response): boolean {
  const type = (response.headers.get('Content-Type') ?? '').toLowerCase();
  return type === '' || type.startsWith('application/json') || type.startsWith('text/');
}

async function post(name: string, body: BodyInit, headers: Record<string, string>): Promise<unknown> {
  const response = await fetch(IPC_ROOT + name, { method: 'POST', headers, body });
  if (response.status !== 200) throw new CommandError(await response.text());
  if (!isJsonReply(response)) return response.arrayBuffer();
  const text = await response.text();
  return text === '' ? null : JSON.parse(text);
}

/** Runs a command of the core; rejects with the core's error text. */
export function invoke<K extends CommandName>(name: K, ...args: ArgsParam<K>): Promise<ResultOf<K>> {
  return post(name, JSON.stringify(args[0] ?? {}), { 'Content-Type': 'application/json' }) as Promise<ResultOf<K>>;
}

/** The bytes of a raw command: a file as the encoder produced it. */
export type RawBody = Blob | ArrayBuffer | ArrayBufferView<ArrayBuffer>;

/** Runs a command whose body is raw bytes and whose arguments are headers. */
export function invokeRaw<K extends keyof RawCommands>(
  name: K,
  bytes: RawBody,
  headers: RawCommands[K]['headers'],
): Promise<RawCommands[K]['result']> {
  return post(name, bytes, { 'Content-Type': 'application/octet-stream', ...headers }) as Promise<
    RawCommands[K]['result']
  >;
}

/** Writes an exported file into the clip's exports folder; resolves to its path. */
export function saveExport(clipId: string, fileName: string, bytes: RawBody): Promise<string> {
  return invokeRaw('save_export', bytes, { 'x-clip': clipId, 'x-name': encodeURIComponent(fileName) });
}

/** MP3 frames of interleaved 16-bit stereo PCM at 48 kHz, from the native encoder. */
export function encodeMp3(pcm: RawBody, bitRate: 128 | 192): Promise<ArrayBuffer> {
  return invokeRaw('encode_mp3', pcm, { 'x-bitrate': String(bitRate) as '128' | '192' });
}

export type Unlisten = () => void;
type Handler = (payload: unknown) => void;

const handlers = new Map<string, Set<Handler>>();

function dispatch(name: string, payload: unknown): void {
  const set = handlers.get(name);
  if (!set) return;
  // Copy first: a handler may unsubscribe itself or others.
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`handler of "${name}" failed`, error);
    }
  }
}

if (typeof window !== 'undefined') window.__quom_emit = dispatch;

/** Subscribes to an event of the core. Outside the shell nothing ever arrives. */
export function listen<E extends EventName>(name: E, handler: (payload: Events[E]) => void): Promise<Unlisten> {
  if (!inShell) return Promise.resolve(() => {});
  let set = handlers.get(name);
  if (!set) {
    set = new Set();
    handlers.set(name, set);
  }
  const entry = handler as Handler;
  set.add(entry);
  return Promise.resolve(() => {
    handlers.get(name)?.delete(entry);
  });
}

function windowService(name: 'window.minimize' | 'window.toggle_maximize' | 'window.hide' | 'window.start_drag'): void {
  if (!inShell) return;
  invoke(name).catch(() => {});
}

export const windowMinimize = (): void => windowService('window.minimize');
export const windowToggleMaximize = (): void => windowService('window.toggle_maximize');
export const windowHide = (): void => windowService('window.hide');
export const windowStartDrag = (): void => windowService('window.start_drag');

/** The URL through which the web view may load a file of a clip folder. */
export function fileUrl(folder: string, fileName: string): string {
  return ASSET_ROOT + encodeURIComponent(folder + words.pathSeparator + fileName);
}
