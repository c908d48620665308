import { invoke, listen, windowCommand } from './bridge.js';

const card = document.getElementById('card');
const title = document.getElementById('title');
const message = document.getElementById('message');
let hideTimer = 0;
let current = null;
window.__quomToast = { shown: 0, chimes: 0, last: null, audio: null };

const titles = { clip: 'Clipped', blocked: 'Not clipped', paused: 'Capture paused', resumed: 'Capture resumed' };

// A short two-note chime; the view lets sound start without a user gesture.
async function chime() {
  const context = new AudioContext();
  await context.resume();
  window.__quomToast.audio = context.state;
  const gain = context.createGain();
  gain.gain.setValueAtTime(0.2, context.currentTime);
  gain.gain.exponentialRampToValueAtTime(0.001, context.currentTime + 0.5);
  gain.connect(context.destination);
  for (const [frequency, start] of [[880, 0], [1320, 0.12]]) {
    const tone = context.createOscillator();
    tone.frequency.value = frequency;
    tone.connect(gain);
    tone.start(context.currentTime + start);
    tone.stop(context.currentTime + 0.5);
  }
  window.__quomToast.chimes += 1;
  setTimeout(() => context.close(), 800);
}

listen('toast', (payload) => {
  current = payload;
  window.__quomToast.shown += 1;
  window.__quomToast.last = payload;
  title.textContent = titles[payload.kind] ?? payload.kind;
  message.textContent = payload.kind === 'clip' ? `${payload.clip.seconds.toFixed(1)} s, click to name it` : payload.message ?? '';
  card.hidden = false;
  if (payload.kind === 'clip' && payload.sound) chime().catch(() => {});
  clearTimeout(hideTimer);
  hideTimer = setTimeout(() => windowCommand('hide'), payload.kind === 'blocked' ? 4200 : 2800);
});

card.addEventListener('click', () => {
  if (current?.kind === 'clip') invoke('name_clip', { id: current.clip.id }).catch(() => {});
  clearTimeout(hideTimer);
  windowCommand('hide');
});
