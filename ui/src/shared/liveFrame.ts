// One animation frame for every live picture. A `levels` reading lets each live
// widget decide whether its picture changed; the next frame paints all that did,
// together, and no frame is asked for when nothing changed. The same module
// knows how lively the page may be: decorative motion rests while the window is
// hidden, in the background or under reduced motion; live pictures wait while the
// window is hidden or in the background and are painted once when it comes back;
// a page drawn without a GPU keeps to a light profile (still decoration, at most
// 10 pictures a second of each place, the places painting in turn).

export type Paint = (time: number) => void;

/**
 * The light profile's least time between two pictures of one place: 10 a second. Drawn
 * without a GPU every picture costs its repaint and a presented frame, and 15 a second cost
 * too much.
 */
export const LIGHT_FRAME_MS = 1000 / 10;

/**
 * Where on the page a widget draws. With a GPU one frame paints every place. Drawn without
 * one, the web view sends each frame's changes as one picture of the rectangle around all
 * of them, so two small changes far apart (the scope's write head and the meters at its
 * right) would cost the whole span between them: there each frame paints one place, and
 * the places take turns.
 */
export type Place = string;

// What the next frames paint: one entry per widget, the latest asked for.
const pending = new Map<object, { paint: Paint; place: Place }>();
// Whether a frame (or the wait before a light-profile frame) is already asked for.
let requested = false;
// When each place last painted, on the animation-frame clock.
const lastPaintAt = new Map<Place, number>();
// Frames that painted something since the page loaded, in all and by place.
let framesPainted = 0;
const placePictures = new Map<Place, number>();
// A frame this early before its time is on time: a frame's time is when its frame began.
const EARLY_MS = 4;

/** How many frames have painted so far, or how many pictures of one place. */
export function paintedFrames(place?: Place): number {
  return place === undefined ? framesPainted : (placePictures.get(place) ?? 0);
}

/**
 * Paints `paint` in the next frame that paints `place`; a widget asking again before it
 * replaces its paint. Behind another window the latest paint of each widget waits for the
 * window.
 */
export function paintNextFrame(owner: object, paint: Paint, place: Place = 'page'): void {
  pending.set(owner, { paint, place });
  askForFrame();
}

// How long until the first waiting place may paint again in the light profile (0: now).
function lightWait(now: number): number {
  let wait = Infinity;
  for (const { place } of pending.values()) {
    wait = Math.min(wait, (lastPaintAt.get(place) ?? -Infinity) + LIGHT_FRAME_MS - now);
  }
  // A wait longer than the interval means the clock started again: paint now.
  return wait > LIGHT_FRAME_MS ? 0 : Math.max(0, wait);
}

function askForFrame(): void {
  if (requested || lively.background || pending.size === 0) return;
  requested = true;
  // Light timer: in the light profile a frame is asked for only once a place may paint
  // again, so that no frame is spent only waiting.
  const wait = lively.light ? lightWait(performance.now()) : 0;
  if (wait > 1) setTimeout(() => requestAnimationFrame(runFrame), wait);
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
  lastPaintAt.clear();
}

function runFrame(time: number): void {
  requested = false;
  if (pending.size === 0 || lively.background) return;
  let places: Set<Place>;
  if (lively.light) {
    // A frame that still comes early (the profile became light meanwhile) waits its turn.
    if (lightWait(time) > EARLY_MS) {
      askForFrame();
      return;
    }
    // The place that has waited longest paints alone; the others take the next frames.
    let chosen: Place | null = null;
    for (const { place } of pending.values()) {
      const at = lastPaintAt.get(place) ?? -Infinity;
      if (at + LIGHT_FRAME_MS - time > EARLY_MS) continue;
      if (chosen === null || at < (lastPaintAt.get(chosen) ?? -Infinity)) chosen = place;
    }
    places = new Set(chosen === null ? [] : [chosen]);
  } else {
    places = new Set([...pending.values()].map((entry) => entry.place));
  }
  const paints: Paint[] = [];
  for (const [owner, entry] of pending) {
    if (!places.has(entry.place)) continue;
    paints.push(entry.paint);
    pending.delete(owner);
  }
  for (const place of places) {
    lastPaintAt.set(place, time);
    placePictures.set(place, (placePictures.get(place) ?? 0) + 1);
  }
  framesPainted += 1;
  for (const paint of paints) paint(time);
  askForFrame();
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
