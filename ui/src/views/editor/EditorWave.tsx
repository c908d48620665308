import { useEffect, useRef, useState } from 'preact/hooks';
import { formatDuration } from '../../shared/format';
import { LIGHT_FRAME_MS, liveliness } from '../../shared/liveFrame';
import { CanvasWidget } from '../../shared/widgets/CanvasWidget';
import type { EditSettings } from './settings';
import {
  barCount,
  type BarSpan,
  changedBars,
  composeWave,
  drawPlayhead,
  PLAYHEAD_WIDTH,
  playedBars,
  readyLayers,
  type WaveLayers,
} from './waveDraw';

interface Props {
  voicePeaks: number[];
  micPeaks: number[];
  scale: number;
  duration: number;
  settings: EditSettings;
  onSelect: (start: number, end: number) => void;
  /** Advances playback and returns the playhead; called once per playhead frame. */
  tick: () => number;
  seek: (time: number) => void;
  playing: boolean;
  /** Changes whenever the playhead moves while nothing plays. */
  playheadMoves: number;
}

/** Within this many pixels of an edge a press grabs that edge. */
const GRIP_PIXELS = 9;
const MIN_SELECTION = 0.1;

type Mode = 'start' | 'end' | 'new';

interface Press {
  time: number;
  mode: Mode;
  dragging: boolean;
}

/** How far an arrow key moves the playhead or a selection edge: a tenth of a second, or a hundredth of the clip. */
export function arrowStep(duration: number): number {
  return Math.max(MIN_SELECTION, duration / 100);
}

/** The selection after Shift and an arrow key: its edge nearer the playhead moves by `delta`. */
export function nudgeSelection(settings: EditSettings, playhead: number, delta: number, duration: number): [number, number] {
  const { start, end } = settings;
  if (Math.abs(playhead - start) <= Math.abs(playhead - end)) {
    return [Math.min(Math.max(0, start + delta), end - MIN_SELECTION), end];
  }
  return [start, Math.max(Math.min(duration, end + delta), start + MIN_SELECTION)];
}

/** What the waveform's canvas shows now, kept so a moving playhead repaints only the bars it passed. */
interface Shown {
  ctx: CanvasRenderingContext2D;
  width: number;
  height: number;
  ratio: number;
  layers: WaveLayers;
  played: BarSpan;
}

/**
 * The two-track waveform with its selection. The waveform is painted when what it shows
 * changes (clip, selection, mix, size, hover); the playhead is a thin layer of its own,
 * moved with a transform, so a playhead frame repaints only its own strip and the bars it
 * passed. While a preview plays the playhead moves every frame, or in the light profile
 * as often as the Live view's pictures (at most 15 times a second). The waveform takes the keyboard focus: the arrow keys move
 * the playhead, with Shift the selection's edge nearer to it.
 */
