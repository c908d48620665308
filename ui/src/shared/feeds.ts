// Keep the page's copy of the State snapshot and the clip list current, and
// hand level readings to the live widgets without touching any view's state.
import { useEffect, useState } from 'preact/hooks';
import { invoke } from './bridge';
import { subscribe } from './events';
import { liveliness, onLivelinessChange } from './liveFrame';
import type { Clip, StateSnapshot } from './types';

/** The latest State snapshot: loaded at once and again on every `changed`. */
export function useLiveState(): StateSnapshot | null {
  const [state, setState] = useState<StateSnapshot | null>(null);
  useEffect(() => {
    let alive = true;
    const load = () => {
      // A failed reload keeps the last good snapshot; the next `changed` retries.
      invoke('get_state').then(
        (snapshot) => alive && setState(snapshot),
        () => {},
      );
    };
    load();
    const off = subscribe('changed', load);
    return () => {
      alive = false;
      off();
    };
  }, []);
  return state;
}

/** The clip list, newest first: loaded at once and again on every `clipped` and `changed`. */
export function useClipList(): Clip[] {
  const [clips, setClips] = useState<Clip[]>([]);
  useEffect(() => {
    let alive = true;
    const load = () => {
      invoke('list_clips').then(
        (list) => alive && setClips(list),
        () => {},
      );
    };
    load();
    const offChanged = subscribe('changed', load);
    const offClipped = subscribe('clipped', load);
    return () => {
      alive = false;
      offChanged();
      offClipped();
    };
  }, []);
  return clips;
}

export type LevelsListener = (voice: number, mic: number) => void;

const levelListeners = new Set<LevelsListener>();
let stopLevels: (() => void) | null = null;
let stopFollowingLiveliness: (() => void) | null = null;
// How many readings a second the shell was last asked for (null: not yet, or the ask failed).
let askedPerSecond: 0 | 10 | 30 | null = null;
let askWaiting = false;

/**
 * Tells the shell how many readings a second the page's pictures need: none when no
 * widget shows them or the window is hidden or in the background (its pictures wait
 * for the window then, and take up again from the picture they left), 10 in the light
 * profile, else 30. Asked once the current task is done, so a view replacing another
 * asks at most once.
 */
function askForLevels(): void {
  if (askWaiting) return;
  askWaiting = true;
  queueMicrotask(() => {
    askWaiting = false;
    const lively = liveliness();
    const wanted = levelListeners.size === 0 || lively.background ? 0 : lively.light ? 10 : 30;
    if (wanted === askedPerSecond) return;
    askedPerSecond = wanted;
    invoke('watch_levels', { per_second: wanted }).catch(() => {
      askedPerSecond = null;
    });
  });
}

function finite(value: number | null | undefined): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/**
 * Registers a widget for every `levels` reading. Listeners only write into
 * values kept outside the render cycle; the next animation frame draws them.
 */
export function onLevels(listener: LevelsListener): () => void {
  if (!stopLevels) {
    stopLevels = subscribe('levels', (pair) => {
      const voice = finite(pair?.[0]);
      const mic = finite(pair?.[1]);
      for (const each of [...levelListeners]) each(voice, mic);
    });
    stopFollowingLiveliness = onLivelinessChange(askForLevels);
  }
  levelListeners.add(listener);
  askForLevels();
  return () => {
    levelListeners.delete(listener);
    if (levelListeners.size === 0 && stopLevels) {
      stopLevels();
      stopLevels = null;
      stopFollowingLiveliness?.();
      stopFollowingLiveliness = null;
    }
    askForLevels();
  };
}
