// The tray icon as a StatusNotifierItem host drives it over D-Bus: a left
// click opens the main window, and each menu item does its job.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  TRAY_ITEM as ITEM, clickTrayItem, clipFolders, clipsDir, gdbus, getState, hideWindows, quitApp, sleep, startApp,
  trayBusName, viewableWindow, waitFor, waitUntilLive,
} from './harness.mjs';


const click = clickTrayItem;

function pauseChecked(name) {
  const layout = gdbus(name, '/MenuBar', 'com.canonical.dbusmenu.GetLayout', '0', '-1', '[]');
  const item = layout.match(/\(3, \{[^}]*\}/)[0];
  return /'toggle-state': <1>/.test(item);
}

test('the tray', async (t) => {
  const settingsFile = path.join(process.env.XDG_CONFIG_HOME, 'com.tarnbridge.quom', 'settings.json');
  const original = fs.existsSync(settingsFile) ? fs.readFileSync(settingsFile, 'utf8') : null;
  const settings = original ? JSON.parse(original) : {};
  fs.mkdirSync(path.dirname(settingsFile), { recursive: true });
  // Paused, with the shortest buffer, so "Clip now" soon holds a full one.
  fs.writeFileSync(settingsFile, JSON.stringify({ ...settings, capture: false, seconds: 5 }, null, 2));

  const app = startApp(['--hidden']);
  // The next file starts from the settings this one found.
  t.after(async () => {
    await quitApp(app);
    if (original === null) fs.rmSync(settingsFile, { force: true });
    else fs.writeFileSync(settingsFile, original);
  });
  await waitFor(getState, { what: 'the instance' });
  assert.equal(app.child.exitCode, null, `this launch is the running instance: ${app.stderr}`);
  const name = await trayBusName(app.child.pid);
  let liveSince = performance.now();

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
    liveSince = performance.now();
  });

  await t.test('a left click and "Open QUOM" show the main window', async () => {
    assert.equal(viewableWindow('QUOM by Tarnbridge'), null);
    gdbus(name, '/StatusNotifierItem', 'org.kde.StatusNotifierItem.Activate', '0', '0');
    await waitFor(() => viewableWindow('QUOM by Tarnbridge'), { what: 'the main window' });
    await hideWindows('QUOM by Tarnbridge');
    click(name, ITEM.open);
    await waitFor(() => viewableWindow('QUOM by Tarnbridge'), { what: 'the main window again' });
  });

  await t.test('"Clip now" saves the whole buffer', async () => {
    // More than the five seconds the buffer holds, counted from the last resume.
    await sleep(Math.max(0, 5500 - (performance.now() - liveSince)));
    const before = clipFolders();
    click(name, ITEM.clip);
    const folder = await waitFor(() => clipFolders().find((entry) => !before.includes(entry)), { what: 'a new clip' });
    const file = path.join(clipsDir, folder, 'clip.json');
    await waitFor(() => fs.existsSync(file), { what: 'clip.json' });
    assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).seconds, 5);
  });

  await t.test('"Quit QUOM" ends the process with exit code 0', async () => {
    click(name, ITEM.quit);
    assert.equal(await app.exited, 0);
  });
});
