import { beforeEach, describe, expect, it, vi } from 'vitest';
import { shell } from '../test/fakeBridge';
import { discordSignIn } from './discord';

vi.mock('../shared/bridge', () => import('../test/fakeBridge'));

beforeEach(() => shell.reset());

describe('the Discord sign-in', () => {
  it('asks the shell once and resolves to the token it answers with', async () => {
    shell.on('discord.sign_in', 'tok');
    expect(await discordSignIn()).toBe('tok');
    expect(shell.names()).toEqual(['discord.sign_in']);
  });

  it.each([
    ['ended without a token', null],
    ['an empty token', ''],
    ['no text', 7],
  ])('resolves to null for %s', async (_, answer) => {
    shell.on('discord.sign_in', answer);
    expect(await discordSignIn()).toBeNull();
  });

  it('resolves to null when the shell cannot start it', async () => {
    shell.fail('discord.sign_in', "Couldn't listen for the sign-in: no port");
    expect(await discordSignIn()).toBeNull();
  });
});
