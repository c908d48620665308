// The application started as a user starts it, driven through its command line.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  clipFolders, clipsDir, configDir, figure, getState, hideWindows, invoke, quitApp, run, screenSize, sleep,
  startApp, viewableWindow, waitFor, waitUntilLive, watchEvents, x,
} from './harness.mjs';

const MAIN = 'QUOM by Tarnbridge';
const TOAST = 'QUOM';

test('without a running instance every verb exits 2 with a clear message', async () => {
  for (const verb of [['show'], ['clip'], ['invoke', 'get_state'], ['watch'], ['quit']]) {
    const result = await run(verb);
    assert.equal(result.code, 2, verb.join(' '));
    assert.match(result.stderr, /QUOM is not running/);
  }
});

test('the command line', async (t) => {
  const app = startApp(['--hidden']);
  t.after(() => quitApp(app));
  const coldStart = await waitUntilLive(app.startedAt, 30000, app);
  figure('cold start (launch to both sources live, --hidden)', `${coldStart.toFixed(0)} ms`);

  await t.test('--hidden keeps both windows out of sight while recording', async () => {
    assert.equal(viewableWindow(MAIN), null);
    assert.equal(viewableWindow(TOAST), null);
    const settings = JSON.parse(fs.readFileSync(path.join(configDir, 'settings.json'), 'utf8'));
    assert.equal(settings.folder, clipsDir, 'the clips folder defaults to the music folder + QUOM');
  });

  await t.test('a mistyped verb prints the usage and exits 1, leaving the instance alone', async () => {
    for (const args of [['clp'], ['invok', 'get_state'], ['Show']]) {
      const result = await run(args, { timeoutMs: 10000 });
      assert.equal(result.code, 1, args.join(' '));
      assert.equal(result.stdout, '');
      assert.match(result.stderr, new RegExp(`^quom: unknown command \`${args[0]}\`\n\nusage: quom `));
    }
    // The instance answers in order: had a mistyped verb reached it, it acted before this.
    await getState();
    assert.equal(viewableWindow(MAIN), null, 'the main window stays hidden');
  });

  await t.test('recording goes on with no window shown', async () => {
    const state = await getState();
    assert.deepEqual([state.voice.status, state.mic.status], ['live', 'live']);
  });

  await t.test('a second launch, even with --hidden, brings the main window and exits 0', async () => {
    const second = await run(['--hidden']);
    assert.equal(second.code, 0);
    const main = await waitFor(() => viewableWindow(MAIN), { what: 'the main window' });
    const screen = screenSize();
    assert.equal(main.width, 1240);
    assert.equal(main.height, 800);
    assert.equal(main.x, Math.round((screen.width - 1240) / 2), 'centred');
  });

  const watcher = watchEvents();
  t.after(() => watcher.child.kill());
  await waitFor(() => watcher.named('levels').length > 0, { what: 'the first levels event' });

  await t.test('invoke prints the result, or the error text as it stands with exit 1', async () => {
    const state = await invoke('get_state');
    assert.deepEqual(Object.keys(state).sort(), ['hotkey_errors', 'mic', 'seconds', 'settings', 'voice']);

    const wrong = await run(['invoke', 'capture', '{"on":"false"}']);
    assert.equal(wrong.code, 1);
    assert.equal(wrong.stderr, 'invalid args `on` for command `capture`: expected a boolean\n');
    assert.equal((await getState()).settings.capture, true, 'recording did not change');

    const unknown = await run(['invoke', 'no_such_command']);
    assert.equal(unknown.code, 1);
    assert.equal(unknown.stderr, 'command `no_such_command` not found\n');
  });

  await t.test('pause refuses clips with "Capture is paused"; resume records again', async () => {
    const before = clipFolders().length;
    assert.equal((await run(['pause'])).code, 0);
    const paused = await getState();
    assert.equal(paused.voice.status, 'off');
    assert.equal(paused.mic.status, 'off');
    assert.equal(JSON.parse(fs.readFileSync(path.join(configDir, 'settings.json'), 'utf8')).capture, false);

    const refused = await run(['clip']);
    assert.equal(refused.code, 1);
    assert.equal(refused.stderr, 'Capture is paused\n');
    assert.equal(clipFolders().length, before);
    await waitFor(() => watcher.named('clipped').some((e) => e.payload.kind === 'blocked'), { what: 'a blocked clip' });

    assert.equal((await run(['resume'])).code, 0);
    await waitUntilLive();
  });

  await t.test('clip prints the new folder and shows the pop-up in the corner', async () => {
    await sleep(3500);   // enough recorded for a 3 s clip
    const result = await run(['clip', '3']);
    assert.equal(result.code, 0, result.stderr);
    const folder = result.stdout.trim();
    assert.equal(path.dirname(folder), clipsDir);
    const clip = JSON.parse(fs.readFileSync(path.join(folder, 'clip.json'), 'utf8'));
    assert.ok(Math.abs(clip.seconds - 3) < 0.01, `a 3 s clip, got ${clip.seconds}`);
    assert.ok(fs.statSync(path.join(folder, 'voice.wav')).size > 3 * 48000 * 8);
    await waitFor(() => watcher.named('clipped').some((e) => e.payload.kind === 'clip' && e.payload.clip.id === clip.id),
      { what: 'the clipped event' });
    assert.ok(watcher.named('toast').some((e) => e.payload.clip?.id === clip.id), 'the toast event');

    const toast = await waitFor(() => viewableWindow(TOAST), { what: 'the pop-up window' });
    const screen = screenSize();
    // No panel on this X server: the work area is the whole screen.
    assert.deepEqual([toast.x, toast.y, toast.width, toast.height],
      [screen.width - 360 - 20, screen.height - 108 - 20, 360, 108]);
  });

  await t.test('copy_file leaves the file on the clipboard as a file URI', async () => {
    const folder = clipFolders().at(-1);
    assert.ok(folder, 'a clip to copy');
    const file = path.join(clipsDir, folder, 'voice.wav');
    const copied = await run(['invoke', 'copy_file', JSON.stringify({ path: file })]);
    assert.equal(copied.code, 0, copied.stderr);
    assert.equal(copied.stdout.trim(), 'null');
    const uri = `file://${file.split('/').map(encodeURIComponent).join('/')}`;
    const targets = x('xclip', '-o', '-selection', 'clipboard', '-t', 'TARGETS').split('\n');
    for (const target of ['text/uri-list', 'x-special/gnome-copied-files']) assert.ok(targets.includes(target), target);
    assert.equal(x('xclip', '-o', '-selection', 'clipboard', '-t', 'text/uri-list').trim(), uri);
    assert.equal(x('xclip', '-o', '-selection', 'clipboard', '-t', 'x-special/gnome-copied-files'), `copy\n${uri}`);
  });

  await t.test('toggle pauses and resumes with the pop-up; name asks the main window to name', async () => {
    assert.equal((await run(['toggle'])).code, 0);
    await waitFor(() => watcher.named('clipped').some((e) => e.payload.kind === 'paused'), { what: 'paused' });
    assert.equal((await getState()).settings.capture, false);
    assert.equal((await run(['toggle'])).code, 0);
    await waitFor(() => watcher.named('clipped').some((e) => e.payload.kind === 'resumed'), { what: 'resumed' });
    assert.equal((await getState()).settings.capture, true);

    assert.equal((await run(['name'])).code, 0);
    await waitFor(() => watcher.named('name-clip').some((e) => e.payload === null), { what: 'name-clip' });
    await hideWindows(MAIN);
    assert.equal((await run(['show'])).code, 0);
    await waitFor(() => viewableWindow(MAIN), { what: 'the main window shown again' });
    await waitUntilLive();
  });

  await t.test('a raw command takes its body from standard input and its arguments as headers', async () => {
    const id = path.basename(clipFolders().at(-1));
    const bytes = Buffer.from([0, 1, 2, 255, 10, 13, 0]);
    const saved = await run(['invoke', 'save_export', '--header', `x-clip=${id}`, '--header', 'X-Name=My%20best%20clip.mp3'],
      { input: bytes });
    assert.equal(saved.code, 0, saved.stderr);
    const written = JSON.parse(saved.stdout);
    assert.equal(written, path.join(clipsDir, id, 'exports', 'My best clip.mp3'));
    assert.deepEqual(fs.readFileSync(written), bytes);
  });

  await t.test('quom watch gets about thirty levels a second while the main window is hidden', async () => {
    await hideWindows(MAIN);
    try {
      // The hidden page asks for no levels of its own; a watcher still asks for thirty.
      await sleep(500);
      const before = watcher.named('levels').length;
      await sleep(2000);
      const count = watcher.named('levels').length - before;
      figure('levels events to quom watch in 2 s, main window hidden', count);
      // Thirty a second is about sixty; the window's fifteen would be thirty, its none none.
      assert.ok(count >= 40 && count <= 80, `${count} levels events in 2 s`);
    } finally {
      assert.equal((await run(['show'])).code, 0);
      await waitFor(() => viewableWindow(MAIN), { what: 'the main window shown again' });
    }
  });

  await t.test('reveal with no file manager tells the main window where to look', async () => {
    const folder = path.join(clipsDir, clipFolders().at(-1));
    for (const [item, where] of [[path.join(folder, 'voice.wav'), folder], [folder, folder]]) {
      const from = watcher.events.length;
      const result = await run(['invoke', 'reveal', JSON.stringify({ path: item })]);
      assert.equal(result.code, 0, result.stderr);
      assert.equal(result.stdout.trim(), 'null', 'reveal never fails');
      await watcher.next((e) => e.event === 'notice' && e.payload.bold === where, from, `the notice for ${item}`);
    }
    const notice = watcher.named('notice').at(-1).payload;
    assert.deepEqual(notice, { text: "No file manager answered. It's in", bold: folder, tone: 'info' });
  });

  await t.test('levels keep coming while the main window is shown', async () => {
    assert.ok(viewableWindow(MAIN));
    const levelsBefore = watcher.named('levels').length;
    await waitFor(() => watcher.named('levels').length >= levelsBefore + 30, { what: 'thirty more levels events' });
  });

  await t.test('quit ends the instance with exit code 0 and ends watch', async () => {
    assert.equal((await run(['quit'])).code, 0);
    assert.equal(await app.exited, 0);
    assert.equal(await watcher.exited, 0);
    assert.equal((await run(['show'])).code, 2);
  });
});

test('a clips folder that cannot be created stops start-up with "QUOM failed to start"', async (t) => {
  const config = fs.mkdtempSync(path.join(process.env.HOME, 'config-'));
  t.after(() => fs.rmSync(config, { recursive: true, force: true }));
  fs.mkdirSync(path.join(config, 'com.tarnbridge.quom'));
  fs.writeFileSync(path.join(config, 'com.tarnbridge.quom', 'settings.json'), '{"folder": "/proc/quom-clips"}');
  const app = startApp([], { env: { XDG_CONFIG_HOME: config } });
  await waitFor(() => app.stderr.includes('QUOM failed to start'), { what: 'the failure message' });
  assert.match(app.stderr, /^QUOM failed to start: cannot create the clips folder \/proc\/quom-clips: /);
  // The same message waits in a dialog; while it does, no instance answers.
  assert.equal((await run(['show'])).code, 2);
  const dialog = await waitFor(() => viewableWindow('QUOM'), { what: 'the failure dialog' });
  // The dialog's Close button has the focus.
  x('xdotool', 'windowfocus', '--sync', dialog.id);
  x('xdotool', 'key', '--window', dialog.id, 'Return');
  assert.equal(await app.exited, 1);
});
