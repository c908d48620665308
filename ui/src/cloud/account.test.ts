import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { shell } from '../test/fakeBridge';
import { accountState, ME_KEY, refreshAccount, resetAccountForTests, signIn, signOut } from './account';
import { currentToken, setCurrentToken } from './service';

vi.mock('../shared/bridge', () => import('../test/fakeBridge'));

const ME = { user: { id: 'a1', name: 'Ada', email: 'ada@example.org', discord: false, avatar: '' }, usage: { storage_bytes: 2048, uploads: 1 } };

/** Answers by path; an Error is thrown as a transport failure. */
function stubService(answers: Record<string, [number, unknown] | Error>): string[] {
  const asked: string[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const path = new URL(url).pathname;
    asked.push(`${init.method} ${path}`);
    const answer = answers[path];
    if (answer === undefined || answer instanceof Error) throw answer ?? new TypeError('Load failed');
    return new Response(JSON.stringify(answer[1]), { status: answer[0] });
  });
  return asked;
}

beforeEach(() => {
  shell.reset();
  resetAccountForTests();
});

afterEach(() => vi.unstubAllGlobals());

describe('the account refresh', () => {
  it('makes no request without a token', async () => {
    const asked = stubService({});
    await refreshAccount();
    expect(accountState()).toEqual({ kind: 'signed_out' });
    expect(asked).toEqual([]);
  });

  it('signs in with the record and caches it', async () => {
    stubService({ '/api/me': [200, ME] });
    setCurrentToken('tok');
    await refreshAccount();
    expect(accountState()).toEqual({ kind: 'in', account: ME, offline: false });
    expect(JSON.parse(window.localStorage.getItem(ME_KEY)!)).toEqual(ME);
  });

  it('stays in, offline, on the cached record when the Service does not answer', async () => {
    stubService({ '/api/me': new TypeError('Load failed') });
    window.localStorage.setItem(ME_KEY, JSON.stringify(ME));
    setCurrentToken('tok');
    await refreshAccount();
    expect(accountState()).toEqual({ kind: 'in', account: ME, offline: true });
    expect(currentToken()).toBe('tok');
  });

  it('shows signed out without a cached record, but keeps the token for the next try', async () => {
    stubService({ '/api/me': [500, 'oops'] });
    setCurrentToken('tok');
    await refreshAccount();
    expect(accountState()).toEqual({ kind: 'signed_out' });
    expect(currentToken()).toBe('tok');
    expect(shell.names()).toEqual([]);
  });

  it('forgets the token when the Service says signed_out', async () => {
    stubService({ '/api/me': [401, { error: 'signed_out' }] });
    window.localStorage.setItem(ME_KEY, JSON.stringify(ME));
    setCurrentToken('tok');
    await refreshAccount();
    expect(accountState()).toEqual({ kind: 'signed_out' });
    expect(currentToken()).toBeNull();
    expect(shell.names()).toEqual(['forget_token']);
  });
});

describe('signing in and out', () => {
  it('keeps the token with the core, never in local storage, and signs out of everything', async () => {
    const asked = stubService({ '/api/me': [200, ME], '/api/auth/logout': new TypeError('Load failed') });
    await signIn('secret-token');
    expect(shell.calls('store_token')).toEqual([{ token: 'secret-token' }]);
    expect(accountState().kind).toBe('in');
    expect(JSON.stringify({ ...window.localStorage })).not.toContain('secret-token');

    await signOut();
    expect(asked).toEqual(['GET /api/me', 'POST /api/auth/logout']);
    expect(accountState()).toEqual({ kind: 'signed_out' });
    expect(currentToken()).toBeNull();
    expect(window.localStorage.getItem(ME_KEY)).toBeNull();
    expect(shell.names()).toEqual(['store_token', 'forget_token']);
  });
});
