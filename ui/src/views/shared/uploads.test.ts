import { describe, expect, it } from 'vitest';
import { sharedTotal, type UploadRecord, uploadMeta } from './uploads';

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
