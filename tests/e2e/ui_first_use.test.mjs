// What a new user meets first, in the real shell: the first pop-up card after start is
// laid out at its own size, "Pause capture" under the clip button takes a press in its
// middle, and every view opens at its top whatever the previous one was scrolled to.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { figure, invoke, run, sleep, viewableWindow, waitFor, waitUntilLive } from './harness.mjs';
import { ref, screenshotFolder, startUi, TOAST_TITLE } from './ui_support.mjs';

// How the card of the pop-up is laid out: its box, the lines its small line takes and
// whether the waveform's canvas is drawn at the size it is shown at.
const CARD_LAYOUT = `const card = document.querySelector('.toast-card');
  if (!card) return null;
  const line = card.querySelector('.toast-line');
  const canvas = card.querySelector('.toast-wave canvas');
  const shown = canvas.getBoundingClientRect();
  const ratio = Math.min(window.devicePixelRatio || 1, 2);
  return {
    viewport: [window.innerWidth, window.innerHeight],
    card: [Math.round(card.offsetWidth), Math.round(card.offsetHeight)],
    text: line.textContent,
    lines: Math.round(line.getBoundingClientRect().height / parseFloat(getComputedStyle(line).lineHeight)),
    // The canvas's pixels against its box on screen: equal unless the picture is stretched.
    canvas: [canvas.width, canvas.height],
    canvasShown: [Math.round(shown.width * ratio), Math.round(shown.height * ratio)],
  };`;

// The faces the card is set in (ui/src/toast/cardFonts.ts): family and weight.
const CARD_FONTS = [['Barlow Condensed', '700'], ['IBM Plex Mono', '400']];

