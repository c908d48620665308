// The share page in a real browser: headless Chromium driven through chromedriver.
// Signs in with a mailed code, uploads an MP3 whose title holds markup, opens its link,
// plays it to the end and checks that exactly one play was counted.
//
//   node share_page_browser.mjs SERVICE_URL DATA_FOLDER MP3_FILE DURATION_MS
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';

const [service, dataFolder, mp3File, durationMs] = process.argv.slice(2);
const title = '<b>Loud</b> & "friends"';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, test, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

async function api(path, init = {}) {
  const reply = await fetch(service + path, init);
  const text = await reply.text();
  return { status: reply.status, body: text ? JSON.parse(text) : {} };
}

function mailedCode(email) {
  const folder = join(dataFolder, 'outbox');
  for (const name of readdirSync(folder).sort().reverse()) {
    const mail = readFileSync(join(folder, name), 'utf8');
    const code = /Subject: Your QUOM code: (\d{6})/.exec(mail);
    if (mail.includes(`To: ${email}\r\n`) && code) return code[1];
  }
  throw new Error(`no code mailed to ${email}`);
}

const email = 'listener@example.com';
assert.equal((await api('/api/auth/email', { method: 'POST', body: JSON.stringify({ email }) })).status, 200);
const verified = await api('/api/auth/verify', {
  method: 'POST',
  body: JSON.stringify({ email, code: mailedCode(email), device: 'QUOM for Linux' }),
});
assert.equal(verified.status, 200);
const auth = { Authorization: `Bearer ${verified.body.token}` };
const peaks = Array.from({ length: 120 }, (_, i) => (i * 7) % 101).join(',');
const uploaded = await api('/api/uploads', {
  method: 'POST',
  headers: { ...auth, 'Content-Type': 'audio/mpeg', 'X-Title': encodeURIComponent(title), 'X-Duration-Ms': durationMs, 'X-Peaks': peaks },
  body: readFileSync(mp3File),
});
assert.equal(uploaded.status, 200, JSON.stringify(uploaded.body));

const driverPort = 20000 + Math.floor(Math.random() * 20000);
const driver = spawn('chromedriver', [`--port=${driverPort}`], { stdio: 'ignore' });
const profile = mkdtempSync(join(tmpdir(), 'quom-chromium-'));
const webdriver = `http://127.0.0.1:${driverPort}`;
async function command(method, path, body) {
  const reply = await fetch(webdriver + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await reply.json();
  if (!reply.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
}

try {
  await until('chromedriver', () => fetch(`${webdriver}/status`).then((r) => r.ok, () => false), 20000);
  const session = await command('POST', '/session', {
    capabilities: {
      alwaysMatch: {
        browserName: 'chrome',
        'goog:chromeOptions': {
          binary: '/usr/bin/chromium',
          args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
            '--disable-component-update', '--disable-sync', '--no-first-run', `--user-data-dir=${profile}`,
            '--autoplay-policy=no-user-gesture-required'],
        },
      },
    },
  });
  const id = session.sessionId;
  const run = (script, args = []) => command('POST', `/session/${id}/execute/sync`, { script, args });
  try {
    await command('POST', `/session/${id}/url`, { url: uploaded.body.url });
    assert.equal(await run('return document.getElementById("title").textContent'), title);
    assert.equal(await run('return document.querySelector("h1 b")'), null);
    assert.equal(await run('return document.querySelectorAll("svg .bar").length'), 120);
    const started = await command('POST', `/session/${id}/execute/async`, {
      script: 'const done = arguments[0]; document.getElementById("player").play().then(() => done("playing"), (e) => done(String(e)));',
      args: [],
    });
    assert.equal(started, 'playing');
    await until('the end of the clip', () => run('return document.getElementById("player").ended'), 30000);
    assert.equal(await run('return document.getElementById("progress").getAttribute("width")'), '120');
    const plays = await until('the play to be counted', async () => {
      const list = await api('/api/uploads', { headers: auth });
      return list.body.items[0].plays || 0;
    }, 10000);
    assert.equal(plays, 1);
    console.log('share page: loaded, played to the end, one play counted, markup shown as text');
  } finally {
    await command('DELETE', `/session/${id}`).catch(() => {});
  }
} finally {
  driver.kill();
  rmSync(profile, { recursive: true, force: true });
}
