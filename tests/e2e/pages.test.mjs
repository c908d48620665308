// The pages inside the shell, driven through WebKitWebDriver: the bridge, the schemes,
// the events and the pop-up's sound.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  binary, clipsDir, figure, run, sleep, startTrayHost, startWebDriver, viewableWindow, waitFor, waitForNoInstance,
  waitUntilLive,
} from './harness.mjs';
import { WebDriver } from './webdriver.mjs';

// Runs fetch in the page; resolves to [status, text] or ['error', message].
const FETCH = `const [url, init, done] = arguments;
  fetch(url, init).then(async (r) => done([r.status, await r.text()])).catch((e) => done(['error', String(e)]));`;

const assetUrl = (file) => `asset://localhost/${encodeURIComponent(file)}`;
const json = (body) => ({ method: 'POST', headers: { 'Content-Type': 'application/json' }, body });

test('the pages', async (t) => {
  // A desktop with a tray, where "window.hide" hides.
  await startTrayHost(t);
  const { driverProcess, url } = await startWebDriver();
  const driver = new WebDriver(url);

  const launched = performance.now();
  // Quitting WebDriver closes the views, which ends the application; then the driver goes.
  t.after(async () => {
    await driver.quit();
    await waitForNoInstance().finally(() => driverProcess.kill());
  });
  await driver.start(binary, ['--automation']);
  figure('WebDriver ready to drive the pages', `${(performance.now() - launched).toFixed(0)} ms`);
  await driver.setScriptTimeout(15000);
  await waitUntilLive();
  const main = await driver.currentWindow();
  const toast = (await driver.windowHandles()).find((handle) => handle !== main);
  assert.ok(toast, 'the pop-up page is a second browsing context');

  const inPage = (url, init = {}) => driver.executeAsync(FETCH, url, init);

  await t.test('both pages know they run inside the shell', async () => {
    assert.deepEqual(await driver.execute('return [window.__QUOM_SHELL__, location.href]'),
      [true, 'quom://localhost/index.html']);
    await driver.switchTo(toast);
    assert.deepEqual(await driver.execute('return [window.__QUOM_SHELL__, location.href]'),
      [true, 'quom://localhost/toast.html']);
    await driver.switchTo(main);
  });

  await t.test('a command reaches the core and its error text comes back as it stands', async () => {
    const state = await inPage('ipc://localhost/get_state', json('{}'));
    assert.equal(state[0], 200);
    assert.equal(JSON.parse(state[1]).voice.status, 'live');

    assert.deepEqual(await inPage('ipc://localhost/capture', json('{"on":"false"}')),
      [400, 'invalid args `on` for command `capture`: expected a boolean']);
    assert.deepEqual(await inPage('ipc://localhost/no_such_command', json('{}')),
      [404, 'command `no_such_command` not found']);

    assert.deepEqual(await inPage('ipc://localhost/capture', json('{"on":false}')), [200, 'null']);
    assert.deepEqual(await inPage('ipc://localhost/clip_now', json('{}')), [400, 'Capture is paused']);
    assert.deepEqual(await inPage('ipc://localhost/capture', json('{"on":true}')), [200, 'null']);
    await waitUntilLive();
  });

  await t.test('a task command answers from the worker: clip_now saves a clip', async () => {
    await sleep(2500);
    const [status, text] = await inPage('ipc://localhost/clip_now', json('{"seconds":2}'));
    assert.equal(status, 200, text);
    const clip = JSON.parse(text);
    assert.ok(fs.existsSync(path.join(clip.dir, 'clip.json')));
    assert.ok(Math.abs(clip.seconds - 2) < 0.01);
  });

  await t.test('raw bytes with header arguments: save_export', async () => {
    const id = fs.readdirSync(clipsDir).filter((name) => /^c\d+$/.test(name)).sort().at(-1);
    const [status, text] = await inPage('ipc://localhost/save_export', {
      method: 'POST',
      headers: { 'Content-Type': 'application/octet-stream', 'x-clip': id, 'x-name': encodeURIComponent('Über clip.wav') },
      body: 'RIFF0000',
    });
    assert.equal(status, 200, text);
    assert.equal(JSON.parse(text), path.join(clipsDir, id, 'exports', 'Über clip.wav'));
    assert.equal(fs.readFileSync(JSON.parse(text), 'utf8'), 'RIFF0000');
  });

  await t.test('asset: serves files inside the clips folder and nothing else', async () => {
    const music = path.dirname(clipsDir);
    t.after(() => {
      fs.rmSync(path.join(clipsDir, 'c42'), { recursive: true, force: true });
      fs.rmSync(path.join(clipsDir, 'escape.txt'), { force: true });
      fs.rmSync(path.join(music, 'secret.txt'), { force: true });
    });
    fs.mkdirSync(path.join(clipsDir, 'c42'), { recursive: true });
    fs.writeFileSync(path.join(clipsDir, 'c42', 'voice.wav'), 'inside the clips folder');
    fs.writeFileSync(path.join(music, 'secret.txt'), 'outside');
    fs.rmSync(path.join(clipsDir, 'escape.txt'), { force: true });
    fs.symlinkSync(path.join(music, 'secret.txt'), path.join(clipsDir, 'escape.txt'));

    assert.deepEqual(await inPage(assetUrl(path.join(clipsDir, 'c42', 'voice.wav'))), [200, 'inside the clips folder']);
    // A path left unencoded works too.
    assert.deepEqual(await inPage(`asset://localhost${clipsDir}/c42/voice.wav`), [200, 'inside the clips folder']);
    // A byte range, as audio elements ask.
    assert.deepEqual(await inPage(assetUrl(path.join(clipsDir, 'c42', 'voice.wav')), { headers: { Range: 'bytes=7-9' } }),
      [206, 'the']);

    const refused = [
      assetUrl(path.join(music, 'secret.txt')),
      assetUrl(`${clipsDir}/../secret.txt`),
      `asset://localhost/${encodeURIComponent(clipsDir)}%2F%2E%2E%2Fsecret.txt`,
      `asset://localhost${clipsDir}/%2E%2E/secret.txt`,
      assetUrl(path.join(clipsDir, 'escape.txt')),
      assetUrl('/etc/passwd'),
    ];
    for (const url of refused) assert.deepEqual(await inPage(url), [403, 'forbidden'], url);
  });

  await t.test('the content security policy lets the pages reach only the shell and the Service', async () => {
    const [outcome] = await inPage('https://example.com/');
    assert.equal(outcome, 'error');
    const violation = await driver.executeAsync(`const done = arguments[0];
      document.addEventListener('securitypolicyviolation', (e) => done(e.violatedDirective), { once: true });
      fetch('https://example.com/').catch(() => {});`);
    assert.equal(violation, 'connect-src');
  });

  await t.test('the views never leave the bundle', async () => {
    const stayed = await driver.executeAsync(`const done = arguments[0];
      location.href = 'file:///etc/passwd';
      setTimeout(() => done(location.href), 1500);`);
    assert.equal(stayed, 'quom://localhost/index.html');
  });

  await t.test('levels reach only the main page; clipped reaches both', async () => {
    const count = `window.__seen = {};
      const deliver = window.__quom_emit;
      window.__quom_emit = (name, payload) => { window.__seen[name] = (window.__seen[name] || 0) + 1; deliver(name, payload); };
      return true;`;
    await driver.execute(count);
    await driver.switchTo(toast);
    await driver.execute(count);
    const clipped = await run(['clip', '1']);
    assert.equal(clipped.code, 0, clipped.stderr);
    // The pop-up has heard the clip, and the main page thirty readings, before anything is judged.
    const toastSeen = await waitFor(async () => {
      const seen = await driver.execute('return window.__seen');
      return seen.clipped >= 1 && seen.toast >= 1 && seen;
    }, { what: 'the pop-up to hear the clip' });
    await driver.switchTo(main);
    const mainSeen = await waitFor(async () => {
      const seen = await driver.execute('return window.__seen');
      return seen.clipped >= 1 && (seen.levels ?? 0) >= 30 && seen;
    }, { what: 'the main page to hear the clip and levels' });
    await driver.switchTo(toast);
    assert.equal((await driver.execute('return window.__seen')).levels ?? 0, 0, 'the pop-up never hears levels');
    assert.ok(toastSeen.toast >= 1 && mainSeen.clipped >= 1);
  });

  await t.test('sound starts in the pop-up without a user gesture', async () => {
    await driver.switchTo(toast);
    try {
      const audio = await driver.executeAsync(`const done = arguments[0];
        const context = new AudioContext();
        const never = setTimeout(() => done('resume() never settled: ' + context.state), 5000);
        context.resume().then(() => { clearTimeout(never); done(context.state); context.close(); });`);
      assert.equal(audio, 'running');
    } finally {
      await driver.switchTo(main);
    }
  });

  await t.test('window services act on the window of the page that asks', async () => {
    assert.ok(viewableWindow('QUOM by Tarnbridge'), 'the main window is shown for WebDriver');
    assert.deepEqual(await inPage('ipc://localhost/window.hide', { method: 'POST' }), [200, 'null']);
    await waitFor(() => viewableWindow('QUOM by Tarnbridge') === null, { what: 'the main window to hide' });
    assert.equal((await run(['show'])).code, 0);
    await waitFor(() => viewableWindow('QUOM by Tarnbridge'), { what: 'the main window to come back' });
  });
});
