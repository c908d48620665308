// The clip editor in the real shell: clips of known tones written by the test, opened
// from the library, shaped through the controls, and exported through the real Web
// Audio render; the exported files are read back and measured here.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { makeClip, openInEditor, RATE, setControls, silence, sum, tone, waitLoaded } from './editor_support.mjs';
import { binary, waitFor, x } from './harness.mjs';
import { KEY, startUi, xpathText } from './ui_support.mjs';

const SPACE = '\uE00D';

// Runs `quom invoke encode_mp3` with PCM on its standard input: { code, stdout (bytes), stderr }.
function invokeEncode(pcm, bitRate) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, ['invoke', 'encode_mp3', '--header', `x-bitrate=${bitRate}`]);
    const out = [];
    let stderr = '';
    child.stdout.on('data', (data) => out.push(data));
    child.stderr.on('data', (data) => (stderr += data));
    child.on('error', reject);
    child.on('close', (code) => resolve({ code, stdout: Buffer.concat(out), stderr }));
    child.stdin.end(pcm);
  });
}

// Interleaved 16-bit stereo: two tones.
function pcmOf(frames) {
  const pcm = Buffer.alloc(frames * 4);
  for (let i = 0; i < frames; i++) {
    pcm.writeInt16LE(Math.round(12000 * Math.sin((2 * Math.PI * 440 * i) / RATE)), i * 4);
    pcm.writeInt16LE(Math.round(9000 * Math.sin((2 * Math.PI * 1250 * i) / RATE)), i * 4 + 2);
  }
  return pcm;
}

// --- Reading exports back ----------------------------------------------------------------

function readWav(file) {
  const bytes = fs.readFileSync(file);
  assert.equal(bytes.toString('latin1', 0, 4), 'RIFF');
  assert.equal(bytes.toString('latin1', 36, 40), 'data');
  const frames = bytes.readUInt32LE(40) / 4;
  const left = new Float64Array(frames);
  const right = new Float64Array(frames);
  for (let i = 0; i < frames; i++) {
    left[i] = bytes.readInt16LE(44 + i * 4) / 32768;
    right[i] = bytes.readInt16LE(46 + i * 4) / 32768;
  }
  return { bytes, frames, left, right };
}

