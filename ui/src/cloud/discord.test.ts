import { describe, expect, it } from 'vitest';
import { DISCORD_POLL_MS, discordState, pollDiscordToken } from './discord';

/** A clock that moves only when slept on. */
function manualClock() {
  let now = 1_000_000;
  const sleeps: number[] = [];
  return {
    sleeps,
    now: () => now,
    sleep: async (ms: number) => {
      sleeps.push(ms);
      now += ms;
    },
  };
}

describe('the Discord sign-in', () => {
  it('draws 18 bytes and writes them as 36 lower-case hex digits', () => {
    const state = discordState((bytes) => {
      bytes.set([0, 1, 0x0f, 0x10, 0xab, 0xff, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0xc0]);
      return bytes;
    });
    expect(state).toBe('00010f10abff0708090a0b0c0d0e0f1011c0');
    expect(discordState()).toMatch(/^[0-9a-f]{36}$/);
  });

  it('polls every 1.5 s and stops at the token, counting failures as empty replies', async () => {
    const clock = manualClock();
    const replies: (Record<string, unknown> | Error)[] = [{}, new Error('offline'), {}, { token: 'tok' }];
    const asked: string[] = [];
    const token = await pollDiscordToken(
      'abc',
      async (state) => {
        asked.push(state);
        const reply = replies.shift()!;
        if (reply instanceof Error) throw reply;
        return reply;
      },
      clock,
    );
    expect(token).toBe('tok');
    expect(asked).toEqual(['abc', 'abc', 'abc', 'abc']);
    expect(clock.sleeps).toEqual([1500, 1500, 1500, 1500]);
  });

  it('gives up silently after 300 s', async () => {
    const clock = manualClock();
    let polls = 0;
    const token = await pollDiscordToken(
      'abc',
      async () => {
        polls += 1;
        return {};
      },
      clock,
    );
    expect(token).toBeNull();
    expect(polls).toBe(200);
    expect(clock.sleeps.length * DISCORD_POLL_MS).toBe(300_000);
  });
});
