// Stands in for the shell in component tests:
//   vi.mock('…/shared/bridge', () => import('…/test/fakeBridge'))
// Commands answer from `shell.on(...)`; events are sent with `shell.emit(...)`.
import { vi } from 'vitest';
import type * as Real from '../shared/bridge';
import { CommandError, errorText } from '../shared/errors';
import type { CommandName, EventName, Events } from '../shared/protocol';

export { CommandError, errorText };

type Answer = (args: Record<string, unknown>) => unknown;

const answers = new Map<string, Answer>();
const listeners = new Map<string, Set<(payload: unknown) => void>>();
const log: { name: string; args: Record<string, unknown> }[] = [];

export const shell = {
  inShell: true,
  /** What the page is told about how it is drawn. */
  software: false,
  /** Sets how a command answers: a value, or a function of its arguments (which may throw). */
  on(name: CommandName | 'save_export' | 'encode_mp3', answer: unknown): void {
    answers.set(name, typeof answer === 'function' ? (answer as Answer) : () => answer);
  },
  /** Makes a command fail with the core's text. */
  fail(name: CommandName, text: string): void {
    answers.set(name, () => {
      throw new CommandError(text);
    });
  },
  emit<E extends EventName>(name: E, payload: Events[E]): void {
    for (const listener of [...(listeners.get(name) ?? [])]) listener(payload);
  },
  /** The arguments of every call of a command, in order. */
  calls(name: string): Record<string, unknown>[] {
    return log.filter((entry) => entry.name === name).map((entry) => entry.args);
  },
  /** Every command called, in order. */
  names(): string[] {
    return log.map((entry) => entry.name);
  },
  listening(name: EventName): number {
    return listeners.get(name)?.size ?? 0;
  },
  reset(): void {
    answers.clear();
    listeners.clear();
    log.length = 0;
    shell.inShell = true;
    shell.software = false;
  },
};

async function respond(name: string, args: Record<string, unknown>): Promise<unknown> {
  log.push({ name, args });
  const answer = answers.get(name);
  return answer ? answer(args) : null;
}

export const isInShell: typeof Real.isInShell = () => shell.inShell;

export const rendersInSoftware: typeof Real.rendersInSoftware = () => shell.software;

export const invoke = ((name: string, args?: Record<string, unknown>) => respond(name, args ?? {})) as typeof Real.invoke;

export const invokeRaw = ((name: string, _bytes: Real.RawBody, headers: Record<string, string>) =>
  respond(name, { ...headers })) as typeof Real.invokeRaw;

export const saveExport: typeof Real.saveExport = (clipId, fileName, bytes) =>
  invokeRaw('save_export', bytes, { 'x-clip': clipId, 'x-name': encodeURIComponent(fileName) });

/** Answers with what `shell.on('encode_mp3', …)` gives, else three fake frame bytes. */
export const encodeMp3: typeof Real.encodeMp3 = async (pcm, bitRate) => {
  const answer = await invokeRaw('encode_mp3', pcm, { 'x-bitrate': String(bitRate) as '128' | '192' });
  return answer instanceof ArrayBuffer ? answer : new Uint8Array([0xff, 0xfb, 0x94]).buffer;
};

export const listen = ((name: string, handler: (payload: unknown) => void) => {
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  set.add(handler);
  return Promise.resolve(() => {
    listeners.get(name)?.delete(handler);
  });
}) as typeof Real.listen;

export const windowMinimize = vi.fn<typeof Real.windowMinimize>();
export const windowToggleMaximize = vi.fn<typeof Real.windowToggleMaximize>();
export const windowHide = vi.fn<typeof Real.windowHide>();
export const windowStartDrag = vi.fn<typeof Real.windowStartDrag>();

export const fileUrl: typeof Real.fileUrl = (folder, fileName) => `asset://localhost/${encodeURIComponent(`${folder}/${fileName}`)}`;

/** Fails to compile when the real bridge gains an export this stand-in lacks. */
export const sameShape = {
  CommandError,
  errorText,
  isInShell,
  rendersInSoftware,
  invoke,
  invokeRaw,
  saveExport,
  encodeMp3,
  listen,
  windowMinimize,
  windowToggleMaximize,
  windowHide,
  windowStartDrag,
  fileUrl,
} satisfies typeof Real;
