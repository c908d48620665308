// What the program does when things go wrong from outside: clients of the command
// channel that send too much, too little or leave early, what a crash left in the clips
// folder, and a buffer length the machine cannot hold.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import os from 'node:os';
import { clipsDir, configDir, getState, invoke, quitApp, run, startApp, waitFor, waitUntilLive } from './harness.mjs';

const socketPath = path.join(process.env.XDG_RUNTIME_DIR, 'com.tarnbridge.quom', 'instance.sock');

// Connects, writes `bytes` (as far as the instance takes them), optionally ends the
// sending side, and collects what comes back until the instance closes.
function rawClient(bytes, { end = true, readBytes = Infinity } = {}) {
  return new Promise((resolve) => {
    const socket = net.createConnection(socketPath);
    let answer = '';
    let finished = false;
    const done = () => {
      if (finished) return;
      finished = true;
      socket.destroy();
      resolve(answer);
    };
    socket.on('data', (data) => {
      answer += data;
      if (answer.length >= readBytes) done();   // leaves in the middle of the reply
    });
    socket.on('error', () => {});
    socket.on('close', done);
    socket.on('connect', () => {
      if (bytes.length) socket.write(bytes, () => {});
      if (end) socket.end();
    });
  });
}

async function clipWorks(what) {
  const result = await run(['clip', '5']);
  assert.equal(result.code, 0, `a clip after ${what}: ${result.stderr}`);
  assert.ok(fs.existsSync(path.join(result.stdout.trim(), 'clip.json')), `a listed clip after ${what}`);
}

function residentMegabytes(pid) {
  const line = fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
  return Number(line.split(/\s+/)[1]) / 1024;
}

test('the command channel survives every malformed client while clips are made', async (t) => {
  const app = startApp(['--hidden']);
  t.after(() => quitApp(app));
  await waitUntilLive(app.startedAt, 30000, app);

  // Clips keep being made the whole time.
  let clipping = true;
  const clipFailures = [];
  const loop = (async () => {
    while (clipping) {
      const result = await run(['clip', '5']);
      if (result.code !== 0) clipFailures.push(result.stderr);
    }
  })();
  t.after(async () => {
    clipping = false;
    await loop;
  });

  await t.test('a 10 MB request line is refused with a clear error', async () => {
    const answer = await rawClient(`{"verb":"show","pad":"${'a'.repeat(10 << 20)}"}\n`);
    assert.equal(answer, '{"ok":false,"error":"request line too long (at most 1 MiB)"}\n');
    await clipWorks('a 10 MB line');
  });

  await t.test('a truncated request is malformed', async () => {
    assert.equal(await rawClient('{"verb":"cli'), '{"ok":false,"error":"malformed request"}\n');
    await clipWorks('a truncated request');
  });

  await t.test('a declared body longer than what follows', async () => {
    const answer = await rawClient(
      '{"verb":"invoke","command":"save_export","raw":true,"headers":{"x-clip":"c1"},"body_length":5000}\nshort');
    assert.equal(answer, '{"ok":false,"error":"request body shorter than declared"}\n');
    await clipWorks('a body cut short');
  });

  await t.test('a client that leaves in the middle of its reply', async () => {
    const answer = await rawClient('{"verb":"invoke","command":"get_state","raw":false,"headers":{},"body":"{}"}\n',
      { readBytes: 10 });
    assert.ok(answer.startsWith('{"ok":true'), answer);
    await clipWorks('a client that left mid-reply');
  });

  await t.test('a client that connects and sends nothing', async () => {
    const silent = rawClient('', { end: false });
    await clipWorks('a silent client connected');
    assert.equal(await silent, '{"ok":false,"error":"request incomplete: the sender stopped sending"}\n');
    await clipWorks('a silent client closed');
  });

  await t.test('a raw body arrives whole', async () => {
    const body = Buffer.alloc(3 << 20, 7);
    const result = await run(['invoke', 'save_export', '--header', 'x-clip=c1', '--header', 'x-name=big.bin'],
      { input: body });
    assert.equal(result.code, 0, result.stderr);
    const saved = JSON.parse(result.stdout);
    assert.equal(fs.statSync(saved).size, 3 << 20);
    fs.rmSync(path.join(clipsDir, 'c1'), { recursive: true, force: true });
  });

  clipping = false;
  await loop;
  assert.deepEqual(clipFailures, [], 'every clip made beside the bad clients worked');
  console.log(`FIGURE resident memory after the bad clients: ${residentMegabytes(app.child.pid).toFixed(0)} MB`);
});

