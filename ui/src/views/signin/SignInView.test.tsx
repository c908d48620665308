import { fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { accountState, resetAccountForTests } from '../../cloud/account';
import sharedSheet from '../../shared/shared.css?raw';
import { shell } from '../../test/fakeBridge';
import { addStyleSheets } from '../../test/styles';
import { SignInView } from './SignInView';

vi.mock('../../shared/bridge', () => import('../../test/fakeBridge'));

const ME = { user: { name: 'Ada', email: 'ada@example.org' }, usage: { storage_bytes: 0 } };

/** The Service: a code of 123456 for every address; records each request's path and body. */
function stubService(discord = false): { path: string; body: unknown }[] {
  const sent: { path: string; body: unknown }[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const path = new URL(url).pathname;
    const body = typeof init.body === 'string' ? JSON.parse(init.body) : undefined;
    sent.push({ path, body });
    const reply = (status: number, json: unknown) => new Response(JSON.stringify(json), { status });
    if (path === '/api/config') return reply(200, { discord });
    if (path === '/api/auth/email') return reply(200, {});
    if (path === '/api/auth/verify') {
      return (body as { code: string }).code === '123456' ? reply(200, { token: 'tok' }) : reply(400, { error: 'wrong_code' });
    }
    if (path === '/api/me') return reply(200, ME);
    return reply(404, { error: 'not_found' });
  });
  return sent;
}

async function toCodeStep() {
  fireEvent.input(screen.getByLabelText('Email'), { target: { value: 'ada@example.org' } });
  fireEvent.click(screen.getByRole('button', { name: 'Send me a code' }));
  await screen.findByText('Enter your code');
  return screen.getByRole('textbox', { name: 'Six-digit code' });
}

beforeEach(() => {
  shell.reset();
  resetAccountForTests();
});

afterEach(() => vi.unstubAllGlobals());

describe('the Sign-in view', () => {
  it('verifies at the sixth digit, with the device name, and signs in', async () => {
    const sent = stubService();
    render(<SignInView />);
    const boxes = await toCodeStep();
    fireEvent.input(boxes, { target: { value: '12345' } });
    expect(sent.map((each) => each.path)).not.toContain('/api/auth/verify');
    fireEvent.input(boxes, { target: { value: '123456' } });
    await waitFor(() => expect(accountState().kind).toBe('in'));
    expect(sent.find((each) => each.path === '/api/auth/verify')?.body).toEqual({
      email: 'ada@example.org',
      code: '123456',
      device: 'QUOM for Linux',
    });
    expect(shell.calls('store_token')).toEqual([{ token: 'tok' }]);
  });

  it('empties and marks the boxes after a wrong code, and keeps the address for another try', async () => {
    stubService();
    render(<SignInView />);
    const boxes = await toCodeStep();
    fireEvent.input(boxes, { target: { value: '654321' } });
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', "That code isn't right.");
    expect((boxes as HTMLInputElement).value).toBe('');
    expect(document.querySelector('.code-boxes.bad')).not.toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Use another email' }));
    expect(screen.getByText('Welcome')).toBeTruthy();
    expect((screen.getByLabelText('Email') as HTMLInputElement).value).toBe('ada@example.org');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('signs in with the token of the Discord sign-in the shell runs, and waits for it meanwhile', async () => {
    const sent = stubService(true);
    let finish: (token: string | null) => void = () => {};
    shell.on('discord.sign_in', () => new Promise<string | null>((resolve) => (finish = resolve)));
    render(<SignInView />);
    fireEvent.click(await screen.findByRole('button', { name: 'Continue with Discord' }));
    const waiting = (await screen.findByRole('button', { name: 'Finish in your browser' })) as HTMLButtonElement;
    expect(waiting.disabled).toBe(true);
    expect(shell.calls('discord.sign_in')).toEqual([{}]);
    // Nothing of the sign-in goes through the page's own requests.
    expect(sent.map((each) => each.path)).toEqual(['/api/config']);

    finish('discord-tok');
    await waitFor(() => expect(accountState().kind).toBe('in'));
    expect(shell.calls('store_token')).toEqual([{ token: 'discord-tok' }]);
  });

  it('goes back to the Discord button when the sign-in ends without a token', async () => {
    stubService(true);
    let finish: (token: string | null) => void = () => {};
    shell.on('discord.sign_in', () => new Promise<string | null>((resolve) => (finish = resolve)));
    render(<SignInView />);
    fireEvent.click(await screen.findByRole('button', { name: 'Continue with Discord' }));
    await screen.findByRole('button', { name: 'Finish in your browser' });
    finish(null);
    await screen.findByRole('button', { name: 'Continue with Discord' });
    expect(accountState().kind).not.toBe('in');
    expect(shell.calls('store_token')).toEqual([]);
  });

  it('says the Service cannot be reached, and offers no Discord without the Service', async () => {
    vi.stubGlobal('fetch', async () => {
      throw new TypeError('Load failed');
    });
    render(<SignInView />);
    fireEvent.input(screen.getByLabelText('Email'), { target: { value: 'ada@example.org' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send me a code' }));
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', "Can't reach the QUOM server.");
    expect(screen.queryByText('Continue with Discord')).toBeNull();
  });

  it('checks the address itself: its own words in its own error block, nothing sent, no bubble of the web view', async () => {
    const sent = stubService();
    render(<SignInView />);
    await waitFor(() => expect(sent.map((each) => each.path)).toEqual(['/api/config']));
    const field = screen.getByLabelText('Email') as HTMLInputElement;
    expect(field.form?.noValidate).toBe(true);
    for (const address of ['ada', 'ada@', 'ada@example', '@example.org', 'ada lovelace@example.org', 'ada@example.']) {
      fireEvent.input(field, { target: { value: address } });
      fireEvent.click(screen.getByRole('button', { name: 'Send me a code' }));
      expect((await screen.findByRole('alert')).textContent).toBe("That doesn't look like an email address.");
      expect(field.getAttribute('aria-invalid')).toBe('true');
    }
    expect(sent.map((each) => each.path)).toEqual(['/api/config']);
    expect(screen.getByText('Welcome')).toBeTruthy();

    // Typing again clears the complaint; a real address is sent.
    fireEvent.input(field, { target: { value: 'ada@example.org' } });
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Send me a code' }));
    await screen.findByText('Enter your code');
    expect(sent.find((each) => each.path === '/api/auth/email')?.body).toEqual({ email: 'ada@example.org' });
  });

  it('makes a button that cannot be pressed look so', () => {
    addStyleSheets(sharedSheet);
    stubService();
    render(<SignInView />);
    const send = screen.getByRole('button', { name: 'Send me a code' }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    // An opacity the sheets do not set reads as the empty text: fully opaque.
    const opacity = () => Number(getComputedStyle(send).opacity || '1');
    expect(opacity()).toBeLessThan(0.6);
    fireEvent.input(screen.getByLabelText('Email'), { target: { value: 'ada@example.org' } });
    expect(send.disabled).toBe(false);
    expect(opacity()).toBe(1);
  });
});
