// The default global hotkeys, pressed on the X server as a user would.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  clipFolders, clipsDir, figure, getState, quitApp, sleep, startApp, waitFor, waitUntilLive, watchEvents, x,
} from './harness.mjs';

const press = (keys) => x('xdotool', 'key', keys);

async function nextClip(before) {
  const folder = await waitFor(() => clipFolders().find((name) => !before.includes(name)), { what: 'a new clip folder' });
  const file = path.join(clipsDir, folder, 'clip.json');
  await waitFor(() => fs.existsSync(file), { what: 'clip.json' });
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

test('F8, Control+F8 and Control+Shift+F8', async (t) => {
  const app = startApp();
  t.after(() => quitApp(app));
  const coldStart = await waitUntilLive(app.startedAt, 30000, app);
  figure('cold start (launch to both sources live, main window shown)', `${coldStart.toFixed(0)} ms`);
  // This X server is the test's own: every default shortcut must be grabbed.
  assert.deepEqual((await getState()).hotkey_errors, []);
  const watcher = watchEvents();
  t.after(() => watcher.stop());
  await watcher.connected();
  await sleep(11000);   // more than ten seconds recorded

  await t.test('F8 saves the whole buffer recorded so far', async () => {
    const before = clipFolders();
    press('F8');
    const clip = await nextClip(before);
    assert.ok(clip.seconds > 10, `got ${clip.seconds} s`);
  });

  await t.test('Control+F8 saves the last ten seconds', async () => {
    const before = clipFolders();
    press('ctrl+F8');
    const clip = await nextClip(before);
    assert.ok(Math.abs(clip.seconds - 10) < 0.01, `got ${clip.seconds} s`);
  });

  await t.test('Control+Shift+F8 pauses, and pressed again resumes', async () => {
    press('ctrl+shift+F8');
    await waitFor(async () => (await getState()).settings.capture === false, { what: 'capture paused' });
    const before = clipFolders();
    const from = watcher.events.length;
    press('F8');
    const refused = await watcher.next((event) => event.event === 'clipped', from, 'the answer to F8 while paused');
    assert.deepEqual(refused.payload, { kind: 'blocked', message: 'Capture is paused' });
    assert.deepEqual(clipFolders(), before, 'no clip while paused');
    press('ctrl+shift+F8');
    await waitFor(async () => (await getState()).settings.capture === true, { what: 'capture resumed' });
    await waitUntilLive();
  });
});
