// Global shortcuts on a Wayland session: through the desktop portal (a fake one on this
// test's bus), and a clear message for every hotkey where there is no portal.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  clipFolders, clipsDir, configDir, getState, invoke, quitApp, startApp, waitFor, waitUntilLive, x,
} from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
// Our windows still open on the X server (XWayland's place here); only the shortcuts change.
const wayland = { env: { WAYLAND_DISPLAY: 'wayland-quom-test' } };
const fallback = '; bind `quom clip` in your desktop\'s keyboard settings';

// The fake portal, with every call it got as parsed JSON lines.
async function startPortal(t) {
  const child = spawn('/usr/bin/python3', [path.join(here, '..', 'support', 'fake_portal.py')], { stdio: ['ignore', 'pipe', 'pipe'] });
  const portal = { calls: [], stderr: '', ready: false };
  let pending = '';
  child.stdout.on('data', (data) => {
    pending += data;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) {
      if (line === 'ready') portal.ready = true;
      else if (line) portal.calls.push(JSON.parse(line));
    }
  });
  child.stderr.on('data', (data) => (portal.stderr += data));
  t.after(() => child.kill());
  await waitFor(() => {
    if (child.exitCode !== null) throw new Error(`the fake portal ended: ${portal.stderr}`);
    return portal.ready;
  }, { what: 'the fake portal on the bus' });
  return portal;
}

// `value` in GVariant text: "'F8'", "uint32 2".
function portalCall(method, value) {
  x('gdbus', 'call', '--session', '--dest', 'org.freedesktop.portal.Desktop',
    '--object-path', '/org/freedesktop/portal/desktop',
    '--method', `com.tarnbridge.quom.FakePortal.${method}`, value);
}

// The next BindShortcuts after call number `from`, its shortcuts as { id: [description, trigger] }.
async function nextBind(portal, from) {
  const call = await waitFor(() => portal.calls.slice(from).find((c) => c.call === 'BindShortcuts'),
    { what: 'a BindShortcuts call' });
  return Object.fromEntries(call.shortcuts.map(([id, props]) => [id, [props.description, props.preferred_trigger]]));
}

async function saveHotkeys(hotkeys) {
  const { settings } = await getState();
  await invoke('save_settings', JSON.stringify({ settings: { ...settings, hotkeys } }));
}

test('without a portal, every hotkey says it cannot be listened for and names quom clip', async (t) => {
  const app = startApp(['--hidden'], wayland);
  t.after(() => quitApp(app));
  const errors = await waitFor(async () => {
    if (app.child.exitCode !== null) throw new Error(`quom ended early: ${app.stderr}`);
    const state = await getState();
    return state && state.hotkey_errors.length > 0 && state.hotkey_errors;
  }, { what: 'hotkey messages' });
  const reason = ' can\'t be listened for: this desktop has no global shortcuts portal';
  assert.deepEqual(errors, [`F8${reason}${fallback}`, `Control+F8${reason}${fallback}`,
    `Control+Shift+F8${reason}${fallback}`]);
});

test('through the desktop portal', async (t) => {
  const portal = await startPortal(t);
  // The next file starts from the settings this one found, hotkeys included.
  const settingsFile = path.join(configDir, 'settings.json');
  const original = fs.existsSync(settingsFile) ? fs.readFileSync(settingsFile, 'utf8') : null;
  const app = startApp(['--hidden'], wayland);
  t.after(async () => {
    await quitApp(app);
    if (original === null) fs.rmSync(settingsFile, { force: true });
    else fs.writeFileSync(settingsFile, original);
  });

  await t.test('the default hotkeys are bound with their descriptions and keys as triggers', async () => {
    assert.deepEqual(await nextBind(portal, 0), {
      F8: ['Clip the whole buffer', 'F8'],
      'Control+F8': ['Clip the last 10 seconds', 'CTRL+F8'],
      'Control+Shift+F8': ['Pause or resume capture', 'CTRL+SHIFT+F8'],
    });
  });

  await t.test('a press the portal reports saves a clip', async () => {
    await waitUntilLive(performance.now(), 30000, app);
    const before = clipFolders();
    portalCall('Press', "'F8'");
    const folder = await waitFor(() => clipFolders().find((name) => !before.includes(name)),
      { what: 'a new clip folder' });
    await waitFor(() => fs.existsSync(path.join(clipsDir, folder, 'clip.json')), { what: 'clip.json' });
  });

  await t.test('changed hotkeys close the session and bind the new keys', async () => {
    const from = portal.calls.length;
    await saveHotkeys([{ keys: 'Alt+Shift+KeyK', action: 'clip', seconds: 20 }, { keys: 'F9', action: 'name', seconds: 0 }]);
    assert.deepEqual(await nextBind(portal, from), {
      'Alt+Shift+KeyK': ['Clip the last 20 seconds', 'ALT+SHIFT+k'],
      F9: ['Name the last clip', 'F9'],
    });
    const closed = portal.calls.slice(from).find((c) => c.call === 'Close');
    assert.equal(closed?.session, portal.calls.slice(0, from).filter((c) => c.call === 'CreateSession').at(-1).session);
  });

  const refusals = [
    [2, 'the desktop refused it', 'F10'],
    [1, 'the desktop\'s shortcut dialog was cancelled', 'Control+F11'],
  ];
  for (const [code, reason, keys] of refusals) {
    await t.test(`a bind answered with ${code} gives each hotkey its message`, async () => {
      portalCall('SetBindResponse', `uint32 ${code}`);
      const from = portal.calls.length;
      await saveHotkeys([{ keys, action: 'clip', seconds: 0 }, { keys: 'Super+Digit3', action: 'toggle', seconds: 0 }]);
      await nextBind(portal, from);
      const errors = await waitFor(async () => {
        const state = await getState();
        return state.hotkey_errors.length === 2 && state.hotkey_errors;
      }, { what: 'the refusal messages' });
      assert.deepEqual(errors, [`${keys} can't be listened for: ${reason}${fallback}`,
        `Super+Digit3 can't be listened for: ${reason}${fallback}`]);
    });
  }
});
