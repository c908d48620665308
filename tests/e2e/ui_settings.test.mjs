// The Settings and Shortcuts views in the real shell: a buffer length chip and a
// recorded shortcut reach settings.json, and the new shortcut clips from the X server.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { clipFolders, getState, run, sleep, waitFor, x } from './harness.mjs';
import { KEY, nextClip, readSettings, startUi } from './ui_support.mjs';

// The key caps and the recording text of every hotkey row.
const ROWS = `return [...document.querySelectorAll('.hotkey-row')].map((row) => ({
  action: row.querySelector('select.hotkey-action').selectedOptions[0].textContent,
  keys: [...row.querySelectorAll('.keys-button kbd')].map((cap) => cap.textContent).join(' '),
  button: row.querySelector('.keys-button').textContent,
  duplicate: row.querySelector('.pill-bad') !== null,
}));`;

test('the Settings and Shortcuts views', async (t) => {
  const ui = await startUi(t);
  const started = performance.now();
  const original = await ui.keepSettings();
  const lastRowRecords = () => waitFor(async () => (await ui.execute(ROWS)).at(-1)?.button === 'Press keys… (Esc to cancel)',
    { what: 'the last row recording' });

  await t.test('a buffer length chip changes "seconds" in settings.json', async () => {
    await ui.openTab('Settings');
    const chips = await ui.execute(`return [...document.querySelectorAll('[role="group"][aria-label="Buffer length"] button')]
      .map((chip) => [chip.textContent, chip.getAttribute('aria-pressed')])`);
    assert.deepEqual(chips.map(([text]) => text), ['10s', '15s', '30s', '60s', '90s', '120s']);
    assert.deepEqual(chips.filter(([, pressed]) => pressed === 'true').map(([text]) => text), [`${original.seconds}s`]);

    const seconds = original.seconds === 60 ? 90 : 60;
    await ui.click(await ui.button(`${seconds}s`));
    await waitFor(() => readSettings().seconds === seconds, { what: `"seconds": ${seconds} in settings.json` });
    await waitFor(async () => (await getState()).seconds === seconds, { what: 'the buffer to change' });
    await waitFor(async () => (await ui.attribute(await ui.button(`${seconds}s`), 'aria-pressed')) === 'true',
      { what: 'the chip to be marked' });
    assert.equal(await ui.attribute(await ui.button(`${original.seconds}s`), 'aria-pressed'), 'false');
    assert.ok((await ui.execute('return document.querySelector(".settings-view").textContent'))
      .includes(`QUOM always holds the last ${seconds} seconds.`));
    assert.deepEqual(readSettings(), { ...original, seconds }, 'nothing else changed');

    await ui.openTab('Live');
    assert.equal(await ui.execute('return document.querySelector(".mast-title .gold").textContent'), `${seconds}s`);
  });

  await t.test('"Add shortcut" then Escape leaves a row "Not set"', async () => {
    await ui.openTab('Shortcuts');
    const before = readSettings().hotkeys.length;
    await ui.click(await ui.button('Add shortcut'));
    await lastRowRecords();
    await ui.chord(KEY.Escape);
    await waitFor(async () => (await ui.execute(ROWS)).at(-1)?.button === 'Not set', { what: '"Not set"' });
    await waitFor(() => readSettings().hotkeys.length === before + 1, { what: 'the row saved' });
    assert.deepEqual(readSettings().hotkeys.at(-1), { keys: '', action: 'clip', seconds: 5 });
    assert.equal((await ui.execute(ROWS)).at(-1).action, 'Clip the last 5 seconds');

    const removes = await ui.css('.hotkey-row button[aria-label="Remove"]');
    await ui.click(removes.at(-1));
    await waitFor(() => readSettings().hotkeys.length === before, { what: 'the row removed' });
    assert.deepEqual(readSettings().hotkeys, original.hotkeys);
  });

  await t.test('a recorded shortcut is saved, and pressing it on the X server makes a clip', async () => {
    await ui.click(await ui.button('Add shortcut'));
    await lastRowRecords();
    await ui.chord(KEY.Control, KEY.Shift, KEY.F9);
    await waitFor(() => readSettings().hotkeys.at(-1)?.keys === 'Control+Shift+F9', { what: 'the shortcut in settings.json' });
    assert.deepEqual(readSettings().hotkeys, [...original.hotkeys, { keys: 'Control+Shift+F9', action: 'clip', seconds: 5 }]);
    await waitFor(async () => (await ui.execute(ROWS)).at(-1)?.keys === 'Ctrl Shift F9', { what: 'the key caps' });
    const state = await waitFor(async () => {
      const now = await getState();
      return now.settings.hotkeys.some((hotkey) => hotkey.keys === 'Control+Shift+F9') && now;
    }, { what: 'the core to take the shortcut' });
    // This X server is the test's own: the new shortcut must be grabbed.
    assert.deepEqual(state.hotkey_errors, []);
    // More than the five seconds the shortcut keeps.
    await sleep(Math.max(0, 6000 - (performance.now() - started)));
    const before = clipFolders();
    x('xdotool', 'key', 'ctrl+shift+F9');
    const clip = await nextClip(before);
    assert.ok(Math.abs(clip.seconds - 5) < 0.01, `a five-second clip, got ${clip.seconds} s`);
  });

  await t.test('while a row records, a key the core listens for goes to the row instead', async () => {
    await ui.click((await ui.css('.hotkey-row .keys-button')).at(-1));
    await lastRowRecords();
    const before = clipFolders();
    x('xdotool', 'key', 'F8');
    await waitFor(() => readSettings().hotkeys.at(-1)?.keys === 'F8', { what: 'F8 recorded' });
    // A clip asked for now is the only one: F8 started none before it.
    const asked = await run(['clip', '1']);
    assert.equal(asked.code, 0, asked.stderr);
    assert.deepEqual(clipFolders().filter((name) => !before.includes(name)), [path.basename(asked.stdout.trim())],
      'F8 made no clip while recording');
    const rows = await waitFor(async () => {
      const now = await ui.execute(ROWS);
      return now.at(-1).keys === 'F8' && now;
    }, { what: 'the row to show F8' });
    const bound = readSettings().hotkeys.map((hotkey) => hotkey.keys);
    assert.ok(bound.filter((keys) => keys === 'F8').length >= 2);
    assert.deepEqual(rows.map((row) => row.duplicate), bound.map((keys) => keys === 'F8'),
      'every row bound to F8 says "Duplicate"');
  });
});
