// Who is signed in to the QUOM Service: the account state of the main window, its
// refreshes, signing in and out. The token itself is held in memory here and kept
// between runs by the core (the desktop's secret store), never in local storage.
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../shared/bridge';
import { currentToken, ServiceError, serviceRequest, setCurrentToken } from './service';

export interface AccountUser {
  id?: string;
  name: string;
  email?: string | null;
  discord?: boolean;
  avatar?: string | null;
}

/** The reply of GET /api/me. */
export interface AccountRecord {
  user: AccountUser;
  usage: { storage_bytes: number; uploads?: number };
}

export type AccountState =
  | { kind: 'loading' }
  | { kind: 'signed_out' }
  | { kind: 'in'; account: AccountRecord; offline: boolean };

/** Where the last good account record is kept, as JSON text. */
export const ME_KEY = 'quom.me';
export const REFRESH_MS = 60_000;

const SIGNED_OUT: AccountState = { kind: 'signed_out' };

let state: AccountState = { kind: 'loading' };
const listeners = new Set<(next: AccountState) => void>();

function setState(next: AccountState): void {
  state = next;
  for (const listener of [...listeners]) listener(next);
}

export function accountState(): AccountState {
  return state;
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function cachedRecord(): AccountRecord | null {
  const text = storage()?.getItem(ME_KEY);
  if (!text) return null;
  try {
    const parsed = JSON.parse(text) as AccountRecord;
    return parsed && typeof parsed === 'object' && parsed.user ? parsed : null;
  } catch {
    return null;
  }
}

/** Forgets the token here and in the core's store. */
async function dropToken(): Promise<void> {
  setCurrentToken(null);
  await invoke('forget_token').catch(() => {});
}

/**
 * Asks the Service who is signed in. No token: signed out without a request.
 * `signed_out` from the Service forgets the token; any other failure keeps the
 * user in with the cached record, marked offline (signed out when none is cached).
 */
export async function refreshAccount(): Promise<void> {
  const token = currentToken();
  if (token === null) {
    setState(SIGNED_OUT);
    return;
  }
  try {
    const record = await serviceRequest<AccountRecord>('/api/me');
    storage()?.setItem(ME_KEY, JSON.stringify(record));
    setState({ kind: 'in', account: record, offline: false });
  } catch (error) {
    if (error instanceof ServiceError && error.code === 'signed_out') {
      // A sign-in that happened meanwhile keeps its new token.
      if (currentToken() === token) await dropToken();
      if (currentToken() === null) setState(SIGNED_OUT);
      return;
    }
    const cached = cachedRecord();
    setState(cached ? { kind: 'in', account: cached, offline: true } : SIGNED_OUT);
  }
}

/** Keeps the new token (in memory, and in the core's store), then refreshes. */
export async function signIn(token: string): Promise<void> {
  setCurrentToken(token);
  await invoke('store_token', { token }).catch(() => {});
  await refreshAccount();
}

/** Ends the sign-in on the Service (its failure is ignored), then forgets everything here. */
export async function signOut(): Promise<void> {
  await serviceRequest('/api/auth/logout', { method: 'POST' }).catch(() => {});
  await dropToken();
  storage()?.removeItem(ME_KEY);
  setState(SIGNED_OUT);
}

let started = false;

/**
 * Reads the kept token and refreshes; then refreshes every minute and whenever
 * the window gains focus. Runs once per page.
 */
export function startAccount(): void {
  if (started) return;
  started = true;
  void (async () => {
    const kept = await invoke('get_token').catch(() => null);
    if (currentToken() === null && typeof kept === 'string' && kept !== '') setCurrentToken(kept);
    await refreshAccount();
  })();
  setInterval(() => void refreshAccount(), REFRESH_MS);
  window.addEventListener('focus', () => void refreshAccount());
}

/** The account state, kept current. */
export function useAccount(): AccountState {
  const [current, setCurrent] = useState(state);
  useEffect(() => {
    listeners.add(setCurrent);
    setCurrent(state);
    return () => {
      listeners.delete(setCurrent);
    };
  }, []);
  return current;
}

/** For tests: back to the state of a fresh page. */
export function resetAccountForTests(): void {
  state = { kind: 'loading' };
  listeners.clear();
  setCurrentToken(null);
}
