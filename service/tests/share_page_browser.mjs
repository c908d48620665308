// The share page in a real browser: headless Chromium driven through chromedriver.
// Signs in with a mailed code, uploads an MP3 whose title holds markup, opens its link,
// loads its link picture and fonts, seeks by a click on the waveform, plays from the
// keyboard to the end, checks that exactly one play was counted and that the browser
// logged no error, then does the same by touch on a phone-sized screen.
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
        'goog:loggingPrefs': { browser: 'ALL' },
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
  const runAsync = (script, args = []) => command('POST', `/session/${id}/execute/async`, { script, args });
  const element = (css) => command('POST', `/session/${id}/element`, { using: 'css selector', value: css });
  const actions = (list) => command('POST', `/session/${id}/actions`, { actions: list });
  // A press at the middle of an element, by mouse or by finger.
  const pressMiddle = async (css, pointerType) => {
    const target = await element(css);
    await actions([{ type: 'pointer', id: pointerType, parameters: { pointerType }, actions: [
      { type: 'pointerMove', origin: target, x: 0, y: 0 },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 },
    ] }]);
    await command('DELETE', `/session/${id}/actions`);
  };
  const press = async (key) => {
    await actions([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }]);
  };
  const audio = (field) => run(`return document.getElementById("player").${field}`);
  const played = async () => Number(await run('return document.getElementById("progress").getAttribute("width")'));
  const duration = Number(durationMs) / 1000;
  const errors = async () => (await command('POST', `/session/${id}/se/log`, { type: 'browser' }))
    .filter((entry) => entry.level === 'SEVERE' || entry.level === 'WARNING');
  try {
    await command('POST', `/session/${id}/url`, { url: uploaded.body.url });
    assert.equal(await run('return document.getElementById("title").textContent'), title);
    assert.equal(await run('return document.querySelector("h1 b")'), null);
    assert.equal(await run('return document.querySelectorAll("#wave .bars rect").length'), 120);

    // The picture chat apps unfurl the link with, from the page's own tags.
    const picture = await runAsync(`const done = arguments[0]; const image = new Image();
      image.onload = () => done([image.naturalWidth, image.naturalHeight]); image.onerror = () => done('failed');
      image.src = document.querySelector('meta[property="og:image"]').content;`);
    assert.deepEqual(picture, [1200, 630]);
    assert.equal(await run('return document.querySelector(\'meta[name="twitter:image"]\').content'),
      `${uploaded.body.url}.png`);
    // The program's type faces, served by the Service.
    const faces = await runAsync(`const done = arguments[0]; Promise.all([
        document.fonts.load('700 40px "Barlow Condensed"'), document.fonts.load('500 13px "IBM Plex Mono"')])
      .then((found) => done(found.map((list) => list.length)), (e) => done(String(e)));`);
    assert.deepEqual(faces, [1, 1]);
    assert.match(await run('return getComputedStyle(document.getElementById("title")).fontFamily'), /^"Barlow Condensed"/);

    await until('the clip to load', () => run('return document.getElementById("player").readyState >= 1'), 10000);
    // A click at the waveform's middle seeks to half the clip; the gold shows it.
    await pressMiddle('#wave', 'mouse');
    await until('the seek', async () => Math.abs((await audio('currentTime')) - duration / 2) < duration * 0.05, 5000);
    assert.ok(Math.abs((await played()) - 60) < 6, `played ${await played()} of 120`);
    assert.equal(await audio('paused'), true);
    // Space plays from there to the end, and the gold fills the waveform.
    await press(' ');
    await until('playing', async () => !(await audio('paused')), 5000);
    assert.equal(await run('return document.getElementById("play").getAttribute("aria-label")'), 'Pause');
    await until('the end of the clip', () => audio('ended'), 30000);
    assert.equal(await played(), 120);
    assert.equal(await run('return document.getElementById("now").textContent'),
      await run('return document.getElementById("length").textContent'));
    // An arrow key seeks back.
    await press('\uE012'); // ArrowLeft
    await until('the seek back', async () => (await audio('currentTime')) < duration, 5000);
    const plays = await until('the play to be counted', async () => {
      const list = await api('/api/uploads', { headers: auth });
      return list.body.items[0].plays || 0;
    }, 10000);
    assert.equal(plays, 1);
    assert.deepEqual(await errors(), []);
    console.log('share page: picture and fonts loaded, a click seeks to the middle, Space plays to the end, one play counted, no console errors');

    // A phone held upright: nothing spills sideways, the player is large enough to press,
    // and a tap on the waveform's middle seeks there.
    await command('POST', `/session/${id}/window/rect`, { width: 390, height: 844 });
    await command('POST', `/session/${id}/url`, { url: uploaded.body.url });
    const layout = await run(`const box = (id) => document.getElementById(id).getBoundingClientRect();
      return { inner: innerWidth, scroll: document.documentElement.scrollWidth, wave: box('wave').width,
               play: box('play').width, playRight: box('play').right };`);
    assert.ok(layout.inner <= 420, `the window is ${layout.inner} px wide`);
    assert.ok(layout.scroll <= layout.inner, JSON.stringify(layout));
    assert.ok(layout.wave >= layout.inner * 0.75, JSON.stringify(layout));
    assert.ok(layout.play >= 56 && layout.playRight <= layout.inner, JSON.stringify(layout));
    await until('the clip to load', () => run('return document.getElementById("player").readyState >= 1'), 10000);
    await pressMiddle('#wave', 'touch');
    await until('the seek by touch', async () => Math.abs((await audio('currentTime')) - duration / 2) < duration * 0.05, 5000);
    assert.deepEqual(await errors(), []);
    console.log('share page on a phone-sized screen: fits, a tap seeks to the middle, no console errors');
  } finally {
    await command('DELETE', `/session/${id}`).catch(() => {});
  }
} finally {
  driver.kill();
  rmSync(profile, { recursive: true, force: true });
}
