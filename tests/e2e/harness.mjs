// Driving the real QUOM binary on the throw-away desktop that run.sh sets up: the
// command line, the X server (xdotool, xwininfo) and /proc for CPU figures.

import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

export const binary = process.env.QUOM_BINARY;
if (!binary) throw new Error('QUOM_BINARY is not set: run these tests through tests/e2e/run.sh');

export const configDir = path.join(process.env.XDG_CONFIG_HOME, 'com.tarnbridge.quom');
export const clipsDir = path.join(process.env.XDG_MUSIC_DIR, 'QUOM');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Runs the binary to completion: { code, stdout, stderr }.
export function run(args, { input, env, timeoutMs = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (data) => (stdout += data));
    child.stderr.on('data', (data) => (stderr += data));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`quom ${args.join(' ')} did not finish within ${timeoutMs} ms`));
    }, timeoutMs);
    child.on('error', reject);
    child.on('close', (code) => {
      clearTimeout(timer);
      resolve({ code, stdout, stderr });
    });
    // A command may exit before its input is closed; that is not a failure.
    child.stdin.on('error', () => {});
    child.stdin.end(input ?? '');
  });
}

// Polls `probe` until it returns something truthy; fails after `timeoutMs`.
export async function waitFor(probe, { timeoutMs = 15000, every = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(every);
  }
}

