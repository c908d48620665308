import { describe, expect, it } from 'vitest';
import { SEEN_VERSION_KEY, takeVersionNotice } from './versionNotice';

function memoryStorage(initial: string | null) {
  const values = new Map<string, string>();
  if (initial !== null) values.set(SEEN_VERSION_KEY, initial);
  return {
    values,
    getItem: (key: string) => values.get(key) ?? null,
    setItem: (key: string, value: string) => void values.set(key, value),
  };
}

describe('version notice', () => {
  it.each([
    [null, false],
    ['0.2.0', true],
    ['0.1.0', true],
    ['0.2.1', false],
  ])('with %j stored, tells the user: %s, and stores the current version', (stored, expected) => {
    const storage = memoryStorage(stored);
    expect(takeVersionNotice(storage, '0.2.1')).toBe(expected);
    expect(storage.values.get(SEEN_VERSION_KEY)).toBe('0.2.1');
  });

  it('tells only once', () => {
    const storage = memoryStorage('0.2.0');
    expect(takeVersionNotice(storage, '0.2.1')).toBe(true);
    expect(takeVersionNotice(storage, '0.2.1')).toBe(false);
  });

  it('stays quiet when storage refuses', () => {
    const refusing = {
      getItem: () => {
        throw new Error('SecurityError');
      },
      setItem: () => {},
    };
    expect(takeVersionNotice(refusing, '0.2.1')).toBe(false);
    expect(takeVersionNotice(null, '0.2.1')).toBe(false);
  });
});
