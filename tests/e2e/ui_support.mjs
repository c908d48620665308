// Driving QUOM's web interface as a user does, through WebKitWebDriver: finding
// elements by what they say, clicking, typing, screenshots and window sizes.
// Each test file starts one instance with `startUi` and ends it with the test.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  binary, clipFolders, clipsDir, configDir, invoke, run, startWebDriver, waitFor, waitForNoInstance, waitUntilLive,
} from './harness.mjs';
import { WebDriver, WebDriverError } from './webdriver.mjs';

export const TOAST_TITLE = 'QUOM';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// WebDriver's names for the keys that have no character of their own.
export const KEY = {
  Control: '\uE009', Shift: '\uE008', Alt: '\uE00A', Enter: '\uE007', Escape: '\uE00C', Backspace: '\uE003',
  F9: '\uE039', F10: '\uE03A', F11: '\uE03B', F12: '\uE03C',
};

// An XPath string literal for any text (quotes included).
export function xpathText(text) {
  if (!text.includes("'")) return `'${text}'`;
  if (!text.includes('"')) return `"${text}"`;
  return `concat(${text.split("'").map((part) => `'${part}'`).join(`, "'", `)})`;
}

// A clip's length as the interface writes it ("0:07", "1:30").
export function duration(seconds) {
  return `${Math.floor(seconds / 60)}:${String(Math.floor(seconds % 60)).padStart(2, '0')}`;
}

// An element id as a script argument (the script receives the element).
export function ref(id) {
  return { [ELEMENT]: id };
}

export class Ui {
  constructor(driver, driverProcess) {
    this.driver = driver;
    this.driverProcess = driverProcess;
    this.main = null;
    this.toast = null;
    this.cleanups = [];
  }

  // What the main page has been sent as `levels` since the first call of either: the
  // loudest voice level, and how many readings. The first call starts listening.
  async levelFeed() {
    return this.execute(`if (window.__e2eLevels === undefined) {
      window.__e2eLevels = { loudestVoice: 0, readings: 0 };
      const emit = window.__quom_emit;
      window.__quom_emit = (name, payload) => {
        if (name === 'levels' && Array.isArray(payload)) {
          window.__e2eLevels.readings += 1;
          window.__e2eLevels.loudestVoice = Math.max(window.__e2eLevels.loudestVoice, Number(payload[0]) || 0);
        }
        return emit(name, payload);
      };
    }
    return window.__e2eLevels;`);
  }

  async loudestVoice() {
    return (await this.levelFeed()).loudestVoice;
  }

  // Runs `step` when the test ends, before the instance quits (last registered first).
  beforeQuit(step) {
    this.cleanups.push(step);
  }

  // Puts the settings back as they are now before the instance quits: the files after
  // this one expect the settings they found.
  async keepSettings() {
    const { settings } = await invoke('get_state');
    this.beforeQuit(async () => {
      const result = await run(['invoke', 'save_settings', JSON.stringify({ settings })]);
      if (result.code !== 0) throw new Error(`could not restore the settings: ${result.stderr}`);
    });
    return settings;
  }

