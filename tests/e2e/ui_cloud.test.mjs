// The cloud in the real program against the real Service: a quom-service started here on
// a free loopback port (SQLite and the mail outbox in a folder of its own), the program
// pointed at it through QUOM_SERVICE_URL, and gnome-keyring's Secret Service on the
// sandbox's D-Bus bus. Signs in with the code from the outbox, renames, uploads from the
// editor, works the Shared view, goes offline and is signed out by the Service.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { makeClip, openInEditor, tone, waitLoaded } from './editor_support.mjs';
import { startCloud } from './cloud_support.mjs';
import { invoke, waitFor, x } from './harness.mjs';
import { screenshotFolder, readClip, xpathText } from './ui_support.mjs';

const EMAIL = 'ada@example.org';
const SIZES = [{ width: 1240, height: 800 }, { width: 1000, height: 700 }];

const clipboardText = () => {
  try {
    return x('xclip', '-o', '-selection', 'clipboard');
  } catch {
    return '';
  }
};

// Every file below a folder that holds this text, as UTF-8 or UTF-16 (how WebKit keeps
// local storage values).
function filesHolding(folder, text) {
  const forms = [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le')];
  const found = [];
  const walk = (dir) => {
    if (!fs.existsSync(dir)) return;
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile()) {
        const bytes = fs.readFileSync(full);
        if (forms.some((form) => bytes.includes(form))) found.push(full);
      }
    }
  };
  walk(folder);
  return found;
}

