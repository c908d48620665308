import { useEffect, useRef, useState } from 'preact/hooks';
import type { Paint } from '../../shared/liveFrame';
import { CanvasWidget } from '../../shared/widgets/CanvasWidget';
import type { EditSettings } from './settings';
import { drawEditorWave, type WaveLayers } from './waveDraw';

interface Props {
  voicePeaks: number[];
  micPeaks: number[];
  scale: number;
  duration: number;
  settings: EditSettings;
  onSelect: (start: number, end: number) => void;
  /** Advances playback and returns the playhead; called once per drawn frame. */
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

/**
 * The two-track waveform with its selection. It repaints every frame only while a
 * preview plays; otherwise only when something it shows has changed.
 */
export function EditorWave({ voicePeaks, micPeaks, scale, duration, settings, onSelect, tick, seek, playing, playheadMoves }: Props) {
  const [hover, setHover] = useState<number | null>(null);
  const [cursor, setCursor] = useState('crosshair');
  const press = useRef<Press | null>(null);
  // The painted layers of the picture, kept between frames.
  const layers = useRef<{ layers: WaveLayers | null }>({ layers: null });
  const paint = useRef<Paint | null>(null);

  // Preview frames: while a preview plays the playhead moves every frame; otherwise the
  // picture is painted only when what it shows changes.
  useEffect(() => {
    if (!playing) return;
    let frame = requestAnimationFrame(function step(time) {
      paint.current?.(time);
      frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [playing]);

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

  return (
    <div
      class="editor-wave"
      style={{ cursor }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={() => (press.current = null)}
      onPointerLeave={() => setHover(null)}
    >
      <CanvasWidget
        paintRef={paint}
        inputs={[voicePeaks, micPeaks, settings, hover, playheadMoves, playing]}
        draw={(ctx, width, height) =>
          drawEditorWave(ctx, width, height, { voicePeaks, micPeaks, scale, duration, settings, playhead: tick(), hover }, layers.current)
        }
      />
    </div>
  );
}
