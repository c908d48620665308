import { Ban, Pause, Play, Scissors } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke, windowHide } from '../shared/bridge';
import { useEvent } from '../shared/events';
import { formatDuration } from '../shared/format';
import type { ToastPayload } from '../shared/types';
import { MiniWave } from '../shared/widgets/MiniWave';
import { playChime } from './chime';

/** How long a card stays before the window hides itself. */
export const TOAST_MS = 2800;
export const BLOCKED_TOAST_MS = 4200;

interface CardLook {
  Icon: typeof Scissors;
  title: string;
  line: string;
  blocked: boolean;
}

function cardLook(payload: ToastPayload): CardLook {
  const line = payload.message || 'QUOM';
  switch (payload.kind) {
    case 'clip':
      return {
        Icon: Scissors,
        title: 'Clipped',
        // A clip of all desktop audio, or from before a voice app was chosen, names no app.
        line: payload.clip
          ? [formatDuration(payload.clip.seconds), payload.clip.app, 'click to name'].filter(Boolean).join(' · ')
          : line,
        blocked: false,
      };
    case 'paused':
      return { Icon: Pause, title: 'Capture paused', line, blocked: false };
    case 'resumed':
      return { Icon: Play, title: 'Listening again', line, blocked: false };
    case 'blocked':
      return { Icon: Ban, title: 'Not clipped', line, blocked: true };
    default:
      // An unknown kind reads like a refusal but keeps the gold look.
      return { Icon: Ban, title: 'Not clipped', line, blocked: false };
  }
}

interface Shown {
  payload: ToastPayload;
  serial: number;
}

interface Props {
  chime?: () => void;
}

/** The pop-up card: confirms a clip, pause or resume, and hides itself. */
export function ToastApp({ chime = playChime }: Props) {
  const [shown, setShown] = useState<Shown | null>(null);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEvent('toast', (payload) => {
    if (!payload) return;
    setShown((previous) => ({ payload, serial: (previous?.serial ?? 0) + 1 }));
    if (payload.kind === 'clip' && payload.sound === true) chime();
    if (hideTimer.current) clearTimeout(hideTimer.current);
    hideTimer.current = setTimeout(windowHide, payload.kind === 'blocked' ? BLOCKED_TOAST_MS : TOAST_MS);
  });

  useEffect(
    () => () => {
      if (hideTimer.current) clearTimeout(hideTimer.current);
    },
    [],
  );

  if (!shown) return null;
  const { payload, serial } = shown;
  const look = cardLook(payload);
  const clip = payload.kind === 'clip' ? payload.clip : undefined;

  const press = () => {
    if (clip) invoke('name_clip', { id: clip.id }).catch(() => {});
    windowHide();
  };

  return (
    <div
      key={serial}
      class={`toast-card${look.blocked ? ' blocked' : ''}${payload.clip && !look.blocked ? ' with-wave' : ''}`}
      role="button"
      tabIndex={-1}
      aria-label={look.title}
      onClick={press}
    >
      <span class="toast-icon" aria-hidden="true">
        <look.Icon size={18} strokeWidth={2.4} />
      </span>
      <span class="toast-text">
        <span class="toast-title">{look.title}</span>
        <span class="toast-line">{look.line}</span>
      </span>
      {payload.clip && !look.blocked && (
        <span class="toast-wave">
          <MiniWave voice={payload.clip.peaks_voice} mic={payload.clip.peaks_mic} height={48} />
        </span>
      )}
      <span class="toast-timer" aria-hidden="true" />
      <span class="toast-sheen" aria-hidden="true" />
    </div>
  );
}
