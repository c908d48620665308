// The cases of live_view_cpu.sh, run inside its sandbox: the baseline first, then QUOM
// driven through WebKitWebDriver. Prints one line per case: CPU in % of one core, the
// ratio to the baseline and the goal for that case.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { cpuSeconds, run, sleep, waitFor, windowsTitled, x } from '../tests/e2e/harness.mjs';
import { startUi } from '../tests/e2e/ui_support.mjs';

const seconds = Number(process.env.QUOM_BENCH_SECONDS ?? 20);
// QUOM_BENCH_CASES: only the cases whose name holds this text (any case), for a quick look.
const only = (process.env.QUOM_BENCH_CASES ?? '').toLowerCase();
const wanted = (name) => name.toLowerCase().includes(only);
const MAIN_TITLE = 'QUOM by Tarnbridge';

// Ends the run of cases early when the rest are not wanted.
class Skip extends Error {}

// QUOM_BENCH_THREADS=N: also prints the N busiest threads of each case, to see where
// its cost goes.
const threadsShown = Number(process.env.QUOM_BENCH_THREADS ?? 0);

// CPU ticks of every thread in the process tree of `rootPid`, by "process/thread" name.
function threadTicks(rootPid) {
  const parents = new Map();
  const names = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')));
    } catch {
      // The process ended meanwhile.
    }
  }
  const inTree = (pid) => {
    for (let current = pid; current > 1; current = parents.get(current) ?? 0) if (current === rootPid) return true;
    return false;
  };
  const ticks = new Map();
  for (const pid of parents.keys()) {
    if (!inTree(pid)) continue;
    let tasks;
    try {
      tasks = fs.readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const task of tasks) {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/task/${task}/stat`, 'utf8');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const key = `${names.get(pid)}/${stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))} ${task}`;
        ticks.set(key, Number(fields[11]) + Number(fields[12]));
      } catch {
        // The thread ended meanwhile.
      }
    }
  }
  return ticks;
}

// CPU of a process tree over `seconds`, in % of one core.
async function measure(pid) {
  const before = cpuSeconds(pid).total;
  const threadsBefore = threadsShown > 0 ? threadTicks(pid) : new Map();
  const started = performance.now();
  await sleep(seconds * 1000);
  const elapsed = (performance.now() - started) / 1000;
  if (threadsShown > 0) {
    const busiest = [...threadTicks(pid)]
      .map(([key, value]) => [key.replace(/ \d+$/, ''), value - (threadsBefore.get(key) ?? 0)])
      .sort((a, b) => b[1] - a[1])
      .slice(0, threadsShown);
    for (const [name, value] of busiest) console.log(`    ${name.padEnd(40)} ${(value / elapsed).toFixed(1).padStart(6)} %`);
  }
  return (100 * (cpuSeconds(pid).total - before)) / elapsed;
}

function windowId(title) {
  return windowsTitled(title)[0] ?? '';
}

// --- The baseline: the volume control's input tab, its meters running. ------------------
const pavucontrol = spawn('pavucontrol', ['--tab=4'], { stdio: 'ignore' });
await waitFor(() => windowId('Volume Control'), { timeoutMs: 20000, what: 'the volume control' });
await sleep(3000);
const baseline = await measure(pavucontrol.pid);
pavucontrol.kill();
console.log(`baseline  pavucontrol --tab=4: ${baseline.toFixed(1)} % of a core`);

// --- The hidden window's baseline: two parec on the streams QUOM captures, in its format
// and with its 20 ms fragments: the voice app's speakers (their monitor; the voice app's
// player comes and goes with each line it says) and the microphone.
const parecArgs = ['--format=float32le', '--rate=48000', '--channels=2', '--latency-msec=20', '--raw'];
const parecs = ['@DEFAULT_MONITOR@', '@DEFAULT_SOURCE@'].map((device) =>
  spawn('parec', [...parecArgs, `--device=${device}`], { stdio: ['ignore', 'ignore', 'inherit'] }));
await sleep(2000);
const parecShares = await Promise.all(parecs.map((each) => measure(each.pid)));
for (const each of parecs) each.kill();
const captureBaseline = parecShares[0] + parecShares[1];
console.log(`baseline  two parec on the same streams: ${captureBaseline.toFixed(1)} % of a core`);

// --- QUOM. --------------------------------------------------------------------------------
const cleanups = [];
const ui = await startUi({ after: (step) => cleanups.push(step) });
const rows = [];
try {
  const main = windowId(MAIN_TITLE);
  x('xdotool', 'windowsize', main, '1240', '800');
  const pid = ui.appPid;
  const rendering = await ui.execute('return window.__QUOM_SOFTWARE_RENDERING__ === true ? "software" : "GPU"');
  console.log(`QUOM draws its pages with: ${rendering}`);

  // Something else to give the focus to.
  const other = spawn('xmessage', ['-geometry', '+0+0', 'another window'], { stdio: 'ignore' });
  cleanups.push(() => other.kill());
  await waitFor(() => windowId('xmessage'), { what: 'the other window' });

  const focusMain = async () => {
    x('xdotool', 'windowactivate', '--sync', main);
    await waitFor(() => ui.execute('return document.hasFocus()'), { what: 'the main window to have the focus' });
  };
  const cases = [
    ['Live view, focused, with sound', 'Live', focusMain, 3],
    ['Live view, unfocused', 'Live', async () => {
      x('xdotool', 'windowactivate', '--sync', windowId('xmessage'));
      await waitFor(async () => !(await ui.execute('return document.hasFocus()')), { what: 'the focus to leave' });
    }, 1],
    ["What's new, focused", "What's new", focusMain, 1],
    ['Settings, focused', 'Settings', focusMain, 1],
    ['Shortcuts, focused', 'Shortcuts', focusMain, 1],
  ];
  for (const [name, tab, arrange, goal] of cases) {
    if (!wanted(name)) continue;
    await focusMain();
    await ui.openTab(tab);
    await arrange();
    await sleep(2000);
    rows.push([name, await measure(pid), goal]);
  }
  // Tray only: the main window closed to the tray from its title bar.
  if (!wanted('tray only')) throw new Skip();
  await focusMain();
  await ui.execute('document.querySelector(\'button[aria-label="Close to tray"]\').click()');
  await waitFor(() => !x('xwininfo', '-id', main).includes('IsViewable'), { what: 'the main window to close to the tray' });
  // The web view gives back its memory in the first seconds after the window closes; the
  // figure is the program as it then listens, for hours.
  await sleep(Number(process.env.QUOM_BENCH_SETTLE_SECONDS ?? 15) * 1000);
  rows.push(['tray only', await measure(pid), 1, captureBaseline, 'two parec']);
  await run(['show']);
} catch (error) {
  if (!(error instanceof Skip)) throw error;
} finally {
  for (const step of cleanups.reverse()) await step();
}

let failed = false;
for (const [name, cpu, goal, against = baseline, baselineName = 'pavucontrol'] of rows) {
  const ratio = cpu / against;
  const met = ratio <= goal;
  failed ||= !met;
  console.log(`${name.padEnd(32)} ${cpu.toFixed(1).padStart(6)} % of a core  ${ratio.toFixed(2)}× ${baselineName}` +
    `  (goal ≤ ${goal}×: ${met ? 'met' : 'NOT met'})`);
}
process.exitCode = failed ? 3 : 0;
