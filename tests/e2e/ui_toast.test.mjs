// The pop-up window in the real shell: the card it shows after `quom clip`, `quom toggle`
// and a refused clip, how it hides itself, and how pressing it names the clip in the
// main window.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { figure, run, viewableWindow, waitFor, waitUntilLive } from './harness.mjs';
import { duration, readClip, startUi, TOAST_TITLE } from './ui_support.mjs';

const CARD = `const card = document.querySelector('.toast-card');
  return card && {
    label: card.getAttribute('aria-label'),
    title: card.querySelector('.toast-title').textContent,
    line: card.querySelector('.toast-line').textContent,
    blocked: card.classList.contains('blocked'),
    wave: card.querySelector('.toast-wave canvas, .toast-wave svg') !== null,
  };`;

test('the pop-up window', async (t) => {
  const ui = await startUi(t);
  await ui.onToast();
  t.after(() => ui.onMain().catch(() => {}));

  // Runs a command line verb and follows the pop-up it brings: the card shown, and how
  // long the window stayed up.
  const popUp = async (verb, expected) => {
    await waitFor(() => viewableWindow(TOAST_TITLE) === null, { what: 'the pop-up hidden before' });
    const result = await run(verb);
    const from = performance.now();
    await waitFor(() => viewableWindow(TOAST_TITLE), { what: 'the pop-up to show' });
    const card = await waitFor(async () => {
      const shown = await ui.execute(CARD);
      return shown && shown.title === expected && shown;
    }, { what: `the card "${expected}"` });
    await waitFor(() => viewableWindow(TOAST_TITLE) === null, { timeoutMs: 10000, what: 'the pop-up to hide itself' });
    return { result, card, shownMs: performance.now() - from };
  };

  await t.test('after `quom clip` it shows "Clipped" and hides itself', async () => {
    const { result, card, shownMs } = await popUp(['clip', '2'], 'Clipped');
    assert.equal(result.code, 0, result.stderr);
    const clip = readClip(path.basename(result.stdout.trim()));
    assert.deepEqual(card, {
      label: 'Clipped',
      title: 'Clipped',
      line: `${duration(clip.seconds)} · Discord · click to name`,
      blocked: false,
      wave: true,
    });
    figure('pop-up "Clipped" seen for', `${shownMs.toFixed(0)} ms`);
  });

  await t.test('toggle shows "Capture paused", a refused clip "Not clipped", toggle again "Listening again"', async () => {
    const paused = await popUp(['toggle'], 'Capture paused');
    assert.equal(paused.card.blocked, false);
    const refused = await popUp(['clip'], 'Not clipped');
    assert.equal(refused.result.code, 1);
    assert.deepEqual(refused.card,
      { label: 'Not clipped', title: 'Not clipped', line: 'Capture is paused', blocked: true, wave: false });
    figure('pop-up "Not clipped" seen for', `${refused.shownMs.toFixed(0)} ms`);
    const resumed = await popUp(['toggle'], 'Listening again');
    assert.equal(resumed.card.blocked, false);
    await waitUntilLive();
  });

  await t.test('pressing the card hides it at once and opens the Name dialog for the clip', async () => {
    await run(['resume']);
    await waitUntilLive();
    await waitFor(() => viewableWindow(TOAST_TITLE) === null, { what: 'the pop-up hidden before' });
    // What the main page hears of the naming.
    await ui.onMain();
    await ui.execute(`window.__named = [];
      const deliver = window.__quom_emit;
      window.__quom_emit = (name, payload) => {
        if (name === 'name-clip') window.__named.push(payload);
        deliver(name, payload);
      };
      return true`);
    await ui.onToast();

    const result = await run(['clip', '1']);
    assert.equal(result.code, 0, result.stderr);
    const clip = readClip(path.basename(result.stdout.trim()));
    const datedName = await ui.datedName(clip.created_at);
    // The main page names only clips its list holds: the press comes once it has the new one,
    // as it would from a person.
    await ui.onMain();
    await waitFor(async () => (await ui.execute(
      'return document.querySelector(".recent-cell .recent-name")?.textContent')) === datedName,
    { what: 'the new clip in the main page' });
    await ui.onToast();
    await waitFor(() => viewableWindow(TOAST_TITLE), { what: 'the pop-up to show' });
    await ui.click(await ui.one(() => ui.css('.toast-card[role="button"]'), 'the card'));
    const pressed = performance.now();
    await waitFor(() => viewableWindow(TOAST_TITLE) === null, { what: 'the pop-up to hide' });
    figure('pop-up hidden after a press in', `${(performance.now() - pressed).toFixed(0)} ms`);

    await ui.onMain();
    assert.deepEqual(await waitFor(() => ui.execute('return window.__named.length > 0 && window.__named'),
      { what: 'name-clip in the main page' }), [clip.id]);
    const placeholder = await waitFor(async () => {
      const input = (await ui.css('.name-dialog input[aria-label="Clip name"]'))[0];
      return input && ui.attribute(input, 'placeholder');
    }, { what: 'the Name dialog' });
    assert.equal(placeholder, datedName, 'the dialog names the clip just taken');
    await ui.click(await ui.button('Later'));
    await waitFor(async () => (await ui.css('.name-dialog')).length === 0, { what: 'the dialog to close' });
    assert.equal(readClip(clip.id).title, '', '"Later" names nothing');
  });
});
