// Bringing the main window forward under a real window manager (openbox, which keeps
// windows from taking the focus without a recent timestamp): a second launch, `quom
// show`, the name command, the tray's "Open QUOM" and a press on the pop-up's card must
// leave the main window mapped, on top and focused, even while another window had the
// focus or the main window was hidden.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  TRAY_ITEM, clickTrayItem, hideWindows, quitApp, run, startApp, startWindowManager, trayBusName, viewableWindow, waitFor,
  waitUntilLive, windowsTitled, x,
} from './harness.mjs';

const MAIN = 'QUOM by Tarnbridge';
const OTHER = 'another window';
const TOAST = 'QUOM';

// The window that has the focus, as the window manager says.
function activeWindow() {
  try {
    return x('xdotool', 'getactivewindow').trim();
  } catch {
    return '';
  }
}

// The top-level windows, bottom first, as the window manager stacks them.
function stackingOrder() {
  const line = x('xprop', '-root', '_NET_CLIENT_LIST_STACKING');
  return (line.match(/0x[0-9a-f]+/g) ?? []).map((id) => String(Number.parseInt(id, 16)));
}

test('the main window comes forward under a window manager', async (t) => {
  await startWindowManager(t);

  const app = startApp();
  t.after(() => quitApp(app));
  await waitUntilLive(performance.now(), 30000, app);
  const main = await waitFor(() => windowsTitled(MAIN)[0], { what: 'the main window' });

  const other = spawn('xmessage', ['-title', OTHER, '-geometry', '600x400+0+0', 'another window'], { stdio: 'ignore' });
  t.after(() => other.kill());
  const otherId = await waitFor(() => windowsTitled(OTHER)[0], { what: 'the other window' });

  // Gives the focus to the other window, on top, as a user's click would.
  const focusOther = async () => {
    x('xdotool', 'windowactivate', '--sync', otherId);
    await waitFor(() => activeWindow() === otherId, { what: 'the other window to have the focus' });
  };
  const expectForward = async (what) => {
    await waitFor(() => activeWindow() === main, { what: `the main window to have the focus after ${what}` });
    const order = stackingOrder();
    assert.ok(order.indexOf(main) > order.indexOf(otherId), `the main window is above the other after ${what}`);
    assert.match(x('xwininfo', '-id', main), /Map State: IsViewable/);
  };

  await t.test('a second launch, with its startup id', async () => {
    await focusOther();
    const second = await run([], { env: { DESKTOP_STARTUP_ID: `quom-test-${process.pid}_TIME${Date.now() % 2 ** 31}` } });
    assert.equal(second.code, 0, second.stderr);
    await expectForward('a second launch');
  });

  await t.test('quom show', async () => {
    await focusOther();
    assert.equal((await run(['show'])).code, 0);
    await expectForward('quom show');
  });

  await t.test('quom name (the name hotkey)', async () => {
    await focusOther();
    assert.equal((await run(['name'])).code, 0);
    await expectForward('quom name');
  });

  await t.test('the tray\'s "Open QUOM"', async () => {
    const tray = await trayBusName(app.child.pid);
    await focusOther();
    clickTrayItem(tray, TRAY_ITEM.open);
    await expectForward('"Open QUOM"');
    await hideWindows(MAIN);
    await focusOther();
    clickTrayItem(tray, TRAY_ITEM.open);
    await expectForward('"Open QUOM" while the window was hidden');
  });

  await t.test('a press on the pop-up\'s card', async () => {
    await focusOther();
    const clip = await run(['clip']);
    assert.equal(clip.code, 0, clip.stderr);
    const card = await waitFor(() => viewableWindow(TOAST), { what: 'the pop-up' });
    assert.equal(activeWindow(), otherId, 'the pop-up leaves the focus where it was');
    x('xdotool', 'mousemove', '--sync', String(card.x + Math.round(card.width / 2)),
      String(card.y + Math.round(card.height / 2)), 'click', '1');
    await expectForward('a press on the pop-up\'s card');
  });
});
