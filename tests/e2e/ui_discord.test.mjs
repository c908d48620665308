// Discord sign-in in the real program against the real Service: Discord itself is a
// stand-in on a loopback port that knows one code and one user, and the test plays the
// browser the program opens: it follows the Service's redirects as a browser would, and
// so brings the one-time grant back to the program's loopback port. Someone else opening
// the same start address gets nothing.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startCloud } from './cloud_support.mjs';
import { invoke, waitFor } from './harness.mjs';

const GOOD_CODE = 'good-code';

// Discord's token and user endpoints, for one code and one user.
async function startFakeDiscord(t) {
  const server = http.createServer((req, res) => {
    const reply = (status, body) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      if (req.method === 'POST' && req.url === '/api/oauth2/token') {
        const form = new URLSearchParams(body);
        if (form.get('code') !== GOOD_CODE) return reply(400, { error: 'invalid_grant' });
        return reply(200, { access_token: 'access-1', token_type: 'Bearer', expires_in: 600, scope: 'identify email' });
      }
      if (req.method === 'GET' && req.url === '/api/users/@me') {
        if (req.headers.authorization !== 'Bearer access-1') return reply(401, { message: '401: Unauthorized' });
        return reply(200, { id: '80351110224678912', username: 'nelly', global_name: 'Nelly', avatar: null });
      }
      return reply(404, { message: 'not found' });
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  return `http://127.0.0.1:${server.address().port}`;
}

// A browser's GET that does not follow redirects: the status, where it points, the body.
async function visit(url) {
  const reply = await fetch(url, { redirect: 'manual' });
  return { status: reply.status, location: reply.headers.get('location'), body: await reply.text() };
}

test('signing in with Discord ends in the program that started it', async (t) => {
  const discord = await startFakeDiscord(t);
  const { service, opened, ui } = await startCloud(t, 'discord', ['--discord-client-id', 'client-1',
    '--discord-client-secret', 'secret-1', '--discord-base-url', discord]);

  await ui.openTab('You');
  await ui.click(await ui.button('Continue with Discord'));
  await ui.button('Finish in your browser');
  const start = await waitFor(() => opened().find((url) => url.startsWith(`${service.url}/api/auth/discord?`)),
    { what: 'the browser given the start address' });
  const query = new URL(start).searchParams;
  assert.match(query.get('state') ?? '', /^[0-9a-f]{36}$/, start);
  assert.match(query.get('challenge') ?? '', /^[A-Za-z0-9_-]{43}$/, start);
  const port = Number(query.get('port'));
  assert.ok(port >= 1024 && port <= 65535, `port ${port}`);

  // Someone else opening the same address is sent to Discord like anybody, and no poll
  // hands out anything any more.
  assert.equal((await visit(start)).status, 302);
  assert.equal((await visit(`${service.url}/api/auth/poll/${query.get('state')}`)).status, 404);

  // The browser: to Discord, consent, back to the Service, and on to the program.
  const toDiscord = await visit(start);
  assert.equal(toDiscord.status, 302);
  assert.ok(toDiscord.location.startsWith(`${discord}/oauth2/authorize?`), toDiscord.location);
  const back = await visit(`${service.url}/api/auth/discord/callback?code=${GOOD_CODE}&state=${query.get('state')}`);
  assert.equal(back.status, 302);
  assert.match(back.location, new RegExp(`^http://127\\.0\\.0\\.1:${port}/\\?grant=[A-Za-z0-9_-]{43}&state=${query.get('state')}$`));
  // A wrong state at the program's port is refused and changes nothing.
  const wrongState = back.location.replace(/state=[0-9a-f]+$/, `state=${'0'.repeat(36)}`);
  assert.equal((await visit(wrongState)).status, 400);
  const page = await visit(back.location);
  assert.equal(page.status, 200);
  assert.match(page.body, /You are signed in to QUOM\./);

  await ui.one(() => ui.css('.account-view'), 'the Account view');
  await waitFor(async () => (await ui.execute("return document.querySelector('.account-line')?.textContent"))
    === 'Signed in with Discord', { what: 'the Discord account line' });
  const token = await invoke('get_token');
  assert.equal(typeof token, 'string');
  const me = await service.api('/api/me', { token });
  assert.equal(me.status, 200);
  assert.equal(me.body.user.name, 'Nelly');
  // The grant was good once.
  const grant = new URL(back.location).searchParams.get('grant');
  const again = await service.api('/api/auth/discord/exchange', { method: 'POST', body: { grant, verifier: 'x'.repeat(43) } });
  assert.equal(again.status, 400);
  assert.equal(again.body.error, 'invalid_grant');
});
