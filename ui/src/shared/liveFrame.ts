// One animation frame for every live picture. A `levels` reading lets each live
// widget decide whether its picture changed; the next frame paints all that did,
// together, and no frame is asked for when nothing changed. The same module
// knows how lively the page may be: decorative motion rests while the window is
// hidden, in the background or under reduced motion; live pictures wait while the
// window is hidden or in the background and are painted once when it comes back;
// a page drawn without a GPU keeps to a light profile (still decoration, at most
// 10 pictures a second).

export type Paint = (time: number) => void;

/**
 * The light profile's least time between two shared frames: 10 a second. Drawn without a
 * GPU every picture costs its repaint and a presented frame, and 15 a second cost too much.
 */
export const LIGHT_FRAME_MS = 1000 / 10;

// What the next shared frame paints: one entry per widget, the latest asked for.
const pending = new Map<object, Paint>();
// Whether a frame (or the wait before a light-profile frame) is already asked for.
let requested = false;
// When the last shared frame painted, on the animation-frame clock.
let lastFrameAt = -Infinity;
// Shared frames that painted something, since the page loaded.
let framesPainted = 0;

/** How many shared frames have painted so far. */
export function paintedFrames(): number {
  return framesPainted;
}

/**
 * Paints `paint` in the next shared frame; a widget asking again before it replaces its
 * paint. Behind another window the latest paint of each widget waits for the window.
 */
export function paintNextFrame(owner: object, paint: Paint): void {
  pending.set(owner, paint);
  askForFrame();
}

function askForFrame(): void {
  if (requested || lively.background) return;
  requested = true;
  // Light timer: in the light profile a frame is asked for only once a tenth of a second
  // has passed since the last, so that no frame is spent only waiting.
  const wait = lively.light ? lastFrameAt + LIGHT_FRAME_MS - performance.now() : 0;
  if (wait > 1 && wait <= LIGHT_FRAME_MS) setTimeout(() => requestAnimationFrame(runFrame), wait);
  else requestAnimationFrame(runFrame);
}

/** Drops a widget's waiting paint (the widget is going away). */
export function cancelPaint(owner: object): void {
  pending.delete(owner);
}

/** Forgets every waiting paint and frame request, as a page load does (for tests). */
export function forgetPendingFrames(): void {
  pending.clear();
  requested = false;
  lastFrameAt = -Infinity;
}

function runFrame(time: number): void {
  if (pending.size === 0 || lively.background) {
    requested = false;
    return;
  }
  const wait = lastFrameAt + LIGHT_FRAME_MS - time;
  // A frame that still comes early (the profile became light meanwhile) waits its turn; a
  // few milliseconds early is on time, as a frame's time is when its frame began. (A wait
  // longer than a frame means the clock started again: paint now.)
  if (lively.light && wait > 4 && wait <= LIGHT_FRAME_MS) {
    setTimeout(() => requestAnimationFrame(runFrame), wait);
    return;
  }
  requested = false;
  lastFrameAt = time;
  const paints = [...pending.values()];
  pending.clear();
  framesPainted += 1;
  for (const paint of paints) paint(time);
}

export interface Liveliness {
  /** The window is hidden. */
  hidden: boolean;
  /** The window is hidden or another window has the focus. */
  background: boolean;
  /** Decorative motion rests: the window is hidden or in the background, or the user asks for less motion. */
  still: boolean;
  /** Live pictures keep to 10 a second and decoration stays still: no GPU, or the window is in the background. */
  light: boolean;
  /** The page is drawn without a GPU. */
  software: boolean;
}

const lively: Liveliness = { hidden: false, background: false, still: false, light: false, software: false };
const livelinessListeners = new Set<() => void>();

/** Calls `listener` whenever how lively the page may be changes; returns a function that stops it. */
export function onLivelinessChange(listener: () => void): () => void {
  livelinessListeners.add(listener);
  return () => livelinessListeners.delete(listener);
}

/** How lively the page may be right now. */
export function liveliness(): Readonly<Liveliness> {
  return lively;
}

/**
 * Follows the window's visibility, focus and the reduced-motion preference, and
 * marks the document (`still`, `software`) so style sheets can rest their loops.
 * `software`: the shell draws the page without a GPU. Returns a function that
 * stops following.
 */
export function watchLiveliness(software: boolean): () => void {
  const reduced = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
  const update = () => {
    const hidden = document.visibilityState === 'hidden';
    const background = hidden || !document.hasFocus();
    const before = { ...lively };
    lively.hidden = hidden;
    lively.background = background;
    lively.software = software;
    lively.still = background || lively.software || (reduced?.matches ?? false);
    lively.light = background || lively.software;
    const root = document.documentElement.classList;
    root.toggle('still', lively.still);
    root.toggle('software', lively.software);
    if ((Object.keys(lively) as (keyof Liveliness)[]).some((key) => before[key] !== lively[key])) {
      for (const listener of [...livelinessListeners]) listener();
    }
    // Back in front: what changed meanwhile is painted once.
    if (pending.size > 0) askForFrame();
  };
  update();
  document.addEventListener('visibilitychange', update);
  window.addEventListener('focus', update);
  window.addEventListener('blur', update);
  reduced?.addEventListener('change', update);
  return () => {
    document.removeEventListener('visibilitychange', update);
    window.removeEventListener('focus', update);
    window.removeEventListener('blur', update);
    reduced?.removeEventListener('change', update);
  };
}
