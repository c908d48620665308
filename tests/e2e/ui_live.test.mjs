// The Live view in the real shell: the recording badge, the moving levels, the clip
// button with its notice and the Name dialog, and what the view costs while shown.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { clipFolders, figure, invoke, run, sleep, startTrayHost, waitFor } from './harness.mjs';
import { duration, nextClip, readClip, ref, startUi, xpathText } from './ui_support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

// Every notice on screen: its plain text, its bold part and its action.
const NOTICES = `return [...document.querySelectorAll('.notice')].map((notice) => ({
  text: notice.querySelector('.notice-text').textContent,
  bold: notice.querySelector('.notice-text strong')?.textContent ?? null,
  action: notice.querySelector('.notice-action')?.textContent ?? null,
}));`;

// A fingerprint of what a canvas shows now.
const CANVAS_PRINTS = `return [...document.querySelectorAll(arguments[0])].map((canvas) => {
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let print = 0;
  for (let i = 0; i < data.length; i += 1) print = (print * 31 + data[i]) % 2147483647;
  return print;
});`;

test('the Live view', async (t) => {
  // A desktop with a tray, where "Close to tray" hides the window.
  await startTrayHost(t);
  const ui = await startUi(t);

  await t.test('the title bar says "Recording buffer" and the header names the voice app', async () => {
    assert.equal(await ui.execute('return document.querySelector(".titlebar [role=status]").textContent'), 'Recording buffer');
    assert.equal(await ui.execute('return document.querySelector(".mast-eyebrow").textContent'), 'Listening · Discord');
    const tiles = await ui.execute(`return [...document.querySelectorAll('.source-tile')].map((tile) =>
      [tile.getAttribute('aria-label'), tile.querySelector('.tile-status').textContent,
        tile.querySelector('.tile-detail').textContent])`);
    assert.deepEqual(tiles, [['Voice app', 'Live', 'Discord'], ['Microphone', 'Live', 'Microphone']]);
    const heading = await ui.execute('return document.querySelector(".mast-title").textContent');
    const { seconds } = await invoke('get_state');
    assert.equal(heading, `The last ${seconds}sis always ready`);
  });

  await t.test('the levels move: the meters and the scope change; the clip button breathes only on a GPU', async () => {
    const software = await ui.execute('return window.__QUOM_SOFTWARE_RENDERING__ === true');
    const levels = new Set();
    const meterPrints = [new Set(), new Set()];
    const scopePrints = new Set();
    await ui.loudestVoice();
    await waitFor(async () => {
      levels.add(await ui.execute("return document.querySelector('.clip-button').style.getPropertyValue('--lvl')"));
      const meters = await ui.execute(CANVAS_PRINTS, '.meter canvas');
      meters.forEach((print, index) => meterPrints[index].add(print));
      scopePrints.add((await ui.execute(CANVAS_PRINTS, '.scope-lanes canvas'))[0]);
      const breathing = software || levels.size >= 5;
      return breathing && meterPrints.every((prints) => prints.size >= 3) && scopePrints.size >= 3 &&
        (await ui.loudestVoice()) > 0.05;
    }, { timeoutMs: 20000, every: 100, what: 'the levels to move' }).catch((error) => {
      throw new Error(`${error.message}: ${levels.size} button levels, ` +
        `${meterPrints.map((prints) => prints.size).join(' and ')} meter pictures, ${scopePrints.size} scope pictures`);
    });
    const numbers = [...levels].map(Number);
    figure('clip button level (--lvl) while watching',
      `${levels.size} values from ${Math.min(...numbers).toFixed(3)} to ${Math.max(...numbers).toFixed(3)}` +
      (software ? ' (drawn without a GPU: the breathing rests)' : ''));
    for (const value of levels) assert.match(value, /^\d\.\d{3}$/, 'three decimals in --lvl');
    if (software) {
      // Without a GPU each step of the breathing repaints the button's wide glow: it rests.
      assert.deepEqual([...levels], ['0.000']);
    } else {
      assert.ok([...levels].some((value) => Number(value) > 0.05), 'the voice is heard');
    }
    assert.deepEqual(await ui.execute(
      `return [...document.querySelectorAll('.meter')].map((meter) => meter.getAttribute('aria-label'))`),
      ['Voice level', 'Mic level']);
  });

  await t.test('level readings stop while the window is in the tray and come back with it', async () => {
    const readingsIn = async (ms) => {
      const before = (await ui.levelFeed()).readings;
      await sleep(ms);
      return (await ui.levelFeed()).readings - before;
    };
    assert.ok((await readingsIn(1000)) >= 5, 'readings while the window is shown');
    // Clicked from the page: a WebDriver click waits for a window that is going away.
    await ui.execute(`document.querySelector('button[aria-label="Close to tray"]').click()`);
    await waitFor(async () => (await ui.execute('return document.visibilityState')) === 'hidden',
      { what: 'the page to be hidden' });
    await sleep(300);
    assert.equal(await readingsIn(1000), 0, 'no readings for a window in the tray');
    assert.equal((await run(['show'])).code, 0);
    await waitFor(async () => (await readingsIn(500)) >= 3, { what: 'readings again once the window is shown' });
  });

  let clip;
  let shownName;
  let dialog;
  await t.test('"Clip it" saves a clip: a "Clipped" notice whose "Name it" opens the Name dialog', async () => {
    const before = clipFolders();
    await ui.click(await ui.button('Clip it'));
    clip = await nextClip(before);
    assert.equal(clip.title, '');
    assert.equal(clip.app, 'Discord');
    shownName = await ui.datedName(clip.created_at);

    const notice = await waitFor(async () => (await ui.execute(NOTICES)).find((each) => each.bold === shownName),
      { what: 'the "Clipped" notice' });
    assert.deepEqual(notice, { text: `Clipped ${shownName}`, bold: shownName, action: 'Name it' });
    // At once: the notice leaves by itself after a few seconds.
    await ui.click(await ui.one(() => ui.xpath(
      `//div[contains(@class, "notice")][.//strong=${xpathText(shownName)}]//button[normalize-space(.)="Name it"]`),
    'the "Name it" button'));
    dialog = await ui.one(() => ui.css('[role="dialog"].name-dialog'), 'the Name dialog');
    assert.equal(await ui.execute('return document.getElementById("name-dialog-title").textContent'), 'Name this clip');
    assert.equal(await ui.execute('return arguments[0].querySelector(".name-eyebrow").textContent', ref(dialog)),
      `${duration(clip.seconds)} · Discord`);
  });

  await t.test('behind the dialog: the flash, Recent clips and the Clips counter', async () => {
    assert.ok(await ui.execute('return document.querySelector(".clip-flash") !== null'), 'the flash line runs');
    await waitFor(async () => (await ui.execute(
      'return document.querySelector(".recent-cell .recent-name")?.textContent')) === shownName,
    { what: 'the clip first in Recent clips' });
    assert.equal(await ui.execute('return document.querySelector(".recent-panel .panel-heading").textContent'), 'Recent clips');
    const meta = await ui.execute('return document.querySelector(".recent-cell .recent-meta").textContent');
    assert.equal(meta, `Discord · ${duration(clip.seconds)} · just now`);
    assert.ok(await ui.execute('return document.querySelectorAll(".recent-cell").length') <= 4);

    const total = (await invoke('list_clips')).length;
    assert.equal(await ui.execute('return document.querySelector(".nav-counter")?.textContent'), String(total),
      'the Clips counter shows how many clips there are');
  });

  await t.test('"Save name" in the Name dialog names the clip everywhere', async () => {
    assert.ok(dialog, 'the dialog is open');
    const input = await ui.one(() => ui.css('.name-dialog input[aria-label="Clip name"]'));
    assert.equal(await ui.execute('return document.activeElement.getAttribute("aria-label")'), 'Clip name',
      'the input has the focus');
    assert.equal(await ui.attribute(input, 'placeholder'), shownName);

    const name = 'Best play of the night';
    await ui.type(input, `  Best   play of  the night `);
    await ui.click(await ui.button('Save name'));
    await waitFor(async () => (await ui.css('.name-dialog')).length === 0, { what: 'the dialog to close' });
    await waitFor(() => readClip(clip.id).title === name, { what: 'the name in clip.json' });
    await waitFor(async () => (await ui.execute(NOTICES)).some((each) => each.text === `Named ${name}` && each.bold === name),
      { what: 'the "Named" notice' });
    await waitFor(async () => (await ui.execute(
      'return document.querySelector(".recent-cell .recent-name")?.textContent')) === name,
    { what: 'the name in Recent clips' });

    await ui.openTab('Clips');
    const titles = await waitFor(async () => {
      const shown = await ui.execute(
        'return [...document.querySelectorAll(".clip-card .clip-title")].map((title) => title.textContent)');
      return shown.includes(name) && shown;
    }, { what: 'the named clip in the library' });
    assert.equal(titles[0], name, 'newest first');
    assert.equal(await ui.execute('return document.querySelector(".library-view .eyebrow").textContent'),
      `Library · ${(await invoke('list_clips')).length} clips`);
    assert.equal(await ui.execute('return document.querySelector(".nav-counter")'), null, 'no counter on the Clips tab');
  });
});

test('the interface bundle', () => {
  const dist = path.join(here, '..', '..', 'ui', 'dist');
  const files = fs.readdirSync(dist, { recursive: true }).map((name) => path.join(dist, name))
    .filter((file) => fs.statSync(file).isFile());
  assert.ok(files.some((file) => file.endsWith('index.html')) && files.some((file) => file.endsWith('toast.html')));
  const sum = (list, size) => list.reduce((total, file) => total + size(file), 0);
  const bytes = (file) => fs.statSync(file).size;
  const code = files.filter((file) => /\.(js|css|html)$/.test(file));
  figure('interface bundle, all files (ui/dist)', `${(sum(files, bytes) / 1024).toFixed(1)} KiB in ${files.length} files`);
  figure('interface bundle, scripts, styles and pages', `${(sum(code, bytes) / 1024).toFixed(1)} KiB, ` +
    `${(sum(code, (file) => zlib.gzipSync(fs.readFileSync(file)).length) / 1024).toFixed(1)} KiB gzipped`);
});
