// Figures of the clip editor in the real program, each against a baseline measured in
// the same run: a render against the audio's own length, the MP3 command through the
// page's bridge against the lame tool, and the program's CPU with the editor open against
// the tray alone and, previewing, against Debian's volume control showing live input
// meters (the yardstick of bench/live_view_cpu.sh). Run through bench/editor_bench.sh;
// prints FIGURE lines, asserts nothing about speed. QUOM_BENCH_CASES=text runs only the
// parts whose name holds the text ("cpu").

import { test } from 'node:test';
import { execFileSync, spawn } from 'node:child_process';
import { makeClip, openInEditor, setControls, sum, tone, waitLoaded } from '../tests/e2e/editor_support.mjs';
import { binary, cpuSeconds, figure, run, sleep, waitFor, windowsTitled } from '../tests/e2e/harness.mjs';
import { startUi } from '../tests/e2e/ui_support.mjs';

const SECONDS = Number(process.env.QUOM_BENCH_SECONDS ?? 10);
const only = (process.env.QUOM_BENCH_CASES ?? '').toLowerCase();
const skip = (name) => !name.toLowerCase().includes(only);
// One part of the figures, run unless QUOM_BENCH_CASES leaves it out.
const part = (t, name, body) => t.test(name, { skip: skip(name) }, body);

// Share of one core the program and its web processes used over a stretch.
async function cpuShare(pid) {
  const before = cpuSeconds(pid);
  const started = performance.now();
  await sleep(SECONDS * 1000);
  const after = cpuSeconds(pid);
  return (100 * (after.total - before.total)) / ((performance.now() - started) / 1000);
}

// The volume control's input tab with its meters running, on the same display and streams.
async function volumeControlShare() {
  const meters = spawn('pavucontrol', ['--tab=4'], { stdio: 'ignore' });
  try {
    await waitFor(() => windowsTitled('Volume Control').length > 0, { timeoutMs: 20000, what: 'the volume control' });
    await sleep(3000);
    return await cpuShare(meters.pid);
  } finally {
    meters.kill();
  }
}

