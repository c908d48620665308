import { invoke, listen, windowCommand } from './bridge.js';

const $ = (id) => document.getElementById(id);
// What the page has seen, for anyone inspecting it (tests included).
window.__quomPage = { events: {}, state: null, clips: [] };

function count(name) {
  window.__quomPage.events[name] = (window.__quomPage.events[name] ?? 0) + 1;
}

async function refreshState() {
  try {
    const state = await invoke('get_state');
    window.__quomPage.state = state;
    $('voice-status').textContent = `${state.voice.status} ${state.voice.detail}`;
    $('mic-status').textContent = `${state.mic.status} ${state.mic.detail}`;
    const status = state.voice.status;
    $('recording').textContent = status === 'live' ? 'Recording buffer' : status === 'off' ? 'Paused' : 'Waiting';
  } catch {
    // Keeps the last good state.
  }
}

async function refreshClips() {
  try {
    const clips = await invoke('list_clips');
    window.__quomPage.clips = clips;
    $('clips').replaceChildren(
      ...clips.map((clip) => {
        const item = document.createElement('li');
        item.textContent = `${clip.title || clip.id} (${clip.seconds.toFixed(1)} s, ${clip.app})`;
        return item;
      }),
    );
  } catch {
    // Keeps the last good list.
  }
}

const voiceLevel = $('voice-level');
const micLevel = $('mic-level');
listen('levels', ([voice, mic]) => {
  count('levels');
  voiceLevel.style.transform = `scaleX(${voice ?? 0})`;
  micLevel.style.transform = `scaleX(${mic ?? 0})`;
});
listen('changed', () => {
  count('changed');
  refreshState();
  refreshClips();
});
listen('clipped', (payload) => {
  count('clipped');
  window.__quomPage.lastClipped = payload;
  $('notice').textContent = payload.kind === 'clip' ? 'Clipped. Name it' : payload.message ?? payload.kind;
  refreshClips();
});
listen('toast', () => count('toast'));
listen('name-clip', (id) => {
  count('name-clip');
  window.__quomPage.naming = id;
});

$('clip').addEventListener('click', async () => {
  try {
    await invoke('clip_now', {});
  } catch (error) {
    $('notice').textContent = error;
  }
});
$('minimise').addEventListener('click', () => windowCommand('minimize'));
$('maximise').addEventListener('click', () => windowCommand('toggle_maximize'));
$('close').addEventListener('click', () => windowCommand('hide'));
$('titlebar').addEventListener('mousedown', (event) => {
  if (event.button === 0 && (event.target === $('titlebar') || event.target === $('drag'))) windowCommand('start_drag');
});

refreshState();
refreshClips();