// Amplitude of one frequency in a stretch of samples (Goertzel).
function level(samples, frequency, from = 0, to = samples.length) {
  const w = (2 * Math.PI * frequency) / RATE;
  const c = 2 * Math.cos(w);
  let s1 = 0;
  let s2 = 0;
  for (let i = from; i < to; i++) {
    const s = samples[i] + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return (2 * Math.sqrt(s1 * s1 + s2 * s2 - c * s1 * s2)) / (to - from);
}

const db = (ratio) => 20 * Math.log10(ratio);

function rms(samples, fromSeconds, toSeconds) {
  let total = 0;
  const from = Math.round(fromSeconds * RATE);
  const to = Math.round(toSeconds * RATE);
  for (let i = from; i < to; i++) total += samples[i] * samples[i];
  return Math.sqrt(total / (to - from));
}

// --- Driving the editor -------------------------------------------------------------------

const readout = (ui) => ui.execute('return [...document.querySelectorAll(".readout-value")].map((each) => each.textContent)');
const playLabel = (ui) => ui.execute('return document.querySelector(".play-button").getAttribute("aria-label")');

async function preset(ui, name) {
  await ui.click(await ui.one(() => ui.xpath(`//div[contains(@class, "preset-chips")]/button[normalize-space(.)=${xpathText(name)}]`)));
}

// Runs "Save file" in the chosen format and gives the written file once the result shows.
async function saveFile(ui, clip, format = 'WAV') {
  await ui.click(await ui.one(() => ui.xpath(`//div[contains(@class, "format-chips")]/button[.=${xpathText(format)}]`)));
  const file = path.join(clip.dir, 'exports', `${clip.title}.${format.toLowerCase()}`);
  fs.rmSync(file, { force: true });
  await ui.click(await ui.button('Save file'));
  const shown = await waitFor(() => ui.execute(
    'const box = document.querySelector(".export-result, .out-panel .notice-box"); return box && box.textContent'),
  { what: 'the export result', timeoutMs: 30000 });
  assert.match(shown, /^Saved · \d+ (KB|MB)\.Show$/);
  assert.ok(fs.existsSync(file), `${file} written`);
  return file;
}

test('the clip editor', async (t) => {
  const ui = await startUi(t);
  // Tones for the filters on the voice track, one tone for speed and robot on the mic track.
  const tones = await makeClip('editor tones', 1,
    sum(tone(60, 0.1), tone(100, 0.1), tone(1000, 0.1), tone(2000, 0.1), tone(8000, 0.1)), tone(440, 0.4));
  // One 20 ms burst at 0.1 s for the echo.
  const burst = await makeClip('editor burst', 1, (t) => (t >= 0.1 && t < 0.12 ? 0.5 * Math.sin(2 * Math.PI * 1000 * t) : 0), silence);
  // Thirty seconds of hum with one loud stretch from 12 to 16 s.
  const long = await makeClip('editor long', 30, (t) => (t >= 12 && t < 16 ? tone(700, 0.6)(t) : tone(200, 0.02)(t)), silence);

  await t.test('opens from the library with the waveform, the title and the clip\'s length', async () => {
    await openInEditor(ui, tones);
    assert.equal(await ui.execute('return document.querySelector("nav [aria-current=page]").getAttribute("aria-label")'), 'Clips');
    await waitLoaded(ui);
    assert.equal(await ui.execute('return document.querySelector(".editor-title").value'), 'editor tones');
    assert.deepEqual(await readout(ui), ['0:00.0 – 0:01.0', '0:01.0']);
    const painted = await ui.execute(`const canvas = document.querySelector('.editor-wave canvas');
      const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let lit = 0; for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) lit += 1; return lit;`);
    assert.ok(painted > 2000, `the waveform is drawn (${painted} pixels)`);
  });

  await t.test('the waveform repaints only when what it shows changes; the playhead moves on a layer of its own', async () => {
    // Count the canvas's repaints of its whole width (every one starts by clearing it), and
    // the moves of the playhead's own layer, backwards ones apart.
    await ui.execute(`const canvas = document.querySelector('.editor-wave canvas');
      const ctx = canvas.getContext('2d');
      const clear = ctx.clearRect;
      window.wavePaints = 0;
      ctx.clearRect = function (...args) {
        if (args[2] * this.getTransform().a >= canvas.width - 1) window.wavePaints += 1;
        return clear.apply(this, args);
      };
      const head = document.querySelector('.editor-playhead');
      window.headMoves = { all: 0, back: 0, at: new DOMMatrix(getComputedStyle(head).transform).m41 };
      new MutationObserver(() => {
        const at = new DOMMatrix(head.style.transform).m41;
        window.headMoves.all += 1;
        if (at < window.headMoves.at) window.headMoves.back += 1;
        window.headMoves.at = at;
      }).observe(head, { attributes: true, attributeFilter: ['style'] });
      return true;`);
    const paints = () => ui.execute('return window.wavePaints');
    const moves = () => ui.execute('return window.headMoves');
    // Frames the page has shown since `frames(true)` started counting.
    const countFrames = () => ui.execute('window.shownFrames = 0; const f = () => { window.shownFrames += 1; requestAnimationFrame(f); }; requestAnimationFrame(f); return true');
    const framesShown = () => ui.execute('return window.shownFrames');

    await ui.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': await ui.one(() => ui.css('.editor-wave')) }, x: 40, y: 0 }] }]);
    await waitFor(async () => (await paints()) >= 1, { what: 'a repaint for the hover line' });
    const settled = await paints();
    await countFrames();
    await waitFor(async () => (await framesShown()) >= 30, { what: '30 frames' });
    assert.equal(await paints(), settled, 'no repaint while nothing changes');

    // Looping, so the one-second clip keeps playing while the playhead moves.
    const loop = await ui.one(() => ui.css('.loop-button'));
    await ui.click(loop);
    // The pointer left the waveform for the button: the hover line goes.
    await waitFor(async () => (await paints()) > settled, { what: 'a repaint without the hover line' });
    const before = await paints();
    await ui.click(await ui.button('Play'));
    await waitFor(async () => (await moves()).all >= 12, { what: 'the playhead to move while playing', timeoutMs: 20000 });
    // The preview plays its render through a media element (Web Audio's output costs far
    // more to keep running), by the next loop at the latest, and the playhead follows it.
    const source = () => ui.execute('return document.querySelector(".play-button").dataset.preview ?? ""');
    await waitFor(async () => (await source()) === 'render', { what: 'the preview to play its render', timeoutMs: 10000 });
    const onRender = (await moves()).all;
    await waitFor(async () => (await moves()).all >= onRender + 6, { what: 'the playhead to follow the render' });
    await ui.click(await ui.button('Pause'));
    const moved = await moves();
    // Only a playhead that jumps back to the selection's start turns every bar it had played
    // back at once; a playhead moving on repaints only the bars it passed.
    const whole = (await paints()) - before;
    assert.ok(whole <= moved.back, `${whole} whole repaints while playing, ${moved.back} loops`);
    await waitFor(async () => (await playLabel(ui)) === 'Play', { what: 'stopped' });
    await ui.click(loop);
    await waitFor(async () => (await ui.attribute(loop, 'aria-pressed')) === 'false', { what: 'loop off' });
  });

  await t.test('Space plays and stops, L loops, [ and ] trim to the playhead', async () => {
    assert.equal(await playLabel(ui), 'Play');
    await ui.chord(SPACE);
    await waitFor(async () => (await playLabel(ui)) === 'Pause', { what: 'playing' });
    await ui.chord(SPACE);
    await waitFor(async () => (await playLabel(ui)) === 'Play', { what: 'stopped' });

    const loop = await ui.one(() => ui.css('.loop-button'));
    assert.equal(await ui.attribute(loop, 'aria-pressed'), 'false');
    await ui.chord('l');
    await waitFor(async () => (await ui.attribute(loop, 'aria-pressed')) === 'true', { what: 'loop on' });
    await ui.chord('l');
    await waitFor(async () => (await ui.attribute(loop, 'aria-pressed')) === 'false', { what: 'loop off' });

    // A click in the middle of the stopped waveform moves the playhead to 0.5 s.
    await ui.click(await ui.one(() => ui.css('.editor-wave')));
    await ui.chord(']');
    await waitFor(async () => (await readout(ui))[0] === '0:00.0 – 0:00.5', { what: '] to trim the end' });
    await ui.chord('[');
    await waitFor(async () => (await readout(ui))[0] === '0:00.4 – 0:00.5', { what: '[ to trim the start' });

    // Inside the title field the keys are text.
    const title = await ui.one(() => ui.css('.editor-title'));
    await ui.click(title);
    await ui.chord('l');
    assert.equal(await ui.execute('return document.querySelector(".editor-title").value'), 'editor tonesl');
    assert.equal(await ui.attribute(loop, 'aria-pressed'), 'false');
    await ui.chord(KEY.Backspace);
    await ui.click(await ui.button('Reset trim'));
    await waitFor(async () => (await readout(ui))[0] === '0:00.0 – 0:01.0', { what: 'Reset trim' });
  });

  await t.test('a preset chip lights and sets its values', async () => {
    const lit = () => ui.execute('return [...document.querySelectorAll(".preset-chips .chip.marked")].map((chip) => chip.textContent)');
    assert.deepEqual(await lit(), ['Clean']);
    await preset(ui, 'Chipmunk');
    await waitFor(async () => JSON.stringify(await lit()) === '["Chipmunk"]', { what: 'Chipmunk lit' });
    assert.equal(await ui.execute('return document.querySelector(\'input[aria-label="Speed & pitch"]\').value'), '1.55');
    await setControls(ui, { sliders: { 'Speed & pitch': 1.56 } });
    await waitFor(async () => (await lit()).length === 0, { what: 'no chip lit' });
    await preset(ui, 'Clean');
  });

  await t.test('renders: frame counts, the final peak, speed, bass and radio', async () => {
    const clean = readWav(await saveFile(ui, tones));
    assert.equal(clean.bytes.length, 192044);
    assert.equal(clean.frames, 48000);
    const peak = Math.max(...clean.left.map(Math.abs), ...clean.right.map(Math.abs));
    assert.ok(Math.abs(peak - 0.97) < 0.002, `normalised to 0.97 (${peak})`);

    await setControls(ui, { sliders: { Echo: 0.5 } });
    const echoed = readWav(await saveFile(ui, tones));
    assert.equal(echoed.bytes.length, 345644);
    assert.equal(echoed.frames, 86400);
    await preset(ui, 'Clean');

    // The mic's 440 Hz alone, at double speed: half the frames, an octave up.
    await setControls(ui, { sliders: { Voice: 0, 'Speed & pitch': 2 } });
    const fast = readWav(await saveFile(ui, tones));
    assert.equal(fast.frames, 24000);
    assert.ok(level(fast.left, 880) > 0.5, `880 Hz carries the tone (${level(fast.left, 880)})`);
    assert.ok(level(fast.left, 440) < 0.02, `440 Hz is gone (${level(fast.left, 440)})`);
    await preset(ui, 'Clean');

    // Robot: a ring modulator at 50 Hz moves 440 Hz to 390 and 490 Hz.
    await setControls(ui, { switches: { Robot: true } });
    const robot = readWav(await saveFile(ui, tones));
    assert.ok(level(robot.left, 390) > 0.3 && level(robot.left, 490) > 0.3,
      `side bands at 390 and 490 Hz (${level(robot.left, 390)}, ${level(robot.left, 490)})`);
    assert.ok(level(robot.left, 440) < 0.05, `440 Hz is gone (${level(robot.left, 440)})`);
    await preset(ui, 'Clean');

    // The voice's tones without normalising, plain, with bass and with radio.
    await setControls(ui, { sliders: { Voice: 1, 'Your mic': 0 }, switches: { Normalise: false } });
    const plain = readWav(await saveFile(ui, tones));
    await setControls(ui, { sliders: { 'Bass boost': 12 } });
    const bass = readWav(await saveFile(ui, tones));
    const lift60 = db(level(bass.left, 60) / level(plain.left, 60));
    const lift2k = db(level(bass.left, 2000) / level(plain.left, 2000));
    assert.ok(lift60 > 9 && lift60 < 12.5, `60 Hz lifted by about 12 dB (${lift60.toFixed(2)})`);
    assert.ok(Math.abs(lift2k) < 0.5, `2 kHz left alone (${lift2k.toFixed(2)})`);
    await preset(ui, 'Radio');
    const radio = readWav(await saveFile(ui, tones));
    const against1k = (render, frequency) => db(level(render.left, frequency) / level(render.left, 1000));
    const cut100 = against1k(plain, 100) - against1k(radio, 100);
    const cut8k = against1k(plain, 8000) - against1k(radio, 8000);
    assert.ok(cut100 > 15, `100 Hz cut against 1 kHz (${cut100.toFixed(1)} dB)`);
    assert.ok(cut8k > 10, `8 kHz cut against 1 kHz (${cut8k.toFixed(1)} dB)`);
  });

  await t.test('echo repeats 0.24 s apart, each at its level', async () => {
    await openInEditor(ui, burst);
    await waitLoaded(ui);
    await setControls(ui, { sliders: { Echo: 0.5 }, switches: { Normalise: false } });
    const echoed = readWav(await saveFile(ui, burst));
    // Each window holds one whole burst, so their loudness compares the levels.
    const dry = rms(echoed.left, 0.09, 0.13);
    const first = rms(echoed.left, 0.33, 0.37);
    const second = rms(echoed.left, 0.57, 0.61);
    assert.ok(dry > 0.1, `the burst (${dry})`);
    assert.ok(Math.abs(first / dry - 0.5) < 0.02, `first repeat at 0.5 of the level (${first / dry})`);
    assert.ok(Math.abs(second / first - 0.475) < 0.02, `second at 0.475 of the first (${second / first})`);
    // Where each repeat begins: 0.24 s after the one before, within a few milliseconds.
    const onset = (from) => {
      const start = Math.round(from * RATE);
      for (let i = start; i < echoed.frames; i++) if (Math.abs(echoed.left[i]) > 0.02) return i / RATE;
      return Infinity;
    };
    const starts = [onset(0.05), onset(0.2), onset(0.45)];
    for (const [k, at] of starts.entries()) {
      assert.ok(Math.abs(at - (0.1 + 0.24 * k)) < 0.003, `repeat ${k} begins at ${at.toFixed(4)} s`);
    }
    assert.ok(rms(echoed.left, 0.22, 0.33) < 0.01, 'silence between the repeats');
  });

  await t.test('"Make soundboard-ready" saves the loudest 5.15 s as 128 kbit/s MP3 on the clipboard', async () => {
    await openInEditor(ui, long);
    await waitLoaded(ui);
    await setControls(ui, { switches: { Normalise: false } });
    await ui.click(await ui.button('Make soundboard-ready'));
    const shown = await waitFor(() => ui.execute(
      'const box = document.querySelector(".export-result, .out-panel .notice-box"); return box && box.textContent'),
    { what: 'the soundboard result', timeoutMs: 60000 });
    assert.match(shown, /^Soundboard file ready and copied · \d+ KB\. In Discord: Server Settings → Soundboard → Upload, or paste it\.Show$/);
    const [selection, length] = await readout(ui);
    assert.equal(length, '0:05.1');
    assert.match(selection, /^0:1[01]\.\d – 0:1[56]\.\d$/);
    assert.equal(await ui.execute('return document.querySelector(\'.editor-view input[aria-label="Normalise"]\').checked'), true);

    const file = path.join(long.dir, 'exports', 'editor long (soundboard).mp3');
    const mp3 = fs.readFileSync(file);
    assert.ok(mp3.length < 512 * 1024, `${mp3.length} bytes`);
    // Frame after frame from the first byte: MPEG-1 Layer III, 128 kbit/s, 48 kHz, no CRC.
    let frames = 0;
    for (let at = 0; at < mp3.length; frames++) {
      assert.equal(mp3[at], 0xff, `frame ${frames} starts with a sync byte`);
      assert.equal(mp3[at + 1], 0xfb, `frame ${frames} is MPEG-1 Layer III`);
      assert.equal(mp3[at + 2] & 0xfc, 0x94, `frame ${frames} is 128 kbit/s at 48 kHz`);
      at += 384 + ((mp3[at + 2] >> 1) & 1);
    }
    const seconds = (frames * 1152) / RATE;
    assert.ok(seconds <= 5.2 && seconds > 5, `${seconds} s of frames`);
    const uri = `file://${file.split('/').map(encodeURIComponent).join('/')}`;
    assert.equal(x('xclip', '-o', '-selection', 'clipboard', '-t', 'text/uri-list').trim(), uri);
  });

  await t.test('`quom invoke encode_mp3` writes what the lame tool writes, and names a bad header', async () => {
    const pcm = pcmOf(RATE + 500);
    const encoded = await invokeEncode(pcm, 192);
    assert.equal(encoded.code, 0, encoded.stderr);
    const reference = execFileSync('lame', ['--quiet', '-r', '-s', '48', '--bitwidth', '16', '--signed', '--little-endian',
      '-m', 's', '-q', '3', '--cbr', '-b', '192', '--nores', '-t', '--noreplaygain', '-', '-'], { input: pcm, stdio: ['pipe', 'pipe', 'ignore'] });
    assert.ok(reference.length > 20000);
    assert.ok(encoded.stdout.equals(reference), `${encoded.stdout.length} bytes against the tool's ${reference.length}`);
    const refused = await invokeEncode(pcm, 320);
    assert.equal(refused.code, 1);
    assert.equal(refused.stderr.trim(), 'invalid header `x-bitrate` for command `encode_mp3`: expected 128 or 192');
    assert.equal(refused.stdout.length, 0);
  });

  await t.test('a clip whose tracks cannot be opened says why', async () => {
    const broken = await makeClip('editor broken', 1, silence, silence);
    fs.writeFileSync(path.join(broken.dir, 'voice.wav'), 'not a wave file');
    await openInEditor(ui, broken);
    const text = await waitFor(() => ui.execute('const box = document.querySelector(".editor-view .notice-box"); return box && box.textContent'),
      { what: 'the load notice' });
    assert.match(text, /^This clip's audio couldn't be opened: voice\.wav: /);
    assert.equal((await ui.css('.editor-wave')).length, 0);
    await ui.chord(KEY.Escape);
    await ui.one(() => ui.css('.library-view'), 'the library after Escape');
  });
});