test('editor figures', async (t) => {
  // The yardstick first, before the program runs.
  const volumeControl = skip('CPU') ? 0 : await volumeControlShare();
  const ui = await startUi(t);
  const pid = ui.appPid;
  const clip = await makeClip('bench long', 30, sum(tone(220, 0.3), tone(1500, 0.1)), tone(330, 0.2));

  await part(t, 'CPU with the editor open, idle and previewing, against the tray alone', async () => {
    figure('CPU, pavucontrol --tab=4 with live meters (% of one core)', volumeControl.toFixed(1));
    // The window hidden as "Close to tray" hides it; the page asks without waiting.
    await ui.execute("fetch('ipc://localhost/window.hide', { method: 'POST' }); return true");
    await sleep(1000);
    const tray = await cpuShare(pid);
    figure('CPU, tray only (% of one core)', tray.toFixed(1));
    await run(['show']);
    await ui.openTab('Clips');
    const library = await cpuShare(pid);
    figure('CPU, window open on the library (% of one core)', `${library.toFixed(1)} (${(library / Math.max(tray, 0.1)).toFixed(2)}× the tray)`);
    await openInEditor(ui, clip);
    await waitLoaded(ui);
    await ui.settled();
    const idle = await cpuShare(pid);
    figure('CPU, editor open and idle (% of one core)', `${idle.toFixed(1)} (${(idle / Math.max(tray, 0.1)).toFixed(2)}× the tray)`);
    await ui.click(await ui.button('Loop (L)'));
    await ui.click(await ui.button('Play'));
    await ui.one(() => ui.css('.play-button.playing'), 'the preview');
    // The preview's first pass may play on Web Audio while its render is made; from the
    // next pass on (the loop) it plays the render. The figure is that steady state, the
    // render's one-time cost left out; a render still not ready after two passes is
    // measured as it plays.
    const source = async () => ui.execute('return document.querySelector(".play-button").dataset.preview ?? "unknown"');
    const started = performance.now();
    while ((await source()) !== 'render' && performance.now() - started < 65000) await sleep(250);
    await sleep(1000);
    const previewing = await cpuShare(pid);
    // Played from its render (a media element) or, while that was not ready, by Web Audio.
    const playedFrom = await source();
    figure('CPU, editor previewing in a loop (% of one core)', `${previewing.toFixed(1)} (${(previewing / Math.max(tray, 0.1)).toFixed(2)}× the tray; played from ${playedFrom === 'render' ? 'its render' : 'Web Audio'})`);
    const rendering = (await ui.execute('return window.__QUOM_SOFTWARE_RENDERING__ === true')) ? 'without a GPU' : 'with a GPU';
    const focused = (await ui.execute('return document.hasFocus()')) ? 'focused' : 'unfocused';
    const ratio = previewing / Math.max(volumeControl, 0.1);
    figure(`editor previewing against pavucontrol's meters (drawn ${rendering}, ${focused}; goal ≤ 3×)`,
      `${ratio.toFixed(2)}× (${ratio <= 3 ? 'met' : 'NOT met'})`);
    await ui.click(await ui.button('Pause'));
    await ui.click(await ui.button('Loop (L)'));
  });

  await part(t, 'render of a 30 s selection with every effect', async () => {
    await setControls(ui, {
      sliders: { 'Speed & pitch': 1, 'Bass boost': 8, Echo: 0.4, Reverb: 0.5, Distortion: 0.3, 'Fade in': 0.5, 'Fade out': 0.5 },
      switches: { Radio: true, Robot: true, Reverse: true },
    });
    await ui.click(await ui.one(() => ui.xpath('//div[contains(@class, "format-chips")]/button[.="WAV"]')));
    const started = performance.now();
    await ui.click(await ui.button('Save file'));
    await waitFor(() => ui.execute('return document.querySelector(".export-result") !== null'), { what: 'the file', timeoutMs: 120000, every: 10 });
    const seconds = (performance.now() - started) / 1000;
    const audio = 30 + 0.4 + 1.6 * 0.5;
    const renderSeconds = (await ui.execute("return performance.getEntriesByName('quom-render').at(-1).duration")) / 1000;
    figure('render + WAV + save of 30 s with every effect (s)', seconds.toFixed(2));
    figure('render alone (s)', renderSeconds.toFixed(2));
    figure('render speed against real time (goal ≥ 10×)', `${(audio / renderSeconds).toFixed(1)}× (with WAV and save ${(audio / seconds).toFixed(1)}×)`);
  });

  await part(t, 'what the render spends its time on: nodes alone over 31 s of noise', async () => {
    const spent = await ui.executeAsync(`const done = arguments[arguments.length - 1];
      (async () => {
        const out = {};
        const noise = (n) => {
          const buffer = new AudioBuffer({ numberOfChannels: 2, length: n, sampleRate: 48000 });
          for (let c = 0; c < 2; c++) buffer.getChannelData(c).forEach((_, i, data) => (data[i] = Math.random() * 2 - 1));
          return buffer;
        };
        const dry = noise(48000 * 30);
        const impulse = noise(Math.floor(48000 * 1.9));
        const curve = new Float32Array(2048).map((_, j) => Math.tanh(3 * ((2 * j) / 2048 - 1)));
        const stages = {
          source: () => [],
          'wave shaper 4x': (ctx) => [new WaveShaperNode(ctx, { curve, oversample: '4x' })],
          'wave shaper, no oversampling': (ctx) => [new WaveShaperNode(ctx, { curve })],
          convolver: (ctx) => [new ConvolverNode(ctx, { buffer: impulse })],
          'three biquads': (ctx) => ['highpass', 'lowpass', 'lowshelf'].map((type) => new BiquadFilterNode(ctx, { type, frequency: 400 })),
        };
        for (const [name, make] of Object.entries(stages)) {
          const ctx = new OfflineAudioContext({ numberOfChannels: 2, length: 48000 * 31, sampleRate: 48000 });
          let last = new AudioBufferSourceNode(ctx, { buffer: dry });
          last.start(0);
          for (const node of make(ctx)) { last.connect(node); last = node; }
          last.connect(ctx.destination);
          const started = performance.now();
          await ctx.startRendering();
          out[name] = Math.round(performance.now() - started);
        }
        done(out);
      })().catch((error) => done(String(error)));`);
    for (const [name, ms] of Object.entries(spent)) figure(`render of 31 s, ${name} (ms)`, `${ms} (${(31000 / ms).toFixed(1)}× real time)`);
  });

  await part(t, 'encode_mp3 of 120 s at 192 kbit/s through the page\'s bridge, against the lame tool', async () => {
    const frames = 120 * 48000;
    const pageMs = await ui.executeAsync(`const done = arguments[arguments.length - 1];
      const frames = arguments[0];
      const pcm = new Int16Array(frames * 2);
      for (let i = 0; i < frames; i++) {
        pcm[2 * i] = Math.round(12000 * Math.sin(2 * Math.PI * 440 * i / 48000));
        pcm[2 * i + 1] = Math.round(9000 * Math.sin(2 * Math.PI * 1250 * i / 48000));
      }
      const started = performance.now();
      fetch('ipc://localhost/encode_mp3', { method: 'POST', headers: { 'Content-Type': 'application/octet-stream', 'x-bitrate': '192' }, body: pcm })
        .then((reply) => reply.arrayBuffer())
        .then((bytes) => done([performance.now() - started, bytes.byteLength]), (error) => done(String(error)));`, frames);
    const pcm = Buffer.alloc(frames * 4);
    for (let i = 0; i < frames; i++) {
      pcm.writeInt16LE(Math.round(12000 * Math.sin((2 * Math.PI * 440 * i) / 48000)), i * 4);
      pcm.writeInt16LE(Math.round(9000 * Math.sin((2 * Math.PI * 1250 * i) / 48000)), i * 4 + 2);
    }
    const started = performance.now();
    const reference = execFileSync('lame', ['--quiet', '-r', '-s', '48', '--bitwidth', '16', '--signed', '--little-endian',
      '-m', 's', '-q', '3', '--cbr', '-b', '192', '--nores', '-t', '--noreplaygain', '-', '-'],
    { input: pcm, stdio: ['pipe', 'pipe', 'ignore'], maxBuffer: 64 * 1024 * 1024 });
    const lameMs = performance.now() - started;
    const [ms, bytes] = pageMs;
    figure('encode_mp3 120 s at 192 kbit/s through the bridge (ms)', `${ms.toFixed(0)} (${bytes} bytes; the tool: ${reference.length})`);
    figure('lame tool on the same PCM (ms)', lameMs.toFixed(0));
    figure('encode_mp3 against the lame tool (goal ≤ 1.1×)', `${(ms / lameMs).toFixed(2)}×`);
    const cliStarted = performance.now();
    const viaCli = await new Promise((resolve, reject) => {
      const child = spawn(binary, ['invoke', 'encode_mp3', '--header', 'x-bitrate=192'], { stdio: ['pipe', 'pipe', 'ignore'] });
      let size = 0;
      child.stdout.on('data', (data) => (size += data.length));
      child.on('error', reject);
      child.on('close', () => resolve(size));
      child.stdin.end(pcm);
    });
    const cliMs = performance.now() - cliStarted;
    figure('encode_mp3 through the command line (ms)', `${cliMs.toFixed(0)} (${viaCli} bytes, ${(cliMs / lameMs).toFixed(2)}× the tool)`);
  });
});
