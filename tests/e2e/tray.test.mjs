// The tray icon as a StatusNotifierItem host drives it over D-Bus: a left
// click opens the main window, and each menu item does its job.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { clipFolders, getState, quitApp, sleep, startApp, viewableWindow, waitFor, waitUntilLive, x } from './harness.mjs';

// Menu ids on the bus, in menu order: open, clip, pause, separator, quit.
const ITEM = { open: 1, clip: 2, pause: 3, quit: 5 };

function gdbus(destination, objectPath, method, ...args) {
  return x('gdbus', 'call', '--session', '--dest', destination, '--object-path', objectPath, '--method', method, '--', ...args);
}

async function trayBusName(pid) {
  return waitFor(() => {
    const names = gdbus('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames');
    return names.match(new RegExp(`org\\.kde\\.StatusNotifierItem-${pid}-\\d+`))?.[0];
  }, { what: 'the tray item on the bus' });
}

const click = (name, id) => gdbus(name, '/MenuBar', 'com.canonical.dbusmenu.Event', String(id), 'clicked', '<0>', '0');

function pauseChecked(name) {
  const layout = gdbus(name, '/MenuBar', 'com.canonical.dbusmenu.GetLayout', '0', '-1', '[]');
  const item = layout.match(/\(3, \{[^}]*\}/)[0];
  return /'toggle-state': <1>/.test(item);
}

test('the tray', async (t) => {
  const settingsFile = path.join(process.env.XDG_CONFIG_HOME, 'com.tarnbridge.quom', 'settings.json');
  const settings = fs.existsSync(settingsFile) ? JSON.parse(fs.readFileSync(settingsFile, 'utf8')) : {};
  fs.mkdirSync(path.dirname(settingsFile), { recursive: true });
  fs.writeFileSync(settingsFile, JSON.stringify({ ...settings, capture: false }, null, 2));

  const app = startApp(['--hidden']);
  t.after(() => quitApp(app));
  await waitFor(getState, { what: 'the instance' });
  assert.equal(app.child.exitCode, null, `this launch is the running instance: ${app.stderr}`);
  const name = await trayBusName(app.child.pid);

  await t.test('started paused, the pause item is checked', async () => {
    assert.equal((await getState()).voice.status, 'off');
    assert.equal(pauseChecked(name), true);
  });

  await t.test('choosing "Pause capture" resumes, and again pauses', async () => {
    click(name, ITEM.pause);
    await waitUntilLive();
    assert.equal(pauseChecked(name), false);
    click(name, ITEM.pause);
    await waitFor(async () => (await getState()).settings.capture === false, { what: 'paused' });
    assert.equal(pauseChecked(name), true);
    click(name, ITEM.pause);
    await waitUntilLive();
  });

  await t.test('a left click and "Open QUOM" show the main window', async () => {
    assert.equal(viewableWindow('QUOM by Tarnbridge'), null);
    gdbus(name, '/StatusNotifierItem', 'org.kde.StatusNotifierItem.Activate', '0', '0');
    await waitFor(() => viewableWindow('QUOM by Tarnbridge'), { what: 'the main window' });
    click(name, ITEM.open);
    assert.ok(viewableWindow('QUOM by Tarnbridge'));
  });

  await t.test('"Clip now" saves the whole buffer', async () => {
    await sleep(1000);
    const before = clipFolders();
    click(name, ITEM.clip);
    await waitFor(() => clipFolders().some((folder) => !before.includes(folder)), { what: 'a new clip' });
  });

  await t.test('"Quit QUOM" ends the process with exit code 0', async () => {
    click(name, ITEM.quit);
    assert.equal(await app.exited, 0);
  });
});
