// Clips of known sounds for the editor's tests and benchmark: track files written the
// way the core writes them, and a clip record the library lists.

import fs from 'node:fs';
import path from 'node:path';
import { clipsDir, invoke } from './harness.mjs';
import { xpathText } from './ui_support.mjs';

export const RATE = 48000;

// A track file as the core writes them: 32-bit float stereo WAVE_FORMAT_EXTENSIBLE.
export function trackWav(frames, left, right = left) {
  const data = Buffer.alloc(frames * 8);
  for (let i = 0; i < frames; i++) {
    data.writeFloatLE(left(i / RATE), i * 8);
    data.writeFloatLE(right(i / RATE), i * 8 + 4);
  }
  const head = Buffer.alloc(68);
  head.write('RIFF', 0, 'latin1');
  head.writeUInt32LE(60 + data.length, 4);
  head.write('WAVEfmt ', 8, 'latin1');
  head.writeUInt32LE(40, 16);
  head.writeUInt16LE(0xfffe, 20);
  head.writeUInt16LE(2, 22);
  head.writeUInt32LE(RATE, 24);
  head.writeUInt32LE(RATE * 8, 28);
  head.writeUInt16LE(8, 32);
  head.writeUInt16LE(32, 34);
  head.writeUInt16LE(22, 36);
  head.writeUInt16LE(32, 38);
  head.writeUInt32LE(3, 40);
  Buffer.from('0300000000001000800000aa00389b71', 'hex').copy(head, 44);
  head.write('data', 60, 'latin1');
  head.writeUInt32LE(data.length, 64);
  return Buffer.concat([head, data]);
}

function peaksOf(frames, signal) {
  return Array.from({ length: 160 }, (_, bin) => {
    let loudest = 0;
    for (let i = Math.floor((bin * frames) / 160); i < Math.floor(((bin + 1) * frames) / 160); i += 7) {
      loudest = Math.max(loudest, Math.abs(signal(i / RATE)));
    }
    return Math.min(100, Math.ceil(loudest * 100));
  });
}

let serial = 0;
// Writes a clip folder with these tracks and lets the library know; gives its id.
export async function makeClip(title, seconds, voice, mic) {
  serial += 1;
  const id = `c${Date.now() + serial}`;
  const dir = path.join(clipsDir, id);
  const frames = Math.round(seconds * RATE);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'voice.wav'), trackWav(frames, voice));
  fs.writeFileSync(path.join(dir, 'mic.wav'), trackWav(frames, mic));
  const record = {
    id, title: '', created_at: Date.now(), seconds, app: 'Discord',
    peaks_voice: peaksOf(frames, voice), peaks_mic: peaksOf(frames, mic), starred: false, url: null,
  };
  fs.writeFileSync(path.join(dir, 'clip.json'), JSON.stringify(record, null, 2));
  // Naming it through the core tells the pages that the library changed.
  await invoke('update_clip', JSON.stringify({ id, patch: { title } }));
  return { id, dir, title };
}

export const tone = (frequency, level) => (t) => level * Math.sin(2 * Math.PI * frequency * t);
export const silence = () => 0;
export const sum = (...parts) => (t) => parts.reduce((total, part) => total + part(t), 0);


// --- Driving the editor ------------------------------------------------------------------

const card = (name) => `//article[contains(@class, "clip-card")][.//span[contains(@class, "clip-title")]=${xpathText(name)}]`;

export async function openInEditor(ui, clip) {
  await ui.openTab('Clips');
  const wave = await ui.one(() => ui.xpath(`${card(clip.title)}//*[contains(@class, "clip-wave")]`), `the card of ${clip.title}`);
  await ui.click(wave);
  await ui.one(() => ui.css('.editor-view'), 'the editor');
}

export const waitLoaded = (ui) => ui.one(() => ui.css('.editor-wave canvas'), 'the waveform');

// Sets controls the way a user's input does: sliders by value, switches by click.
export async function setControls(ui, { sliders = {}, switches = {} }) {
  await ui.execute(`const [sliders, switches] = arguments;
    for (const [label, value] of Object.entries(sliders)) {
      const input = document.querySelector('.editor-view input[type=range][aria-label="' + label + '"]');
      input.value = String(value);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }
    for (const [label, on] of Object.entries(switches)) {
      const input = document.querySelector('.editor-view input[type=checkbox][aria-label="' + label + '"]');
      if (input.checked !== on) input.click();
    }
    return true;`, sliders, switches);
}

