// The Library view in the real shell: search, the star filter, renaming in place and
// the two-press delete, each checked against the clip folders on disk.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { clipsDir, invoke, run, waitFor } from './harness.mjs';
import { KEY, readClip, ref, startUi, xpathText } from './ui_support.mjs';

// The names every card shows, in order.
const CARD_TITLES = 'return [...document.querySelectorAll(".clip-card .clip-title")].map((title) => title.textContent)';

// A path to the card that shows this name.
const card = (name) => `//article[contains(@class, "clip-card")][.//span[contains(@class, "clip-title")]=${xpathText(name)}]`;

test('the Library view', async (t) => {
  const ui = await startUi(t);

  // Three clips to work on, named through the core.
  const names = ['Hydra ambush', 'Boss fight', 'Throwaway take'];
  const ids = {};
  for (const name of names) {
    const made = await run(['clip', '1']);
    assert.equal(made.code, 0, made.stderr);
    ids[name] = path.basename(made.stdout.trim());
    await invoke('update_clip', JSON.stringify({ id: ids[name], patch: { title: name } }));
  }

  await ui.openTab('Clips');
  const showing = () => ui.execute(CARD_TITLES);
  await waitFor(async () => {
    const shown = await showing();
    return names.every((name) => shown.includes(name)) && shown.length === (await invoke('list_clips')).length;
  }, { what: 'every clip as a card' });
  const search = await ui.one(() => ui.css('input[type="search"][aria-label="Search clips"]'), 'the search box');

  // Where a press inside a card left us: still in the library, or in the editor.
  const afterPress = () => waitFor(async () => {
    const [library, editor] = await ui.execute(
      'return [document.querySelector(".library-view") !== null, document.querySelector(".editor-view") !== null]');
    return (library && 'library') || (editor && 'editor');
  }, { what: 'a view' });
  // Each step starts in the library, whatever the step before left open.
  t.beforeEach(async () => {
    if ((await afterPress()) !== 'library') await ui.openTab('Clips');
  });

  await t.test('the search box filters by name and by app, ignoring case', async () => {
    assert.equal(await ui.attribute(search, 'placeholder'), 'Search clips');
    const all = await showing();
    await ui.type(search, 'hyDRA');
    await waitFor(async () => JSON.stringify(await showing()) === JSON.stringify(['Hydra ambush']), { what: 'one card' });

    await ui.execute('arguments[0].select(); return true', ref(search));
    await ui.type(search, 'discord');
    const byApp = (await invoke('list_clips')).filter((clip) => clip.app.toLowerCase().includes('discord')).length;
    assert.ok(byApp >= 3);
    await waitFor(async () => (await showing()).length === byApp, { what: 'the clips of Discord' });

    await ui.type(search, ' no such words');
    await waitFor(async () => (await showing()).length === 0, { what: 'no card' });
    assert.deepEqual(await ui.execute(`return [document.querySelector('.empty-state .empty-title').textContent,
      document.querySelector('.empty-state .empty-text').textContent]`), ['Nothing matches', 'Try another search.']);
    assert.equal(await ui.execute('return document.querySelector(".library-view .eyebrow").textContent'),
      `Library · ${all.length} clips`, 'the eyebrow counts every clip');

    for (let typed = 'discord no such words'.length; typed > 0; typed -= 1) await ui.chord(KEY.Backspace);
    await waitFor(async () => (await showing()).length === all.length, { what: 'every card again' });
  });

  await t.test('the star marks a clip, and the "Starred" chip shows only starred clips', async () => {
    const star = await ui.one(() => ui.xpath(`${card('Boss fight')}//button[@aria-label="Star"]`), 'the star of Boss fight');
    assert.equal(await ui.attribute(star, 'aria-pressed'), 'false');
    await ui.click(star);
    await waitFor(() => readClip(ids['Boss fight']).starred === true, { what: 'starred in clip.json' });
    await waitFor(async () => (await ui.attribute(
      await ui.one(() => ui.xpath(`${card('Boss fight')}//button[@aria-label="Star"]`)), 'aria-pressed')) === 'true',
    { what: 'the star to light' });

    await ui.click(await ui.button('Starred'));
    const starred = (await invoke('list_clips')).filter((clip) => clip.starred).length;
    await waitFor(async () => (await showing()).length === starred, { what: 'only starred cards' });
    assert.ok((await showing()).includes('Boss fight'));
    assert.ok(!(await showing()).includes('Hydra ambush'));
    assert.equal(await ui.attribute(await ui.button('Starred'), 'aria-pressed'), 'true');
    assert.deepEqual(await ui.execute(
      'return [...document.querySelectorAll(".clip-card .star-button")].map((star) => star.getAttribute("aria-pressed"))'),
    Array(starred).fill('true'));

    await ui.click(await ui.button('All'));
    await waitFor(async () => (await showing()).includes('Hydra ambush'), { what: 'every card again' });
  });

  await t.test('a double click on a name renames the clip in place (Enter saves)', async () => {
    await ui.doubleClick(await ui.one(() => ui.xpath(`${card('Hydra ambush')}//span[contains(@class, "clip-title")]`)));
    const input = await ui.one(() => ui.css('.clip-card input.clip-name-input[aria-label="Clip name"]'), 'the name input');
    assert.equal(await ui.execute('return document.activeElement === arguments[0]', ref(input)), true);
    assert.deepEqual(await ui.execute('const i = arguments[0]; return [i.value, i.selectionStart, i.selectionEnd]',
      ref(input)), ['Hydra ambush', 0, 'Hydra ambush'.length], 'all of the name is selected');
    assert.equal(await ui.execute('return document.querySelector(".editor-view")'), null, 'the editor did not open');
    await ui.type(input, `Hydra wipe${KEY.Enter}`);
    await waitFor(() => readClip(ids['Hydra ambush']).title === 'Hydra wipe', { what: 'the new name in clip.json' });
    await waitFor(async () => (await showing()).includes('Hydra wipe'), { what: 'the new name on the card' });
    assert.equal((await ui.css('.clip-name-input')).length, 0, 'editing ended');
  });

  await t.test('the pencil turns the name into an input', async () => {
    const pencil = await ui.one(() => ui.xpath(`${card('Boss fight')}//button[@aria-label="Rename"]`), 'the pencil');
    await ui.click(pencil);
    assert.equal(await afterPress(), 'library', 'pressing the pencil opened the editor instead of renaming');
    const input = await ui.one(() => ui.css('.clip-card input.clip-name-input'), 'the name input');
    assert.equal(await ui.execute('return document.activeElement === arguments[0]', ref(input)), true);
    await ui.type(input, KEY.Escape);
    await waitFor(async () => (await ui.css('.clip-name-input')).length === 0, { what: 'editing to end' });
    assert.equal(readClip(ids['Boss fight']).title, 'Boss fight', 'Escape renames nothing');
  });

  await t.test('leaving the name input saves the name, its spaces collapsed', async () => {
    await ui.doubleClick(await ui.one(() => ui.xpath(`${card('Boss fight')}//span[contains(@class, "clip-title")]`)));
    const input = await ui.one(() => ui.css('.clip-card input.clip-name-input'), 'the name input');
    await ui.type(input, ' Boss   fight, second try ');
    // A press elsewhere takes the focus away.
    await ui.click(await ui.one(() => ui.css('.library-view .page-title')));
    await waitFor(() => readClip(ids['Boss fight']).title === 'Boss fight, second try', { what: 'the new name in clip.json' });
    await waitFor(async () => (await showing()).includes('Boss fight, second try'), { what: 'the new name on the card' });
  });

  await t.test('pressing a bin arms it and keeps the library open', async () => {
    await ui.click(await ui.one(() => ui.xpath(`${card('Hydra wipe')}//button[contains(@class, "delete-button")]`)));
    assert.equal(await afterPress(), 'library', 'pressing the bin opened the editor instead of arming');
    await waitFor(async () => (await ui.css('.delete-button.armed')).length === 1, { what: 'the bin to arm' });
    assert.ok(fs.existsSync(path.join(clipsDir, ids['Hydra ambush'])), 'one press deletes nothing');
  });

  await t.test('delete takes two presses from the keyboard: the first arms, the second deletes the folder', async () => {
    const folder = path.join(clipsDir, ids['Throwaway take']);
    const bin = (name) => ui.one(() => ui.xpath(`${card(name)}//button[contains(@class, "delete-button")]`),
      `the bin of ${name}`);
    // The focus moves to the button, and Enter presses it.
    const press = async (name) => {
      await ui.execute('arguments[0].focus(); return true', ref(await bin(name)));
      await ui.chord(KEY.Enter);
      assert.equal(await afterPress(), 'library', 'the bin opened the editor');
    };
    const armed = () => ui.execute(`return [...document.querySelectorAll('.clip-card')]
      .filter((c) => c.querySelector('.delete-button.armed'))
      .map((c) => [c.querySelector('.clip-title').textContent, c.querySelector('.delete-button').textContent])`);

    // Arming another card disarms the one armed before (the Hydra card above).
    await press('Throwaway take');
    await waitFor(async () => JSON.stringify(await armed()) === JSON.stringify([['Throwaway take', 'Delete?']]),
      { what: 'only the throwaway card armed' });
    await press('Hydra wipe');
    await waitFor(async () => JSON.stringify(await armed()) === JSON.stringify([['Hydra wipe', 'Delete?']]),
      { what: 'only the Hydra card armed' });
    await press('Throwaway take');
    await waitFor(async () => JSON.stringify(await armed()) === JSON.stringify([['Throwaway take', 'Delete?']]),
      { what: 'the throwaway card armed again' });
    assert.ok(fs.existsSync(folder), 'one press deletes nothing');
    assert.ok((await showing()).includes('Throwaway take'));

    const count = (await showing()).length;
    await press('Throwaway take');
    await waitFor(() => !fs.existsSync(folder), { what: 'the clip folder to go' });
    await waitFor(async () => !(await showing()).includes('Throwaway take'), { what: 'the card to go' });
    assert.equal((await showing()).length, count - 1);
    assert.deepEqual(await armed(), [], 'nothing stays armed');
    assert.ok(!(await invoke('list_clips')).some((clip) => clip.id === ids['Throwaway take']));
  });
});
