// A whole update in the real program: a self-updating copy in the sandbox's data folder
// asks the real Service, installs the signed release from a file server on loopback,
// switches `current` and starts the new program in its own process with the same
// arguments, which then answers commands. run.sh starts this with a program that trusts
// the build folder's test key (QUOM_UPDATE_TEST_KEY is its secret half).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { binary, getState, quitApp, run, waitFor, watchEvents } from './harness.mjs';

const secretKey = process.env.QUOM_UPDATE_TEST_KEY;
const serviceBinary = process.env.QUOM_SERVICE_BINARY;
const root = path.join(process.env.XDG_DATA_HOME, 'com.tarnbridge.quom');
const work = fs.mkdtempSync(path.join(process.env.HOME, 'update-'));

// bin/quom of a release tree: this very program.
function releaseTree(name) {
  const tree = path.join(work, name);
  fs.mkdirSync(path.join(tree, 'bin'), { recursive: true });
  fs.copyFileSync(binary, path.join(tree, 'bin', 'quom'));
  fs.chmodSync(path.join(tree, 'bin', 'quom'), 0o755);
  return tree;
}

function startService(releases) {
  const child = spawn(serviceBinary, ['--listen', '127.0.0.1:0', '--data', path.join(work, 'service'), '--releases', releases], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let log = '';
  child.stderr.on('data', (data) => (log += data));
  return { child, port: () => /listening on 127\.0\.0\.1:(\d+)/.exec(log)?.[1] };
}

test('an update installs, switches current and restarts into the new version', { timeout: 120000 }, async (t) => {
  assert.ok(secretKey && serviceBinary, 'QUOM_UPDATE_TEST_KEY and QUOM_SERVICE_BINARY must be set');

  // The running copy: 0.2.1 unpacked in versions/, `current` pointing at it.
  fs.mkdirSync(path.join(root, 'versions'), { recursive: true });
  fs.cpSync(releaseTree('running'), path.join(root, 'versions', '0.2.1'), { recursive: true });
  fs.symlinkSync('versions/0.2.1', path.join(root, 'current'));

  // Release 9.9.9: a signed tarball and its manifest.
  const tarball = path.join(work, 'quom-9.9.9-linux-x86_64.tar.gz');
  execFileSync('tar', ['-C', releaseTree('release'), '-czf', tarball, 'bin']);
  execFileSync('minisign', ['-S', '-s', secretKey, '-m', tarball, '-x', `${tarball}.minisig`, '-t', 'QUOM 9.9.9']);
  const files = http.createServer((req, res) => {
    const bytes = fs.readFileSync(tarball);
    res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': bytes.length });
    res.end(bytes);
  });
  await new Promise((resolve) => files.listen(0, '127.0.0.1', resolve));
  t.after(() => files.close());
  const releases = path.join(work, 'releases');
  fs.mkdirSync(path.join(releases, 'linux', 'x86_64'), { recursive: true });
  fs.writeFileSync(
    path.join(releases, 'linux', 'x86_64', '9.9.9.json'),
    JSON.stringify({
      version: '9.9.9',
      notes: 'Faster clips',
      pub_date: '2026-12-13T12:00:00Z',
      url: `http://127.0.0.1:${files.address().port}/quom-9.9.9-linux-x86_64.tar.gz`,
      signature: fs.readFileSync(`${tarball}.minisig`).toString('base64'),
      bundle_id: 'com.tarnbridge.quom',
    }),
  );
  const service = startService(releases);
  t.after(() => service.child.kill());
  const port = await waitFor(service.port, { what: 'the Service listening' });

  const program = path.join(root, 'current', 'bin', 'quom');
  // The installed copy starts, as its launcher starts it.
  const installed = spawn(program, ['--hidden'], {
    env: { ...process.env, QUOM_SERVICE_URL: `http://127.0.0.1:${port}` },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  installed.stderr.on('data', (data) => (stderr += data));
  const exited = new Promise((resolve) => installed.on('exit', (code, signal) => resolve(code ?? signal)));
  const instance = { child: installed, exited, get stderr() { return stderr; } };
  t.after(() => quitApp(instance));
  await waitFor(getState, { timeoutMs: 30000, what: 'the installed copy answering' });

  const offer = JSON.parse((await run(['invoke', 'check_update'])).stdout);
  assert.deepEqual(offer, { version: '9.9.9', notes: 'Faster clips', critical: false });

  const watcher = watchEvents();
  t.after(() => watcher.child.kill());
  await run(['invoke', 'install_update']);
  await waitFor(() => fs.readlinkSync(path.join(root, 'current')) === 'versions/9.9.9', { what: 'current switched' });
  // The same process, now the new version's program, answers again.
  await waitFor(
    async () => fs.realpathSync(`/proc/${installed.pid}/exe`) === fs.realpathSync(path.join(root, 'versions', '9.9.9', 'bin', 'quom')) && (await getState()),
    { timeoutMs: 30000, what: 'the new version answering get_state' },
  );
  assert.equal(installed.exitCode, null, stderr);
  const progress = watcher.events.filter((event) => event.event === 'update-progress');
  assert.ok(progress.length > 0, 'update-progress events');
  // Pieces add up against the announced size (the last ones may go out as the program restarts).
  const size = fs.statSync(tarball).size;
  for (const event of progress) assert.equal(event.payload.total, size);
  const got = progress.map((event) => event.payload.got);
  assert.deepEqual(got, [...got].sort((a, b) => a - b));
  assert.ok(got.at(-1) <= size);
  // The version before stays; nothing half-unpacked is left.
  assert.deepEqual(fs.readdirSync(path.join(root, 'versions')).sort(), ['0.2.1', '9.9.9']);
});
