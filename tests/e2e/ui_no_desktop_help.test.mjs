// On a desktop that cannot help: this sandbox has no file manager and no tray (no
// StatusNotifierWatcher on its bus), only a window manager (openbox). Showing a folder
// tells the user where it is instead, and "Close to tray" minimises the main window,
// saying so the first time only.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clipsDir, gdbus, run, startWindowManager, waitFor, windowsTitled, x } from './harness.mjs';
import { readSettings, startUi } from './ui_support.mjs';

const MAIN = 'QUOM by Tarnbridge';
const NO_TRAY = 'This desktop has no tray, so QUOM was minimised instead. It keeps listening.';
const NOTICES = "return [...document.querySelectorAll('.notice-text')].map((node) => node.textContent)";

// The ICCCM state the window manager gives the main window: Normal, Iconic or Withdrawn (hidden).
function mainWindowState() {
  const [id] = windowsTitled(MAIN);
  if (!id) return 'Withdrawn';
  const state = x('xprop', '-id', id, 'WM_STATE');
  return /window state: (\w+)/.exec(state)?.[1] ?? 'Withdrawn';
}

test('when the desktop cannot help', async (t) => {
  await startWindowManager(t);
  const hasOwner = (name) => gdbus('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner',
    name).includes('true');
  assert.equal(hasOwner('org.kde.StatusNotifierWatcher'), false, 'no tray on this bus');
  assert.equal(hasOwner('org.freedesktop.FileManager1'), false, 'no file manager on this bus');

  const ui = await startUi(t);
  const original = await ui.keepSettings();
  const notices = () => ui.execute(NOTICES);

  await t.test('"Open" beside the clips folder, with no file manager, gives a notice with its path', async () => {
    await ui.openTab('Settings');
    await ui.click(await ui.button('Open'));
    await waitFor(async () => (await notices()).includes(`No file manager answered. It's in ${clipsDir}`),
      { what: 'the notice with the folder' });
  });

  await t.test('"Close to tray" with no tray minimises the window and says so, once', async () => {
    assert.equal(original.told_no_tray, undefined, 'not told before');
    await waitFor(() => mainWindowState() === 'Normal', { what: 'the main window shown' });
    await ui.click(await ui.button('Close to tray'));
    await waitFor(() => mainWindowState() === 'Iconic', { what: 'the main window minimised' });
    await waitFor(async () => (await notices()).includes(NO_TRAY), { what: 'the notice' });
    await waitFor(() => readSettings().told_no_tray === true, { what: 'told_no_tray in settings.json' });

    // Once the notice has gone, a second close minimises again and says nothing.
    await waitFor(async () => !(await notices()).includes(NO_TRAY), { timeoutMs: 10000, what: 'the notice to leave' });
    assert.equal((await run(['show'])).code, 0);
    await waitFor(() => mainWindowState() === 'Normal', { what: 'the main window back' });
    await ui.click(await ui.button('Close to tray'));
    await waitFor(() => mainWindowState() === 'Iconic', { what: 'the main window minimised again' });
    // The window comes back through the same main loop that would have sent a second
    // notice before it.
    assert.equal((await run(['show'])).code, 0);
    await waitFor(() => mainWindowState() === 'Normal', { what: 'the main window back again' });
    assert.ok(!(await notices()).includes(NO_TRAY), 'said only once');
  });
});
