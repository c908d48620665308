// The real Service and the desktop around the program for the cloud tests: a
// quom-service on a loopback port, gnome-keyring's Secret Service on the sandbox's bus,
// and a stand-in browser.

import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { binary, freePort, waitFor } from './harness.mjs';
import { startUi } from './ui_support.mjs';

// The Service, started and stopped by the test; the data folder outlives a restart.
export class Service {
  constructor(port, data) {
    this.port = port;
    this.data = data;
    this.url = `http://127.0.0.1:${port}`;
    this.child = null;
  }

  // `options`: more command-line options of the Service.
  async start(options = []) {
    const program = path.join(path.dirname(binary), 'quom-service');
    this.child = spawn(program, ['--listen', `127.0.0.1:${this.port}`, '--data', this.data, ...options],
      { stdio: 'ignore' });
    const child = this.child;
    await waitFor(async () => {
      if (child.exitCode !== null) throw new Error(`quom-service exited with ${child.exitCode}`);
      return fetch(`${this.url}/api/config`).then((reply) => reply.ok, () => false);
    }, { what: 'the Service' });
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null) return;
    const exited = new Promise((resolve) => this.child.on('exit', resolve));
    this.child.kill();
    await exited;
  }

  async api(pathName, { token, method = 'GET', body } = {}) {
    const headers = token ? { Authorization: `Bearer ${token}` } : {};
    if (body) headers['Content-Type'] = 'application/json';
    const reply = await fetch(this.url + pathName, { method, headers, body: body && JSON.stringify(body) });
    return { status: reply.status, body: await reply.json().catch(() => ({})) };
  }

  // The code of the newest mail to `email` in the outbox.
  mailedCode(email) {
    const folder = path.join(this.data, 'outbox');
    if (!fs.existsSync(folder)) return null;
    for (const name of fs.readdirSync(folder).filter((each) => each.endsWith('.eml')).sort().reverse()) {
      const mail = fs.readFileSync(path.join(folder, name), 'utf8');
      const code = /Subject: Your QUOM code: (\d{6})/.exec(mail);
      if (mail.includes(`To: ${email}\r\n`) && code) return code[1];
    }
    return null;
  }
}

// gnome-keyring's Secret Service on the sandbox's bus, with a login keyring unlocked by a password.
export async function startKeyring(t) {
  const daemon = spawn('gnome-keyring-daemon', ['--replace', '--foreground', '--unlock', '--components=secrets'],
    { stdio: ['pipe', 'ignore', 'ignore'] });
  daemon.stdin.end('e2e-keyring-password');
  t.after(() => daemon.kill());
  await waitFor(() => {
    const owned = execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
      '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets'],
    { encoding: 'utf8' });
    return owned.includes('true');
  }, { what: 'the Secret Service' });
}

// A stand-in browser: the desktop's default for web links, which notes every link it is given.
export function fakeBrowser(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quom-browser-'));
  const launches = path.join(root, 'launches');
  fs.mkdirSync(launches);
  const script = path.join(root, 'browser.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" > "$(mktemp "${launches}/open.XXXXXX")"\n`, { mode: 0o755 });
  const applications = path.join(process.env.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(applications, { recursive: true });
  const desktopFile = path.join(applications, 'quom-e2e-browser.desktop');
  fs.writeFileSync(desktopFile, `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${script} %u\n`
    + 'MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n');
  const mimeapps = path.join(process.env.XDG_CONFIG_HOME, 'mimeapps.list');
  fs.writeFileSync(mimeapps, '[Default Applications]\nx-scheme-handler/http=quom-e2e-browser.desktop\n'
    + 'x-scheme-handler/https=quom-e2e-browser.desktop\n');
  t.after(() => {
    fs.rmSync(desktopFile, { force: true });
    fs.rmSync(mimeapps, { force: true });
    fs.rmSync(root, { recursive: true, force: true });
  });
  return () => fs.readdirSync(launches).map((name) => fs.readFileSync(path.join(launches, name), 'utf8').trim());
}

// A cloud test's start: the Service on a fresh data folder (with `options`), the keyring,
// the stand-in browser, and the program pointed at that Service. Gives the Service, the
// links the browser was handed so far, and the program's interface.
export async function startCloud(t, name, options = []) {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), `quom-e2e-${name}-`));
  t.after(() => fs.rmSync(data, { recursive: true, force: true }));
  const service = new Service(await freePort(), data);
  await service.start(options);
  t.after(() => service.stop());
  await startKeyring(t);
  const opened = fakeBrowser(t);

  process.env.QUOM_SERVICE_URL = service.url;
  t.after(() => delete process.env.QUOM_SERVICE_URL);
  const ui = await startUi(t);
  return { service, opened, ui };
}