test('what a crash left in the clips folder is gone at the next start, the user\'s own files stay', async (t) => {
  const unfinished = path.join(clipsDir, 'c1000');
  const users = path.join(clipsDir, 'c1001');
  const finished = path.join(clipsDir, 'c1002');
  fs.mkdirSync(path.join(unfinished), { recursive: true });
  fs.writeFileSync(path.join(unfinished, 'voice.wav'), 'RIFF');
  fs.writeFileSync(path.join(unfinished, '.mic.wav.tmp-42-1'), 'RIFF');
  fs.mkdirSync(users, { recursive: true });
  fs.writeFileSync(path.join(users, 'voice.wav'), 'RIFF');
  fs.writeFileSync(path.join(users, 'notes.txt'), 'mine');
  fs.mkdirSync(path.join(finished, 'exports'), { recursive: true });
  fs.writeFileSync(path.join(finished, 'clip.json'), '{"id":"c1002"}');
  fs.writeFileSync(path.join(finished, 'exports', 'best.mp3'), 'ID3');
  fs.writeFileSync(path.join(finished, 'exports', '.best.mp3.tmp-42-2'), 'ID3');
  t.after(() => {
    for (const folder of [unfinished, users, finished]) fs.rmSync(folder, { recursive: true, force: true });
  });

  const app = startApp(['--hidden']);
  t.after(() => quitApp(app));
  await waitUntilLive(app.startedAt, 30000, app);

  assert.equal(fs.existsSync(unfinished), false);
  assert.deepEqual(fs.readdirSync(users).sort(), ['notes.txt', 'voice.wav']);
  assert.deepEqual(fs.readdirSync(path.join(finished, 'exports')), ['best.mp3']);
  assert.match(app.stderr, /removed what an interrupted write left behind: .*c1000\n/);
});

test('a kill -9 while a clip is written leaves nothing behind after the next start', async (t) => {
  const before = new Set(fs.readdirSync(clipsDir));
  const app = startApp(['--hidden']);
  t.after(() => quitApp(app));
  await waitUntilLive(app.startedAt, 30000, app);

  // Caught in the middle: a new clip folder that has no clip.json yet.
  const clipping = run(['clip']).catch(() => null);
  const unfinished = await waitFor(() => fs.readdirSync(clipsDir).find((name) => !before.has(name)
    && !fs.existsSync(path.join(clipsDir, name, 'clip.json'))), { every: 1, what: 'a clip being written' });
  app.child.kill('SIGKILL');
  await app.exited;
  await clipping;
  const folder = path.join(clipsDir, unfinished);
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const left = fs.existsSync(folder) ? fs.readdirSync(folder) : [];

  const next = startApp(['--hidden']);
  t.after(() => quitApp(next));
  await waitUntilLive(next.startedAt, 30000, next);
  if (left.includes('clip.json')) {
    // The kill came after the clip was complete: it is a whole, listed clip.
    assert.deepEqual(left.sort(), ['clip.json', 'mic.wav', 'voice.wav']);
  } else {
    assert.equal(fs.existsSync(folder), false, `left after the kill: ${left.join(', ')}`);
  }
  for (const name of fs.readdirSync(clipsDir)) {
    if (before.has(name)) continue;
    assert.ok(fs.existsSync(path.join(clipsDir, name, 'clip.json')), `${name} is a whole clip`);
  }
});

// A small file system of its own that fills up (the sandbox runs as root, as CI does).
function smallDisk(t, folder, size, { removeAfter = false } = {}) {
  fs.mkdirSync(folder, { recursive: true });
  execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'tmpfs', folder]);
  t.after(() => {
    execFileSync('umount', ['-l', folder]);
    if (removeAfter) fs.rmSync(folder, { recursive: true, force: true });
  });
}

