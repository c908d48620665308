// The sign-in token against the desktop keyrings a user may have: gnome-keyring's Secret
// Service locked behind a prompt nobody answers, without a default keyring (the user
// cancels the question to create one), hung (a stopped daemon), or no Secret Service at
// all. Each case runs on a D-Bus bus of its own that starts no services, with the
// keyring files in a folder of its own, and signs in the way the page does (`store_token`).
// The sign-in must finish with the token kept somewhere the next start finds it, the
// program must end and come up again, and the question to create a keyring comes once.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { run, sleep, startApp, waitFor } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const PROMPTER = path.join(here, '..', 'support', 'fake_prompter.py');
const PASSWORD = 'e2e-keyring-password';
// Far longer than the program may wait on a keyring, far shorter than a hang.
const BOUND_MS = 15000;

// A session bus that starts only the services in ROOT/services (none unless a case adds one).
function privateBus(ending, root) {
  const socketDir = path.join(root, 'bus');
  fs.mkdirSync(socketDir);
  fs.mkdirSync(path.join(root, 'services'), { recursive: true });
  const config = path.join(root, 'bus.conf');
  fs.writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=${socketDir}</listen><auth>EXTERNAL</auth>
<servicedir>${path.join(root, 'services')}</servicedir>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>\n`);
  const [address, pid] = execFileSync('dbus-daemon',
    [`--config-file=${config}`, '--fork', '--print-address=1', '--print-pid=1'], { encoding: 'utf8' })
    .trim().split('\n');
  ending.push(() => process.kill(Number(pid)));
  return address;
}

// A background process of the case, ended (woken first, if it was stopped) when the case ends.
function spawnKept(ending, command, args, env, { input } = {}) {
  const child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'ignore'] });
  child.stdin.end(input ?? '');
  const exited = new Promise((resolve) => child.on('exit', resolve));
  ending.push(async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.kill('SIGCONT');
    child.kill('SIGTERM');
    await exited;
  });
  return { child, exited };
}

const busCall = (env, ...args) => execFileSync('gdbus', ['call', '--session', ...args], { env, encoding: 'utf8' });
const secretsOwned = (env) => busCall(env, '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
  '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets').includes('true');
const defaultKeyring = (env) => busCall(env, '--dest', 'org.freedesktop.secrets', '--object-path',
  '/org/freedesktop/secrets', '--method', 'org.freedesktop.Secret.Service.ReadAlias', 'default');

// gnome-keyring's Secret Service on the case's bus; `unlock` gives it the login password.
async function startKeyring(ending, env, { unlock }) {
  const args = ['--foreground', '--components=secrets', ...(unlock ? ['--unlock'] : [])];
  const daemon = spawnKept(ending, 'gnome-keyring-daemon', args, env, { input: unlock ? PASSWORD : '' });
  await waitFor(() => secretsOwned(env), { what: 'the Secret Service' });
  return daemon;
}

// The desktop's prompter, noting every prompt it shows; `answer` is "cancel" or "ignore".
async function startPrompter(ending, env, answer) {
  const { child } = spawnKept(ending, '/usr/bin/python3', [PROMPTER, answer], env);
  const prompter = { lines: [] };
  let pending = '';
  child.stdout.on('data', (data) => {
    pending += data;
    for (let newline; (newline = pending.indexOf('\n')) >= 0; pending = pending.slice(newline + 1)) {
      prompter.lines.push(JSON.parse(pending.slice(0, newline)));
    }
  });
  prompter.prompts = () => prompter.lines.filter((line) => line.prompt);
  await waitFor(() => prompter.lines.some((line) => line.ready), { what: 'the prompter' });
  return prompter;
}

// The desktops, each set up on the case's bus and data folder.
const CASES = [
  {
    name: 'no Secret Service on the bus',
    setUp: async () => ({}),
  },
  {
    name: 'a Secret Service that the bus starts on demand but never comes up',
    setUp: async (ending, env, root) => {
      // The started program never takes the name; it ends when the case's folder goes.
      fs.writeFileSync(path.join(root, 'services', 'org.freedesktop.secrets.service'),
        '[D-BUS Service]\nName=org.freedesktop.secrets\n'
        + `Exec=/bin/sh -c "while [ -d '${root}' ]; do sleep 0.2; done"\n`);
      return {};
    },
  },
  {
    name: 'a locked login keyring whose unlock prompt nobody answers',
    setUp: async (ending, env) => {
      // The login keyring made with a password, then a fresh daemon that has not been given it.
      const first = await startKeyring(ending, env, { unlock: true });
      await waitFor(() => defaultKeyring(env).includes('/collection/login'), { what: 'the login keyring' });
      first.child.kill('SIGTERM');
      await first.exited;
      await waitFor(() => !secretsOwned(env), { what: 'the first daemon to go' });
      const prompter = await startPrompter(ending, env, 'ignore');
      await startKeyring(ending, env, { unlock: false });
      return { prompter };
    },
  },
  {
    name: 'no default keyring, and the user cancels creating one',
    setUp: async (ending, env) => {
      const prompter = await startPrompter(ending, env, 'cancel');
      await startKeyring(ending, env, { unlock: false });
      assert.match(defaultKeyring(env), /objectpath '\/'/, 'no default keyring');
      return { prompter, createAsked: true };
    },
  },
  {
    name: 'a Secret Service that never answers (a stopped daemon)',
    setUp: async (ending, env) => {
      const daemon = await startKeyring(ending, env, { unlock: true });
      await waitFor(() => defaultKeyring(env).includes('/collection/login'), { what: 'the login keyring' });
      daemon.child.kill('SIGSTOP');
      return {};
    },
  },
];

// A command to the running program that must answer within the bound.
async function bounded(args, what) {
  const result = await run(args, { timeoutMs: BOUND_MS }).catch((error) => {
    throw new Error(`${what}: ${error.message}`);
  });
  assert.equal(result.code, 0, `${what}: ${result.stderr}`);
  return JSON.parse(result.stdout || 'null');
}

async function comeUp(env) {
  const app = startApp(['--hidden'], { env });
  await waitFor(async () => {
    if (app.child.exitCode !== null) throw new Error(`quom ended early (${app.child.exitCode}): ${app.stderr}`);
    return (await run(['invoke', 'get_state'])).code === 0;
  }, { timeoutMs: BOUND_MS, what: 'the program to come up' });
  return app;
}

// A program the case left running ends before its folder goes.
async function endApp(app) {
  if (app.child.exitCode !== null || app.child.signalCode !== null) return;
  app.child.kill('SIGKILL');
  await app.exited;
}

async function quitWithin(app) {
  await run(['quit']);
  const ended = await Promise.race([app.exited, sleep(BOUND_MS).then(() => 'still running')]);
  if (ended === 'still running') app.child.kill('SIGKILL');
  assert.equal(ended, 0, `quom ended with ${ended}: ${app.stderr}`);
}

test('signing in never waits on the keyring, whatever the desktop offers', async (top) => {
  for (const each of CASES) await top.test(`with ${each.name}`, async (t) => {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quom-e2e-keyring-'));
    // Everything the case started ends in the reverse order, the folder last.
    const ending = [() => fs.rmSync(root, { recursive: true, force: true })];
    t.after(async () => {
      for (const end of ending.reverse()) await Promise.resolve().then(end).catch(() => {});
    });
    const data = path.join(root, 'data');
    fs.mkdirSync(data);
    const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: privateBus(ending, root), XDG_DATA_HOME: data };
    const desktop = await each.setUp(ending, env, root);
    const token = `tok-${process.pid}-${Date.now()}`;

    const first = await comeUp(env);
    ending.push(() => endApp(first));
    // The page asks for the kept token as it starts, and a second start of the program
    // meanwhile hands over to this one and ends.
    const asked = bounded(['invoke', 'get_token'], 'reading the token at start');
    asked.catch(() => {});  // reported where it is awaited
    const second = await run([], { timeoutMs: BOUND_MS, env });
    assert.equal(second.code, 0, second.stderr);
    assert.equal(await asked, null);

    // Signing in: the page waits for the token to be kept.
    assert.equal(await bounded(['invoke', 'store_token', JSON.stringify({ token })], 'keeping the token'), null);
    assert.equal(await bounded(['invoke', 'get_token'], 'reading the token back'), token);
    await quitWithin(first);

    // The next start finds the token, and signing in again asks nothing new.
    const next = await comeUp(env);
    ending.push(() => endApp(next));
    assert.equal(await bounded(['invoke', 'get_token'], 'reading the token after a restart'), token);
    assert.equal(await bounded(['invoke', 'store_token', JSON.stringify({ token })], 'keeping the token again'), null);
    await quitWithin(next);

    if (desktop.createAsked) {
      const prompts = desktop.prompter.prompts();
      assert.equal(prompts.length, 1, `asked once to create a keyring: ${JSON.stringify(prompts)}`);
      assert.equal(prompts[0].message, 'Choose password for new keyring');
    }
  });
});
