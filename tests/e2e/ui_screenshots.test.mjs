// Pictures of every view of the main window at its default size and at a narrow one,
// written to a folder of their own for people to look at, with the layout checks that
// can be made without eyes: nothing wider than the window, the navigation folding.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { figure, invoke, run, waitFor } from './harness.mjs';
import { screenshotFolder, startUi } from './ui_support.mjs';

const BROKEN = 'Lost take';
const SIZES = [{ width: 1240, height: 800 }, { width: 1000, height: 700 }];

// Width and height from a PNG's header.
function pngSize(bytes) {
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

const LAYOUT = `const area = document.querySelector('.view-area');
  const byline = document.querySelector('.byline');
  return {
    pageOverflow: document.documentElement.scrollWidth - window.innerWidth,
    viewOverflow: area ? area.scrollWidth - area.clientWidth : 0,
    navigation: document.querySelector('nav.nav').getBoundingClientRect().width,
    labels: getComputedStyle(document.querySelector('.nav-label')).display !== 'none',
    byline: byline !== null && getComputedStyle(byline).display !== 'none',
  };`;

test('screenshots of every view', async (t) => {
  const ui = await startUi(t);
  const folder = screenshotFolder();
  figure('screenshots', folder);

  // Two clips with sound in them, one named, so that the lists have something to show.
  await waitFor(async () => (await ui.loudestVoice()) > 0.1, { what: 'the voice' });
  // The oldest clip: one whose voice track is no sound file, for the editor's load notice.
  const broken = await run(['clip', '1']);
  assert.equal(broken.code, 0, broken.stderr);
  fs.writeFileSync(path.join(broken.stdout.trim(), 'voice.wav'), 'not a wave file');
  await invoke('update_clip', JSON.stringify({ id: path.basename(broken.stdout.trim()), patch: { title: BROKEN } }));
  for (const title of ['Clutch save', '']) {
    const made = await run(['clip']);
    assert.equal(made.code, 0, made.stderr);
    if (title) await invoke('update_clip', JSON.stringify({ id: path.basename(made.stdout.trim()), patch: { title } }));
  }
  await waitFor(async () => (await ui.css('.recent-cell')).length >= 2, { what: 'the clips in Recent clips' });

  const written = [];
  let number = 0;
  const picture = async (size, name) => {
    number += 1;
    await ui.settled();
    const bytes = await ui.screenshot();
    assert.deepEqual(pngSize(bytes), size, `${name}: the picture is the whole window`);
    const file = path.join(folder, `${size.width}x${size.height}-${String(number).padStart(2, '0')}-${name}.png`);
    fs.writeFileSync(file, bytes);
    written.push(file);
    const layout = await ui.execute(LAYOUT);
    assert.ok(layout.pageOverflow <= 0, `${name}: the page is ${layout.pageOverflow} px wider than the window`);
    assert.ok(layout.viewOverflow <= 0, `${name}: the view is ${layout.viewOverflow} px wider than its area`);
    return layout;
  };

  for (const size of SIZES) {
    await t.test(`at ${size.width}×${size.height}`, async () => {
      await ui.setWindowRect(size);
      await waitFor(async () => JSON.stringify(await ui.viewport()) === JSON.stringify([size.width, size.height]),
        { what: `a ${size.width}×${size.height} window` });
      const first = written.length;
      number = 0;
      const wide = size.width > 1180;
      for (const [label, name] of [['Live', 'live'], ['Clips', 'clips'], ['Shared', 'shared'], ['Shortcuts', 'shortcuts'],
        ['Settings', 'settings'], ["What's new", 'whats-new'], ['You', 'account']]) {
        await ui.openTab(label);
        const layout = await picture(size, name);
        assert.equal(layout.navigation, wide ? 220 : 76, `${name}: the navigation column`);
        assert.equal(layout.labels, wide, `${name}: navigation labels ${wide ? 'shown' : 'hidden'}`);
        assert.equal(layout.byline, wide, `${name}: "by Tarnbridge" ${wide ? 'shown' : 'hidden'}`);
      }

      // The editor, opened from a card: loaded, playing, and on a clip it cannot open.
      await ui.openTab('Clips');
      await ui.click(await ui.one(() => ui.css('.clip-card .clip-wave'), 'a card'));
      await ui.one(() => ui.css('.editor-wave canvas'), 'the editor with its waveform');
      assert.equal(await ui.execute('return document.querySelector("nav [aria-current=page]").getAttribute("aria-label")'),
        'Clips', 'the editor marks "Clips"');
      await picture(size, 'editor');
      await ui.click(await ui.button('Play'));
      await ui.one(() => ui.css('.play-button.playing'), 'the preview');
      await picture(size, 'editor-playing');
      await ui.click(await ui.button('Pause'));
      await ui.openTab('Clips');
      await ui.click(await ui.one(() => ui.xpath(`//article[contains(@class, "clip-card")][.//span[.="${BROKEN}"]]//*[contains(@class, "clip-wave")]`),
        'the card of the broken clip'));
      await ui.one(() => ui.css('.editor-view .notice-box'), 'the load notice');
      await picture(size, 'editor-failed');

      // The Name dialog over the Live view, as `quom name` opens it.
      await ui.openTab('Live');
      assert.equal((await run(['name'])).code, 0);
      await ui.one(() => ui.css('.name-dialog'), 'the Name dialog');
      await picture(size, 'name-dialog');
      await ui.click(await ui.button('Later'));
      await waitFor(async () => (await ui.css('.name-scrim')).length === 0, { what: 'the dialog to close' });

      figure(`screenshots at ${size.width}×${size.height}`, `${written.length - first} pictures`);
    });
  }
});