export function EditorWave({ voicePeaks, micPeaks, scale, duration, settings, onSelect, tick, seek, playing, playheadMoves }: Props) {
  const [hover, setHover] = useState<number | null>(null);
  const [cursor, setCursor] = useState('crosshair');
  const press = useRef<Press | null>(null);
  // The painted layers of the picture, kept between paints.
  const layers = useRef<{ layers: WaveLayers | null }>({ layers: null });
  const shown = useRef<Shown | null>(null);
  const headRef = useRef<HTMLCanvasElement>(null);
  // Where the playhead was last placed, and the transform that placed it.
  const playhead = useRef(0);
  const headTransform = useRef('');
  const reverse = useRef(settings.reverse);
  reverse.current = settings.reverse;

  const placeHead = () => {
    const view = shown.current;
    const head = headRef.current;
    if (!view || !head) return;
    const x = duration > 0 ? (playhead.current / duration) * view.width : 0;
    // Whole device pixels: a move too small to see repaints nothing.
    const left = Math.round((x - PLAYHEAD_WIDTH / 2) * view.ratio) / view.ratio;
    const transform = `translateX(${left}px)`;
    if (transform !== headTransform.current) {
      headTransform.current = transform;
      head.style.transform = transform;
    }
  };

  /** Moves the playhead to `time`: its layer moves, and only the bars it passed change colour. */
  const movePlayhead = (time: number) => {
    playhead.current = time;
    const view = shown.current;
    if (!view) return;
    const played = playedBars(time, duration, barCount(view.width), reverse.current);
    const strip = changedBars(view.played, played);
    view.played = played;
    if (strip) composeWave(view.ctx, view.width, view.height, view.ratio, view.layers, { duration, played, hover }, strip);
    placeHead();
  };
  // The playhead to where the preview is now, for the frames and effects below, which
  // keep the newest render's functions.
  const advance = () => movePlayhead(tick());
  const advanceRef = useRef(advance);
  advanceRef.current = advance;

  // Preview frames: while a preview plays the playhead moves every frame, or in the light
  // profile as often as the live pictures are drawn; otherwise only when it is moved.
  useEffect(() => {
    if (!playing) return;
    let frame = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // In the light profile, when the next move is due: a light frame's time after the last
    // was due, so that frames late by part of a frame do not slow the playhead down.
    let due = -Infinity;
    const ask = () => {
      // Woken half a frame early, the next animation frame is the first on time.
      const wait = liveliness().light ? due - 8 - performance.now() : 0;
      if (wait > 1) {
        timer = setTimeout(() => {
          timer = undefined;
          frame = requestAnimationFrame(step);
        }, wait);
      } else {
        frame = requestAnimationFrame(step);
      }
    };
    const step = (time: number) => {
      if (liveliness().light) {
        // A few milliseconds early is on time: a frame's time is when its frame began.
        if (time < due - 4) {
          ask();
          return;
        }
        due = time > due + LIGHT_FRAME_MS ? time + LIGHT_FRAME_MS : due + LIGHT_FRAME_MS;
      }
      advanceRef.current();
      ask();
    };
    ask();
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [playing]);

  // A seek or a stop moves the playhead while no frames run.
  useEffect(() => advanceRef.current(), [playheadMoves]);

  const timeAt = (event: PointerEvent): { time: number; pixel: number; width: number } => {
    const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
    const pixel = event.clientX - box.left;
    const time = box.width > 0 ? Math.min(duration, Math.max(0, (pixel / box.width) * duration)) : 0;
    return { time, pixel, width: box.width };
  };

  const nearEdge = (pixel: number, width: number): Mode | null => {
    const px = (t: number) => (duration > 0 ? (t / duration) * width : 0);
    if (Math.abs(pixel - px(settings.start)) <= GRIP_PIXELS) return 'start';
    if (Math.abs(pixel - px(settings.end)) <= GRIP_PIXELS) return 'end';
    return null;
  };

  const onPointerDown = (event: PointerEvent) => {
    const { time, pixel, width } = timeAt(event);
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
    press.current = { time, mode: nearEdge(pixel, width) ?? 'new', dragging: false };
  };

  const onPointerMove = (event: PointerEvent) => {
    const { time, pixel, width } = timeAt(event);
    setHover(time);
    setCursor(nearEdge(pixel, width) ? 'ew-resize' : 'crosshair');
    const held = press.current;
    if (!held) return;
    if (!held.dragging && Math.abs(time - held.time) <= duration / 300) return;
    held.dragging = true;
    if (held.mode === 'start') onSelect(Math.min(time, settings.end - MIN_SELECTION), settings.end);
    else if (held.mode === 'end') onSelect(settings.start, Math.max(time, settings.start + MIN_SELECTION));
    else {
      const low = Math.min(held.time, time);
      onSelect(low, Math.max(held.time, time, low + MIN_SELECTION));
    }
  };

  const onPointerUp = (event: PointerEvent) => {
    const held = press.current;
    press.current = null;
    if (held && !held.dragging) seek(timeAt(event).time);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    const direction = event.key === 'ArrowRight' ? 1 : event.key === 'ArrowLeft' ? -1 : 0;
    if (direction === 0 || event.altKey || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    const step = direction * arrowStep(duration);
    const at = tick();
    if (event.shiftKey) onSelect(...nudgeSelection(settings, at, step, duration));
    else seek(Math.min(duration, Math.max(0, at + step)));
  };

  return (
    <div
      class="editor-wave"
      style={{ cursor }}
      tabIndex={0}
      role="slider"
      aria-label="Playhead"
      aria-valuemin={0}
      aria-valuemax={duration}
      aria-valuenow={playhead.current}
      aria-valuetext={formatDuration(playhead.current, true)}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={() => (press.current = null)}
      onPointerLeave={() => setHover(null)}
      onKeyDown={onKeyDown}
    >
      <CanvasWidget
        inputs={[voicePeaks, micPeaks, scale, duration, settings, hover]}
        draw={(ctx, width, height) => {
          const ratio = ctx.getTransform().a;
          const painted = readyLayers(width, height, ratio, { voicePeaks, micPeaks, scale, duration, settings }, layers.current);
          if (!painted) return;
          const played = playedBars(playhead.current, duration, barCount(width), settings.reverse);
          composeWave(ctx, width, height, ratio, painted, { duration, played, hover });
          if (shown.current?.layers !== painted && headRef.current) drawPlayhead(headRef.current, painted);
          shown.current = { ctx, width, height, ratio, layers: painted, played };
          placeHead();
        }}
      />
      <canvas ref={headRef} class="editor-playhead" aria-hidden="true" />
    </div>
  );
}
