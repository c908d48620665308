import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { shell } from '../../test/fakeBridge';
import { deleteUpload, sharedTotal, type UploadRecord, uploadMeta } from './uploads';

vi.mock('../../shared/bridge', () => import('../../test/fakeBridge'));

const NOW = Date.UTC(2026, 11, 13, 12, 0, 0);

function upload(fields: Partial<UploadRecord>): UploadRecord {
  return { id: 'u1', title: 'Boss fight', url: 'http://s/u1', bytes: 76_800, plays: 3, duration_ms: 4_300, created_at: NOW - 300_000, ...fields };
}

describe('a shared row', () => {
  it.each<[string, Partial<UploadRecord>, string]>([
    ['a permanent link (null)', { expires_at: null }, '0:04 · 3 plays · 75 KB · 5 min ago · permanent'],
    ['a permanent link (absent)', {}, '0:04 · 3 plays · 75 KB · 5 min ago · permanent'],
    ['a link that ends', { expires_at: Date.UTC(2026, 11, 20, 12, 0, 0) }, '0:04 · 3 plays · 75 KB · 5 min ago · link ends 20 Dec'],
    ['a long, old upload', { duration_ms: 95_000, plays: 0, bytes: 2_411_724, created_at: NOW - 3 * 86_400_000 }, '1:35 · 0 plays · 2.3 MB · 3 days ago · permanent'],
  ])('describes %s', (_name, fields, meta) => {
    expect(uploadMeta(upload(fields), NOW)).toBe(meta);
  });
});

describe('the total at the head', () => {
  it('is the account usage until the list arrives, then the sum of the list', () => {
    expect(sharedTotal(null, 5_242_880)).toBe('5.0 MB');
    expect(sharedTotal([upload({ bytes: 1024 }), upload({ id: 'u2', bytes: 2048 })], 5_242_880)).toBe('3 KB');
    expect(sharedTotal([], 5_242_880)).toBe('0 B');
  });
});

describe('deleting an upload', () => {
  let sent: { url: string; method: string }[] = [];
  const answer = (status: number, text = '') =>
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      sent.push({ url, method: init.method ?? 'GET' });
      return new Response(text, { status });
    });

  beforeEach(() => {
    sent = [];
    shell.reset();
    shell.on('forget_link', []);
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each<[string, number, string, boolean]>([
    ['deleted now', 200, '{"ok":true}', true],
    ['already unknown to the Service', 404, '{"error":"not_found"}', true],
    ['refused', 403, '{"error":"forbidden"}', false],
    ['failing on the server', 500, '', false],
  ])('when %s, clears the link from the clips only if it is gone', async (_name, status, text, gone) => {
    answer(status, text);
    const done = deleteUpload({ id: 'u 1', url: 'https://s/u1' });
    if (gone) await expect(done).resolves.toBeUndefined();
    else await expect(done).rejects.toMatchObject({ status });
    expect(sent).toEqual([{ url: expect.stringMatching(/\/api\/uploads\/u%201$/), method: 'DELETE' }]);
    expect(shell.calls('forget_link')).toEqual(gone ? [{ url: 'https://s/u1' }] : []);
  });

  it('still counts as deleted when the core cannot clear the link', async () => {
    answer(200, '{}');
    shell.fail('forget_link', 'Permission denied');
    await expect(deleteUpload({ id: 'u1', url: 'https://s/u1' })).resolves.toBeUndefined();
  });

  it('does not touch the clips when the Service cannot be reached', async () => {
    vi.stubGlobal('fetch', async () => {
      throw new TypeError('Failed to fetch');
    });
    await expect(deleteUpload({ id: 'u1', url: 'https://s/u1' })).rejects.toThrow('Failed to fetch');
    expect(shell.calls('forget_link')).toEqual([]);
  });
});