  // The process WebKitWebDriver started: the running instance.
  get appPid() {
    for (const entry of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        if (parent === this.driverProcess.pid && name === path.basename(binary).slice(0, 15)) return Number(entry);
      } catch {
        // The process ended meanwhile.
      }
    }
    return null;
  }

  execute(script, ...args) {
    return this.driver.execute(script, ...args);
  }

  executeAsync(script, ...args) {
    return this.driver.executeAsync(script, ...args);
  }

  async onMain() {
    await this.driver.switchTo(this.main);
  }

  async onToast() {
    await this.driver.switchTo(this.toast);
  }

  // --- Elements -------------------------------------------------------------------------

  // WebKitWebDriver can answer a search with "stale element reference" when the page
  // replaces a node while the search walks it; the page has only moved on, so search again.
  async findAll(using, value) {
    for (let attempt = 1; ; attempt++) {
      try {
        const found = await this.driver.scoped('POST', '/elements', { using, value });
        return found.map((element) => element[ELEMENT]);
      } catch (error) {
        if (!(error instanceof WebDriverError && error.code === 'stale element reference') || attempt === 5) throw error;
      }
    }
  }

  css(selector) {
    return this.findAll('css selector', selector);
  }

  xpath(expression) {
    return this.findAll('xpath', expression);
  }

  // Waits for the first element a finder returns and gives its id.
  async one(finder, what) {
    return waitFor(async () => (await finder())[0], { what: what ?? 'an element' });
  }

  // A button by its accessible name (aria-label) or, failing that, by its visible text.
  button(name) {
    const literal = xpathText(name);
    return this.one(
      () => this.xpath(`//button[@aria-label=${literal} or (not(@aria-label) and normalize-space(.)=${literal})]`),
      `the button "${name}"`,
    );
  }

  // The navigation entry of a tab ("Live", "Clips", ...).
  navigation(label) {
    return this.one(() => this.css(`nav[aria-label="Sections"] button[aria-label="${label}"]`), `the "${label}" entry`);
  }

  // Opens a tab and waits until its view has risen into place.
  async openTab(label) {
    await this.click(await this.navigation(label));
    await waitFor(
      async () => (await this.css(`nav button[aria-label="${label}"][aria-current="page"]`)).length > 0,
      { what: `the "${label}" tab to open` },
    );
    await this.settled();
  }

  // Waits until every CSS animation that ends has ended (entrances, notices), so that
  // things stand where a press or a picture expects them. Endless ones go on, and so do
  // transitions (the clip button's follows the sound all the time).
  settled() {
    return waitFor(() => this.execute(`return document.getAnimations().every((animation) =>
      !(animation instanceof CSSAnimation) || animation.playState !== 'running'
      || animation.effect.getComputedTiming().endTime === Infinity)`),
    { what: 'the page to settle' });
  }

  element(path, body) {
    return this.driver.scoped(body === undefined ? 'GET' : 'POST', `/element/${path}`, body);
  }

  click(id) {
    return this.element(`${id}/click`, {});
  }

  async doubleClick(id) {
    await this.actions([{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', origin: { [ELEMENT]: id }, x: 0, y: 0 },
        { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
        { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
      ],
    }]);
  }

  text(id) {
    return this.element(`${id}/text`);
  }

  attribute(id, name) {
    return this.element(`${id}/attribute/${name}`);
  }

  type(id, text) {
    return this.element(`${id}/value`, { text });
  }

  clear(id) {
    return this.element(`${id}/clear`, {});
  }

  // Keys pressed together, then released in reverse order, on whatever has the focus.
  async chord(...keys) {
    await this.actions([{
      type: 'key', id: 'keyboard',
      actions: [
        ...keys.map((value) => ({ type: 'keyDown', value })),
        ...[...keys].reverse().map((value) => ({ type: 'keyUp', value })),
      ],
    }]);
  }

  async actions(list) {
    await this.driver.scoped('POST', '/actions', { actions: list });
    await this.driver.scoped('DELETE', '/actions');
  }

  // The name a clip without a title shows ("Clip 5 Dec, 14:03"), in the page's own words.
  datedName(createdAt) {
    return this.execute(`return 'Clip ' + new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short',
      hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(new Date(arguments[0]))`, createdAt);
  }

  // --- Window ---------------------------------------------------------------------------

  // The page as a PNG.
  // WebKit takes the picture at the page's next presentation, and a page that is still
  // (nothing moving, as a settled view is without a GPU) presents nothing new: a dot
  // that nobody sees changes each frame while the picture is taken.
  async screenshot() {
    await this.execute(`const dot = document.createElement('div');
      dot.id = 'screenshot-tick';
      dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.004;pointer-events:none';
      document.body.append(dot);
      let frame = 0;
      const tick = () => {
        if (!dot.isConnected) return;
        dot.style.background = frame++ % 2 ? '#000' : '#fff';
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);`);
    try {
      return Buffer.from(await this.driver.scoped('GET', '/screenshot'), 'base64');
    } finally {
      await this.execute("document.getElementById('screenshot-tick')?.remove()");
    }
  }

  windowRect() {
    return this.driver.scoped('GET', '/window/rect');
  }

  setWindowRect(rect) {
    return this.driver.scoped('POST', '/window/rect', rect);
  }

  viewport() {
    return this.execute('return [window.innerWidth, window.innerHeight]');
  }
}

// Starts WebKitWebDriver and, through it, the application with --automation; the
// instance ends with the test `t`. Waits until both sources record.
export async function startUi(t) {
  const { driverProcess, url } = await startWebDriver();
  const driver = new WebDriver(url);
  const ui = new Ui(driver, driverProcess);
  t.after(async () => {
    try {
      for (const step of ui.cleanups.reverse()) await step();
    } finally {
      await driver.quit();
      await waitForNoInstance().finally(() => driverProcess.kill());
    }
  });
  await driver.start(binary, ['--automation']);
  await driver.setScriptTimeout(30000);
  await waitUntilLive();
  ui.main = await driver.currentWindow();
  ui.toast = (await driver.windowHandles()).find((handle) => handle !== ui.main);
  // The full shell is up once the navigation shows.
  await ui.navigation('Live');
  return ui;
}

// --- Files ------------------------------------------------------------------------------

export const settingsFile = path.join(configDir, 'settings.json');

export function readSettings() {
  return JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
}

export function readClip(id) {
  return JSON.parse(fs.readFileSync(path.join(clipsDir, id, 'clip.json'), 'utf8'));
}

// Waits for a clip folder that is not in `before`, with its clip.json written; gives the record.
export async function nextClip(before) {
  const id = await waitFor(() => clipFolders().find((name) => !before.includes(name)), { what: 'a new clip folder' });
  await waitFor(() => fs.existsSync(path.join(clipsDir, id, 'clip.json')), { what: `${id}/clip.json` });
  return readClip(id);
}

// A folder for this run's pictures that outlives the run: $QUOM_SCREENSHOTS when set,
// else a new folder in the temporary directory.
export function screenshotFolder() {
  const chosen = process.env.QUOM_SCREENSHOTS;
  if (!chosen) return fs.mkdtempSync(path.join(os.tmpdir(), 'quom-screenshots-'));
  fs.mkdirSync(chosen, { recursive: true });
  return path.resolve(chosen);
}
