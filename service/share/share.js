// The share page's player: the waveform shows how far the clip has played and seeks
// where it is pressed; the round button plays and pauses; Space plays and pauses and the
// arrow keys seek, from anywhere on the page.
(() => {
  'use strict';
  const card = document.querySelector('main[data-clip]');
  if (!card) return;
  const audio = document.getElementById('player');
  const button = document.getElementById('play');
  const wave = document.getElementById('wave');
  const progress = document.getElementById('progress');
  const head = document.getElementById('head');
  const now = document.getElementById('now');
  const width = 120; // the waveform's drawing width
  const step = 5; // seconds an arrow key seeks
  const known = Number(card.dataset.durationMs) / 1000;
  let counted = false;
  let frame = 0;

  const duration = () => (Number.isFinite(audio.duration) && audio.duration > 0 ? audio.duration : known);

  // "0:07", "1:05", "1:02:03"
  const clock = (seconds) => {
    const whole = Math.max(0, Math.floor(seconds));
    const h = Math.floor(whole / 3600);
    const m = Math.floor((whole % 3600) / 60);
    const s = String(whole % 60).padStart(2, '0');
    return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
  };

  const paint = () => {
    const total = duration();
    const at = audio.ended ? total : audio.currentTime;
    const part = total > 0 ? Math.min(1, Math.max(0, at / total)) : 0;
    progress.setAttribute('width', String(width * part));
    head.setAttribute('x', String(Math.min(width - 0.35, width * part)));
    now.textContent = clock(at);
    wave.setAttribute('aria-valuenow', String(Math.round(at)));
    wave.setAttribute('aria-valuetext', `${clock(at)} of ${clock(total)}`);
  };

  // While playing, the gold follows every frame; paused, nothing is drawn.
  const tick = () => {
    paint();
    frame = audio.paused ? 0 : requestAnimationFrame(tick);
  };

  const toggle = () => {
    if (audio.paused) {
      audio.play().catch(() => {});
    } else {
      audio.pause();
    }
  };

  const seek = (seconds) => {
    const total = duration();
    if (!(total > 0)) return;
    audio.currentTime = Math.min(total, Math.max(0, seconds));
    wave.classList.add('moved');
    paint();
  };

  const seekToPointer = (event) => {
    const box = wave.getBoundingClientRect();
    if (box.width > 0) seek(((event.clientX - box.left) / box.width) * duration());
  };

  audio.addEventListener('play', () => {
    card.classList.add('playing');
    button.setAttribute('aria-label', 'Pause');
    // One play per page: pausing and playing on counts nothing more.
    if (!counted) {
      counted = true;
      fetch(`/s/${card.dataset.clip}/play`, { method: 'POST' }).catch(() => {});
    }
    if (!frame) frame = requestAnimationFrame(tick);
  });
  audio.addEventListener('pause', () => {
    card.classList.remove('playing');
    button.setAttribute('aria-label', 'Play');
    paint();
  });
  for (const name of ['timeupdate', 'seeked', 'loadedmetadata', 'ended']) audio.addEventListener(name, paint);

  button.addEventListener('click', toggle);

  // A press seeks at once; dragging with the button held keeps seeking.
  wave.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    wave.setPointerCapture(event.pointerId);
    seekToPointer(event);
  });
  wave.addEventListener('pointermove', (event) => {
    if (wave.hasPointerCapture(event.pointerId)) seekToPointer(event);
  });

  document.addEventListener('keydown', (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    // The focused button plays and pauses by itself.
    if (event.target === button && (event.key === ' ' || event.key === 'Enter')) return;
    const at = audio.currentTime;
    switch (event.key) {
      case ' ':
        toggle();
        break;
      case 'ArrowLeft':
        seek(at - step);
        break;
      case 'ArrowRight':
        seek(at + step);
        break;
      case 'Home':
        seek(0);
        break;
      case 'End':
        seek(duration());
        break;
      default:
        return;
    }
    event.preventDefault();
  });

  paint();
})();
