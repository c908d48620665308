// Signing in with Discord: the shell runs the whole sign-in through the user's browser
// (a loopback port of its own, a one-time grant sent back to it, and a verifier that
// never leaves the shell) and answers with the Service token, or null when the sign-in
// ended without one (after five minutes, or when the Service refused it).
import { invoke } from '../shared/bridge';

/** Runs a Discord sign-in in the user's browser; resolves to its token or null. */
export async function discordSignIn(): Promise<string | null> {
  const token = await invoke('discord.sign_in').catch(() => null);
  return typeof token === 'string' && token !== '' ? token : null;
}