// Starts the application; `exited` resolves to its exit code.
export function startApp(args = [], { env } = {}) {
  const child = spawn(binary, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const app = { child, stderr: '', startedAt: performance.now() };
  child.stdout.on('data', () => {});
  child.stderr.on('data', (data) => (app.stderr += data));
  app.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
  return app;
}

export async function invoke(command, json) {
  const result = await run(json === undefined ? ['invoke', command] : ['invoke', command, json]);
  if (result.code !== 0) throw new Error(`invoke ${command} failed (${result.code}): ${result.stderr}`);
  return JSON.parse(result.stdout);
}

export async function getState() {
  const result = await run(['invoke', 'get_state']);
  return result.code === 0 ? JSON.parse(result.stdout) : null;
}

// Waits until both tracks record; returns the milliseconds since `since`.
export async function waitUntilLive(since = performance.now(), timeoutMs = 30000, app = null) {
  await waitFor(
    async () => {
      if (app && app.child.exitCode !== null) throw new Error(`quom ended early (${app.child.exitCode}): ${app.stderr}`);
      const state = await getState();
      return state && state.voice.status === 'live' && state.mic.status === 'live';
    },
    { timeoutMs, every: 50, what: 'both sources live' },
  );
  return performance.now() - since;
}

export async function quitApp(app) {
  if (app.child.exitCode !== null) return app.child.exitCode;
  await run(['quit']);
  const timer = setTimeout(() => app.child.kill('SIGKILL'), 15000);
  const code = await app.exited;
  clearTimeout(timer);
  return code;
}

// `quom watch`, collecting every event line.
export function watchEvents() {
  const child = spawn(binary, ['watch'], { stdio: ['ignore', 'pipe', 'pipe'] });
  const watcher = { child, events: [] };
  let pending = '';
  child.stdout.on('data', (data) => {
    pending += data;
    let newline;
    while ((newline = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, newline);
      pending = pending.slice(newline + 1);
      if (line) watcher.events.push(JSON.parse(line));
    }
  });
  watcher.exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  watcher.named = (name) => watcher.events.filter((event) => event.event === name);
  // Connected once the first event (the meter's `levels`, thirty times a second) arrives.
  watcher.connected = () => waitFor(() => watcher.events.length > 0, { what: '`quom watch` to hear its first event' });
  // The first event after `from` (an index into `events`) that `matches`.
  watcher.next = (matches, from, what) =>
    waitFor(() => watcher.events.slice(from).find(matches), { what });
  watcher.stop = () => {
    child.kill();
    return watcher.exited;
  };
  return watcher;
}

export function x(command, ...args) {
  return execFileSync(command, args, { encoding: 'utf8' });
}

// A method call on the session bus; `args` in GVariant text.
export function gdbus(destination, objectPath, method, ...args) {
  return x('gdbus', 'call', '--session', '--dest', destination, '--object-path', objectPath, '--method', method, '--', ...args);
}

// A window manager (openbox) for the rest of the test `t`, once it manages the screen.
export async function startWindowManager(t) {
  const manager = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  t.after(() => manager.kill());
  await waitFor(() => {
    try {
      return x('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').includes('window id');
    } catch {
      return false;
    }
  }, { what: 'openbox to manage the screen' });
}

// A desktop with a tray: the sandbox has none of its own, so a stand-in takes the
// StatusNotifierWatcher name until the test `t` ends ("Close to tray" hides the main
// window only where a tray can bring it back).
export async function startTrayHost(t) {
  const program = path.join(path.dirname(binary), 'quom_e2e_tray_host');
  const host = spawn(program, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => host.kill());
  let ready = false;
  host.stdout.on('data', (data) => (ready ||= String(data).includes('ready')));
  await waitFor(() => {
    if (host.exitCode !== null) throw new Error(`the tray stand-in exited with ${host.exitCode}`);
    return ready;
  }, { what: 'the tray stand-in' });
  return host;
}

// The tray menu's ids on the bus, in menu order: open, clip, pause, separator, quit.
export const TRAY_ITEM = { open: 1, clip: 2, pause: 3, quit: 5 };

// The bus name of the tray item of the instance with this process id.
export async function trayBusName(pid) {
  return waitFor(() => {
    const names = gdbus('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListNames');
    return names.match(new RegExp(`org\\.kde\\.StatusNotifierItem-${pid}-\\d+`))?.[0];
  }, { what: 'the tray item on the bus' });
}

// Chooses a tray menu item, as the tray host does on a click.
export const clickTrayItem = (name, id) =>
  gdbus(name, '/MenuBar', 'com.canonical.dbusmenu.Event', String(id), 'clicked', '<0>', '0');

// X windows with exactly this title.
export function windowsTitled(title) {
  try {
    return x('xdotool', 'search', '--name', `^${title}$`).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

export function windowInfo(id) {
  const info = x('xwininfo', '-id', id);
  const number = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return {
    x: number('Absolute upper-left X'),
    y: number('Absolute upper-left Y'),
    width: number('Width'),
    height: number('Height'),
    viewable: /Map State: IsViewable/.test(info),
  };
}

// Unmaps every window with this title, as if the user had closed it, and waits until none shows.
export async function hideWindows(title) {
  for (const id of windowsTitled(title)) x('xdotool', 'windowunmap', '--sync', id);
  await waitFor(() => viewableWindow(title) === null, { what: `"${title}" to be hidden` });
}

// The viewable window with this title, if any.
export function viewableWindow(title) {
  return windowsTitled(title).map((id) => ({ id, ...windowInfo(id) })).find((w) => w.viewable) ?? null;
}

export function screenSize() {
  const [width, height] = x('xdpyinfo').match(/dimensions:\s+(\d+)x(\d+)/).slice(1).map(Number);
  return { width, height };
}

export function clipFolders() {
  if (!fs.existsSync(clipsDir)) return [];
  return fs.readdirSync(clipsDir).filter((name) => /^c\d+$/.test(name)).sort();
}

// CPU seconds (user + system) used so far by a process and all its descendants.
export function cpuSeconds(rootPid) {
  const ticksPerSecond = 100;
  const parents = new Map();
  const ticks = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(entry), Number(fields[1]));
      ticks.set(Number(entry), Number(fields[11]) + Number(fields[12]));
    } catch {
      // The process ended meanwhile.
    }
  }
  const inTree = (pid) => {
    for (let current = pid; current > 1; current = parents.get(current) ?? 0) {
      if (current === rootPid) return true;
    }
    return false;
  };
  let own = 0;
  let total = 0;
  for (const [pid, value] of ticks) {
    if (!inTree(pid)) continue;
    total += value;
    if (pid === rootPid) own += value;
  }
  return { own: own / ticksPerSecond, total: total / ticksPerSecond };
}

// A loopback port that was free a moment ago.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// Starts WebKitWebDriver on a free port and waits until it answers. The port is free when
// chosen but may be taken before the driver binds it: a driver that exits early is started
// again on another port. Returns { driverProcess, url }.
export async function startWebDriver() {
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore' });
    let exited = false;
    driverProcess.on('exit', () => (exited = true));
    const url = `http://127.0.0.1:${port}`;
    const answered = await waitFor(async () => {
      if (exited) return 'exited';
      const ok = await fetch(`${url}/status`).then((r) => r.ok, () => false);
      return ok && 'ready';
    }, { what: 'WebKitWebDriver' });
    if (answered === 'ready') return { driverProcess, url };
    if (attempt === 3) throw new Error('WebKitWebDriver could not listen on a free port three times');
  }
}

// A figure for the report: printed, never asserted.
export function figure(label, value) {
  console.log(`FIGURE ${label}: ${value}`);
}

// Waits until no instance answers any more (one that is ending may take a moment).
export async function waitForNoInstance(timeoutMs = 15000) {
  await waitFor(async () => (await run(['invoke', 'get_state'])).code === 2, { timeoutMs, what: 'the instance to end' });
}