// Writes zeros until the file system has no room left.
function fillUp(file) {
  try {
    fs.writeFileSync(file, Buffer.alloc(1 << 20));
  } catch (error) {
    if (error.code !== 'ENOSPC') throw error;
    return;
  }
  throw new Error(`${file}: the disk did not fill up`);
}

test('a full disk: a clip that does not fit leaves nothing, a settings save that does not fit changes nothing',
  async (t) => {
    const app = startApp(['--hidden']);
    t.after(() => quitApp(app));
    await waitUntilLive(app.startedAt, 30000, app);
    const start = await getState();

    // Clips: 5 s is 1.9 MB a track; the voice track fits in 3 MB, the mic track does not.
    const small = fs.mkdtempSync(path.join(os.tmpdir(), 'quom-full-'));
    smallDisk(t, small, '3m', { removeAfter: true });
    await invoke('save_settings', JSON.stringify({ settings: { ...start.settings, folder: small } }));
    const failed = await run(['clip', '5']);
    assert.equal(failed.code, 1);
    assert.equal(failed.stderr, "Couldn't save the clip: No space left on device (os error 28)\n");
    assert.deepEqual(fs.readdirSync(small), [], 'nothing of the failed clip holds the space');
    const fits = await run(['clip', '2']);
    assert.equal(fits.code, 0, fits.stderr);
    assert.deepEqual(fs.readdirSync(fits.stdout.trim()).sort(), ['clip.json', 'mic.wav', 'voice.wav']);
    await invoke('save_settings', JSON.stringify({ settings: start.settings }));

    // Settings: the configuration folder is full.
    const settingsPath = path.join(configDir, 'settings.json');
    const onDisk = fs.readFileSync(settingsPath, 'utf8');
    smallDisk(t, configDir, '64k');
    fs.writeFileSync(settingsPath, onDisk);
    fillUp(path.join(configDir, 'filler'));
    const refused = await run(['invoke', 'save_settings',
      JSON.stringify({ settings: { ...start.settings, toast: !start.settings.toast, seconds: 60 } })]);
    assert.equal(refused.code, 1);
    assert.equal(refused.stderr, "Couldn't save the settings: No space left on device (os error 28)\n");
    const after = await getState();
    assert.deepEqual(after.settings, start.settings, 'memory keeps what the disk keeps');
    assert.equal(fs.readFileSync(settingsPath, 'utf8'), onDisk);
    assert.deepEqual(fs.readdirSync(configDir).sort(), ['filler', 'settings.json']);
  });

test('a buffer length the machine cannot hold keeps the program running and says so', async (t) => {
  const settingsPath = path.join(configDir, 'settings.json');
  const before = fs.existsSync(settingsPath) ? fs.readFileSync(settingsPath, 'utf8') : null;
  t.after(() => (before === null ? fs.rmSync(settingsPath, { force: true }) : fs.writeFileSync(settingsPath, before)));
  fs.mkdirSync(configDir, { recursive: true });
  fs.writeFileSync(settingsPath, JSON.stringify({ seconds: 4294967295 }));

  const app = startApp(['--hidden']);
  t.after(() => quitApp(app));
  const state = await waitFor(async () => {
    if (app.child.exitCode !== null) throw new Error(`quom ended (${app.child.exitCode}): ${app.stderr}`);
    const current = await getState();
    return current && current.voice.detail === "Buffer too long for this machine's memory" ? current : null;
  }, { what: 'the buffer message' });
  assert.equal(state.mic.detail, "Buffer too long for this machine's memory");
  assert.equal(state.settings.seconds, 4294967295);
  assert.equal(JSON.parse(fs.readFileSync(settingsPath, 'utf8')).seconds, 4294967295);

  // A length that fits records again.
  const saved = await run(['invoke', 'save_settings', JSON.stringify({ settings: { ...state.settings, seconds: 10 } })]);
  assert.equal(saved.code, 0, saved.stderr);
  await waitUntilLive();
});