test('signing in, sharing and signing out against the real Service', async (t) => {
  const { service, opened, ui } = await startCloud(t, 'service');
  const folder = screenshotFolder();
  const pictures = async (name) => {
    for (const size of SIZES) {
      await ui.setWindowRect(size);
      await waitFor(async () => JSON.stringify(await ui.viewport()) === JSON.stringify([size.width, size.height]),
        { what: `a ${size.width}×${size.height} window` });
      await ui.settled();
      fs.writeFileSync(path.join(folder, `${size.width}x${size.height}-cloud-${name}.png`), await ui.screenshot());
    }
    await ui.setWindowRect(SIZES[0]);
  };
  const textOf = async (selector) => {
    await ui.one(() => ui.css(selector), selector);
    return ui.execute('return document.querySelector(arguments[0]).textContent', selector);
  };
  const refresh = () => ui.execute("window.dispatchEvent(new Event('focus')); return true");
  let token = null;

  await t.test('the page reaches the configured Service and no other', async () => {
    const allowed = await ui.executeAsync(`const done = arguments[arguments.length - 1];
      fetch(arguments[0] + '/api/config').then((r) => r.json()).then((j) => done(j), (e) => done(String(e)));`, service.url);
    assert.deepEqual(allowed, { discord: false });
    const other = await ui.executeAsync(`const done = arguments[arguments.length - 1];
      fetch('http://127.0.0.1:9/api/config').then(() => done('reached'), () => done('refused'));`);
    assert.equal(other, 'refused');
  });

  await t.test('signs in with the code from the outbox after a wrong one', async () => {
    await ui.openTab('You');
    assert.equal(await textOf('.signin-card .eyebrow'), 'Sign in or create an account');
    await pictures('signin-email');
    await ui.type(await ui.one(() => ui.css('#signin-email'), 'the e-mail field'), EMAIL);
    await ui.click(await ui.button('Send me a code'));
    // The step changes once the Service has answered.
    await waitFor(async () => (await textOf('.signin-title')) === 'Enter your code', { what: 'the code step' });
    const code = await waitFor(() => service.mailedCode(EMAIL), { what: 'the mailed code' });
    assert.match(await textOf('.signin-sent'), new RegExp(`^We sent six digits to ${EMAIL}\\. It expires in 10 minutes\\.$`));
    await pictures('signin-code');

    const wrong = code.replace(/^./, (digit) => String((Number(digit) + 1) % 10));
    const input = await ui.one(() => ui.css('.code-input'), 'the code boxes');
    await ui.type(input, wrong);
    assert.equal(await textOf('.signin-card .error-block'), "That code isn't right.");
    assert.equal(await ui.execute("return document.querySelector('.code-input').value"), '');
    assert.equal((await ui.css('.code-boxes.bad')).length, 1, 'the boxes are marked');

    await ui.type(input, code);
    await ui.one(() => ui.css('.account-view'), 'the Account view');
    assert.equal(await textOf('.account-line'), EMAIL);
    assert.equal(await textOf('.account-figure-value'), '0 B');
    const kept = await invoke('get_token');
    assert.equal(typeof kept, 'string');
    token = kept;
    assert.equal((await service.api('/api/me', { token })).status, 200);
  });

  const appData = path.join(process.env.XDG_DATA_HOME, 'com.tarnbridge.quom');
  await t.test('the token is kept in the keyring', async () => {
    assert.ok(!fs.existsSync(path.join(appData, 'tokens.json')), 'the Secret Service answered');
    const keyrings = path.join(process.env.XDG_DATA_HOME, 'keyrings');
    assert.ok(fs.readdirSync(keyrings).some((name) => name.endsWith('.keyring')), 'a keyring file exists');
    assert.deepEqual(filesHolding(process.env.XDG_CONFIG_HOME, token), []);
  });
  // Once the program has ended, everything its web view kept is on disk: the cached
  // account record is there, the token nowhere.
  t.after(() => {
    if (token === null) return;
    assert.notDeepEqual(filesHolding(appData, EMAIL), [], 'the cached account record on disk');
    assert.deepEqual(filesHolding(appData, token), [], 'the token in the web view\'s files');
  });

  await t.test('a new name on the Account view reaches the Service', async () => {
    const field = await ui.one(() => ui.css('.account-name'), 'the name field');
    await ui.clear(field);
    await ui.type(field, 'Ada Lovelace\uE007');
    await waitFor(async () => (await service.api('/api/me', { token })).body.user?.name === 'Ada Lovelace',
      { what: 'the name on the Service' });
    await waitFor(async () => (await textOf('.account-entry .nav-label')) === 'Ada Lovelace',
      { what: 'the name in the navigation' });
    await pictures('account');
  });

  let link = null;
  let clip = null;
  await t.test('Upload & share stores the link on the clip and copies it', async () => {
    clip = await makeClip('Boss fight', 2, tone(440, 0.4), tone(660, 0.2));
    await openInEditor(ui, clip);
    await waitLoaded(ui);
    await ui.click(await ui.button('Upload & share'));
    const line = await textOf('.export-result span');
    assert.match(line, /^Uploaded · \d+ KB\. Link copied to your clipboard\.$/);
    link = await waitFor(() => readClip(clip.id).url, { what: 'the link on the clip' });
    assert.match(link, new RegExp(`^${service.url}/s/[^/]+$`));
    await waitFor(() => clipboardText() === link, { what: 'the link on the clipboard' });
    const listed = (await service.api('/api/uploads', { token })).body.items;
    assert.equal(listed.length, 1);
    assert.equal(listed[0].title, 'Boss fight');
    assert.equal(listed[0].url, link);
    assert.ok(Math.abs(listed[0].duration_ms - 2000) <= 1, `duration ${listed[0].duration_ms}`);
    const audio = await fetch(`${link}.mp3`);
    assert.equal(audio.status, 200);
    const bytes = Buffer.from(await audio.arrayBuffer());
    assert.deepEqual([...bytes.subarray(0, 3)], [0xff, 0xfb, 0xb4], 'a 192 kbit/s MPEG frame first');

    await ui.openTab('Clips');
    await ui.one(() => ui.xpath(`//article[contains(@class, "clip-card")][.//span[.="Boss fight"]]//*[contains(@class, "pill-shared")]`),
      'the Shared pill on the card');
  });

  await t.test('the Shared view lists, copies, opens and deletes', async () => {
    // xclip stays behind to serve what it copied: its output must not hold the call up.
    execFileSync('sh', ['-c', 'printf nothing | xclip -selection clipboard >/dev/null 2>&1']);
    await waitFor(() => clipboardText() === 'nothing', { what: 'the clipboard emptied' });
    await ui.openTab('Shared');
    await ui.one(() => ui.css('.shared-row'), 'the row');
    assert.equal(await textOf('.shared-title'), 'Boss fight');
    assert.match(await textOf('.shared-meta'), /^0:02 · 0 plays · \d+ KB · just now · link ends \d+ [A-Z][a-z]{2}$/);
    assert.equal(await textOf('.shared-view .eyebrow'), 'Cloud · 1 shared');
    await pictures('shared');

    await ui.click(await ui.button('Copy link'));
    await waitFor(() => clipboardText() === link, { what: 'the copied link' });
    await ui.click(await ui.button('Open'));
    await waitFor(() => opened().includes(link), { what: 'the browser given the link' });

    await ui.click(await ui.button('Delete'));
    await ui.one(() => ui.xpath('//h3[.="Nothing shared yet"]'), 'the empty state');
    assert.deepEqual((await service.api('/api/uploads', { token })).body.items, []);
    await pictures('shared-empty');
  });

  const sharedPill = () =>
    ui.xpath(`//article[contains(@class, "clip-card")][.//span[.="Boss fight"]]//*[contains(@class, "pill-shared")]`);
  await t.test('a deleted upload takes its dead link off the clip, in the Library and the editor', async () => {
    await waitFor(() => readClip(clip.id).url === null, { what: 'the link gone from clip.json' });
    await ui.openTab('Clips');
    await waitFor(async () => (await ui.css('.clip-card')).length > 0, { what: 'the clip cards' });
    assert.deepEqual(await sharedPill(), [], 'no Shared pill on the card');
    await openInEditor(ui, clip);
    await waitLoaded(ui);
    assert.deepEqual(await ui.css('.clip-link'), [], 'the editor offers no link');
  });

  await t.test('an upload the Service no longer knows loses its link when deleted from the Shared view', async () => {
    await ui.click(await ui.button('Upload & share'));
    const second = await waitFor(() => readClip(clip.id).url, { what: 'a new link on the clip' });
    await openInEditor(ui, clip);
    await waitLoaded(ui);
    await ui.one(() => ui.xpath(`//button[contains(@class, "clip-link")][contains(., ${xpathText(second.replace(/^https?:\/\//, ''))})]`),
      'the link offered in the editor');
    await ui.openTab('Shared');
    await ui.one(() => ui.css('.shared-row'), 'the row');
    // Deleted elsewhere (another device) while this view still lists it: the Service says 404.
    const [upload] = (await service.api('/api/uploads', { token })).body.items;
    assert.equal(upload.url, second);
    assert.equal((await service.api(`/api/uploads/${upload.id}`, { token, method: 'DELETE' })).status, 200);
    assert.equal((await service.api(`/api/uploads/${upload.id}`, { token, method: 'DELETE' })).status, 404);
    await ui.click(await ui.button('Delete'));
    await ui.one(() => ui.xpath('//h3[.="Nothing shared yet"]'), 'the empty state');
    await waitFor(() => readClip(clip.id).url === null, { what: 'the dead link gone from clip.json' });
    await ui.openTab('Clips');
    await waitFor(async () => (await ui.css('.clip-card')).length > 0, { what: 'the clip cards' });
    assert.deepEqual(await sharedPill(), [], 'no Shared pill on the card');
  });

  await t.test('a stopped Service shows Offline with the cached account', async () => {
    await service.stop();
    await refresh();
    await ui.one(() => ui.css('.badge-offline'), 'the Offline badge');
    assert.equal(await textOf('.account-entry .nav-label'), 'Ada Lovelace');
    await service.start();
    await refresh();
    await waitFor(async () => (await ui.css('.badge-offline')).length === 0, { what: 'the badge to go' });
  });

  await t.test('a token revoked on the Service signs the program out', async () => {
    assert.equal((await service.api('/api/auth/logout', { token, method: 'POST' })).status, 200);
    await refresh();
    await waitFor(async () => (await textOf('.account-entry .nav-label')) === 'You', { what: 'the signed-out entry' });
    await ui.openTab('You');
    await ui.one(() => ui.css('.signin-view'), 'the Sign-in view');
    await waitFor(async () => (await invoke('get_token')) === null, { what: 'the token to be forgotten' });
  });
});
