import { describe, expect, it } from 'vitest';
import { looksLikeEmail } from './email';

describe('looksLikeEmail', () => {
  it.each(['ada@example.org', 'a.b+quom@mail.example.co.uk', "o'neil@example.ie", 'x@y.zz'])('takes %s', (address) => {
    expect(looksLikeEmail(address)).toBe(true);
  });

  it.each(['', 'ada', 'ada@', '@example.org', 'ada@example', 'ada@example.', 'ada@.org', 'ada@@example.org', 'a b@example.org', 'ada@exa mple.org'])(
    'refuses %j',
    (text) => {
      expect(looksLikeEmail(text)).toBe(false);
    },
  );
});
