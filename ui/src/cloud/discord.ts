// Signing in with Discord: a random state, the browser, and polling the Service
// until the sign-in of that state has finished or five minutes have passed.
import { invoke } from '../shared/bridge';
import { serviceBaseUrl, serviceRequest } from './service';

export const DISCORD_POLL_MS = 1500;
export const DISCORD_WAIT_MS = 300_000;

/** 18 random bytes as 36 lower-case hexadecimal digits. */
export function discordState(random: (bytes: Uint8Array) => Uint8Array = (bytes) => crypto.getRandomValues(bytes)): string {
  const bytes = random(new Uint8Array(18));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

export interface PollClock {
  now: () => number;
  sleep: (ms: number) => Promise<void>;
}

const realClock: PollClock = {
  now: () => Date.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

/**
 * Polls for the token of `state`, one request at a time, every 1.5 s until the
 * deadline. Resolves to the token, or null when the time ran out. A failed poll
 * counts as an empty reply.
 */
export async function pollDiscordToken(
  state: string,
  poll: (state: string) => Promise<Record<string, unknown>> = (each) =>
    serviceRequest(`/api/auth/poll/${each}`),
  clock: PollClock = realClock,
): Promise<string | null> {
  const deadline = clock.now() + DISCORD_WAIT_MS;
  while (clock.now() < deadline) {
    await clock.sleep(DISCORD_POLL_MS);
    const reply = await poll(state).catch(() => ({}) as Record<string, unknown>);
    if (typeof reply.token === 'string' && reply.token !== '') return reply.token;
  }
  return null;
}

/** Opens the Discord sign-in of a new state in the user's browser; resolves to its token or null. */
export async function discordSignIn(): Promise<string | null> {
  const state = discordState();
  await invoke('open_url', { url: `${serviceBaseUrl()}/api/auth/discord?state=${state}` }).catch(() => {});
  return pollDiscordToken(state);
}