test('what a new user meets first', async (t) => {
  const ui = await startUi(t);
  // Capture paused by a failed step is resumed, and the files after this one find the settings they expect.
  await ui.keepSettings();
  const folder = screenshotFolder();
  figure('first-use pictures', folder);

  await t.test('the first pop-up card after start: laid out in its own type, one small line, the waveform at its size', async () => {
    await ui.onToast();
    try {
      // What the first card is when it enters the page, before it is first painted.
      await ui.execute(`window.__firstCard = null;
        new MutationObserver((changes, observer) => {
          const card = document.querySelector('.toast-card');
          if (!card) return;
          observer.disconnect();
          const canvas = card.querySelector('.toast-wave canvas');
          const box = canvas.parentElement.parentElement;
          const ratio = Math.min(window.devicePixelRatio || 1, 2);
          window.__firstCard = {
            // Each face by its own state: document.fonts.check() also says yes for a face that failed.
            fonts: ${JSON.stringify(CARD_FONTS)}.filter(([family, weight]) => ![...document.fonts].some((face) =>
              face.family.replace(/"/g, '') === family && face.weight === weight && face.status === 'loaded'))
              .map(([family, weight]) => family + ' ' + weight),
            canvas: [canvas.width, canvas.height],
            box: [Math.round(box.clientWidth * ratio), Math.round(box.clientHeight * ratio)],
          };
        }).observe(document.body, { childList: true, subtree: true });
        return true;`);
      const made = await run(['clip']);
      assert.equal(made.code, 0, made.stderr);
      await waitFor(() => viewableWindow(TOAST_TITLE), { what: 'the pop-up to show' });
      const first = await waitFor(() => ui.execute('return window.__firstCard'), { what: 'the first card' });
      assert.deepEqual(first.fonts, [], 'the faces the card is set in are there before the first card');
      assert.deepEqual(first.canvas, first.box, 'the waveform is drawn at its size before the card is first shown');

      // Once its entrance (0.6 s) is over, the card stands as it will be read.
      await sleep(800);
      const layout = await ui.execute(CARD_LAYOUT);
      fs.writeFileSync(path.join(folder, 'first-toast.png'), await ui.screenshot());
      assert.deepEqual(layout.viewport, [360, 108], 'the page has the pop-up window\'s size');
      assert.deepEqual(layout.card, [348, 96], 'the card fills the window less 6 px on every side');
      assert.match(layout.text, /^\d:\d\d · Discord · click to name$/);
      assert.equal(layout.lines, 1, `"${layout.text}" on one line`);
      assert.deepEqual(layout.canvas, layout.canvasShown, 'the waveform is drawn at the size it is shown');
    } finally {
      await ui.onMain();
    }
    await waitFor(() => viewableWindow(TOAST_TITLE) === null, { timeoutMs: 10000, what: 'the pop-up to hide itself' });
  });

  await t.test('"Pause capture" pauses when pressed in its middle', async () => {
    await ui.setWindowRect({ width: 1240, height: 800 });
    await ui.openTab('Live');
    const pause = await ui.button('Pause capture');
    // Nothing lies over its middle: not the clip button's halo nor its rings.
    const onTop = await ui.execute(`const button = arguments[0];
      const box = button.getBoundingClientRect();
      const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return button.contains(top) ? null : top && (top.tagName.toLowerCase() + '.' + [...top.classList].join('.'));`,
    ref(pause));
    assert.equal(onTop, null, 'what lies on the middle of "Pause capture"');
    // A real press at its middle, as a pointer makes it.
    await ui.actions([{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', origin: ref(pause), x: 0, y: 0 },
        { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
      ],
    }]);
    await waitFor(async () => (await invoke('get_state')).voice.status === 'off', { what: 'capture to pause' });
    assert.equal((await invoke('get_state')).settings.capture, false);
    await ui.click(await ui.button('Resume capture'));
    await waitUntilLive();
  });

  await t.test('a view opens at its top, whatever the previous view was scrolled to', async () => {
    const scroll = () => ui.execute(`const area = document.querySelector('.view-area');
      return { top: area.scrollTop, room: area.scrollHeight - area.clientHeight };`);
    const scrollToEnd = () => ui.execute(`const area = document.querySelector('.view-area');
      area.scrollTop = area.scrollHeight;
      return area.scrollTop;`);
    // Clips enough for a long library.
    for (let made = 0; made < 5; made += 1) assert.equal((await run(['clip', '1'])).code, 0);
    await waitFor(async () => (await invoke('list_clips')).length >= 6, { what: 'six clips' });
    // A narrow window makes every view long.
    await ui.setWindowRect({ width: 900, height: 620 });
    await waitFor(async () => JSON.stringify(await ui.viewport()) === JSON.stringify([900, 620]), { what: 'a 900×620 window' });

    await ui.openTab("What's new");
    assert.ok((await scrollToEnd()) > 300, 'the changelog scrolls');
    await ui.openTab('Settings');
    const settings = await scroll();
    assert.ok(settings.room > 100, `Settings is long enough to keep a scroll position (${settings.room} px)`);
    assert.equal(settings.top, 0, 'Settings opens at its top');

    // The editor, opened from the bottom of a scrolled Live view, shows its waveform.
    await ui.openTab('Live');
    assert.ok((await scrollToEnd()) > 300, 'the Live view scrolls');
    await ui.click(await ui.one(() => ui.css('.recent-cell'), 'a recent clip'));
    await ui.one(() => ui.css('.editor-wave canvas'), 'the editor with its waveform');
    await ui.settled();
    const editor = await scroll();
    assert.ok(editor.room > 300, `the editor is long enough to keep a scroll position (${editor.room} px)`);
    assert.equal(editor.top, 0, 'the editor opens at its top');
    const waveShown = await ui.execute(`const wave = document.querySelector('.editor-wave').getBoundingClientRect();
      const area = document.querySelector('.view-area').getBoundingClientRect();
      return wave.top >= area.top && wave.bottom <= area.bottom;`);
    assert.equal(waveShown, true, 'the waveform is on screen');
    fs.writeFileSync(path.join(folder, 'editor-900x620.png'), await ui.screenshot());

    // Back to the library from the bottom of the editor: the list starts at its first card.
    await scrollToEnd();
    await ui.click(await ui.one(() => ui.css('.editor-back'), 'the editor\'s "Clips" button'));
    await ui.one(() => ui.css('.library-view'), 'the library');
    await ui.settled();
    const library = await scroll();
    assert.ok(library.room > 50, `the library is long enough to keep a scroll position (${library.room} px)`);
    assert.equal(library.top, 0, 'the library opens at its top');
    await ui.setWindowRect({ width: 1240, height: 800 });
  });
});
