import { useEffect, useRef, useState } from 'preact/hooks';
import { onLevels } from '../../shared/feeds';
import { cancelPaint, liveliness, onLivelinessChange, paintNextFrame, type Paint } from '../../shared/liveFrame';
import { CanvasWidget, MAX_PIXEL_RATIO, type DrawFunction } from '../../shared/widgets/CanvasWidget';
import { SCOPE_SLOTS, ScopeHistory, scopeHeight, scopeIsQuiet, sweepHead, sweepShows, sweepStrips } from './levels';
import './Scope.css';

const VOICE = '#d9ba7c';
const MIC = '#b9cc9b';
const NOW_ON = '#fff0c9';
const NOW_OFF = '#777d70';
/** Size of the now dot's glow picture, in CSS pixels. */
const DOT_SPRITE = 64;

interface Props {
  captureOn: boolean;
  voiceDetail: string;
  micDetail: string;
}

/** The now dot with its glow, drawn once; frames copy it at the dot's size. */
function makeDotSprite(colour: string, glow: boolean): HTMLCanvasElement {
  const ratio = Math.min(window.devicePixelRatio || 1, MAX_PIXEL_RATIO);
  const sprite = document.createElement('canvas');
  sprite.width = sprite.height = Math.ceil(DOT_SPRITE * ratio);
  const ctx = sprite.getContext('2d');
  if (!ctx) return sprite;
  ctx.scale(ratio, ratio);
  const c = DOT_SPRITE / 2;
  ctx.fillStyle = colour;
  ctx.shadowColor = NOW_ON;
  ctx.shadowBlur = glow ? 18 : 0;
  // The dot is drawn at a radius of 12 here and scaled down for quieter readings.
  ctx.beginPath();
  ctx.arc(c, c, 12, 0, Math.PI * 2);
  ctx.fill();
  return sprite;
}

/**
 * The bars of both lanes are filled as plain rectangles on whole pixels into a layer of
 * their own, faded from the left by one pass of an alpha ramp, and copied onto the
 * picture: the same look as filling each bar with the colour's gradient, for a small
 * part of the cost where the page is drawn without a GPU.
 */
interface BarLayer {
  bars: HTMLCanvasElement;
  fade: HTMLCanvasElement;
  /** The backing-store size both were made for. */
  size: string;
}

function readyBarLayer(layer: BarLayer, width: number, height: number, band: Band): CanvasRenderingContext2D | null {
  const size = `${width}x${height}`;
  if (layer.size !== size) {
    layer.bars.width = layer.fade.width = width;
    layer.bars.height = layer.fade.height = height;
    const fade = layer.fade.getContext('2d');
    if (!fade) return null;
    const ramp = fade.createLinearGradient(0, 0, width, 0);
    ramp.addColorStop(0, 'rgba(0, 0, 0, 0)');
    ramp.addColorStop(0.3, 'rgba(0, 0, 0, 0.533)');
    ramp.addColorStop(1, 'rgba(0, 0, 0, 1)');
    fade.fillStyle = ramp;
    fade.fillRect(0, 0, width, height);
    layer.size = size;
  }
  const ctx = layer.bars.getContext('2d');
  if (!ctx) return null;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalCompositeOperation = 'source-over';
  ctx.globalAlpha = 1;
  ctx.clearRect(0, band.top, width, band.bottom - band.top);
  return ctx;
}

/** Rows of a picture, top inclusive, bottom exclusive. */
interface Band {
  top: number;
  bottom: number;
}

/**
 * A two-lane picture of the last 360 readings: voice up, mic down. With a GPU it
 * scrolls, the newest reading at the right edge; drawn without one it sweeps, each
 * reading drawn in place by a write head that moves from left to right ahead of a short
 * cleared gap, so that a new picture changes only a narrow strip. The grid, centre line
 * and (scrolling) the right-hand band lie on a still canvas beneath, drawn when the size,
 * capture or mode changes; the lanes are painted once per reading in the shared live
 * frame, and (scrolling) not at all once silence is drawn.
 */
export function Scope({ captureOn, voiceDetail, micDetail }: Props) {
  // Drawn without a GPU the scope sweeps; with one it scrolls.
  const [sweep, setSweep] = useState(() => liveliness().software);
  useEffect(() => onLivelinessChange(() => setSweep(liveliness().software)), []);
  const sweeping = useRef(sweep);
  sweeping.current = sweep;
  const history = useRef(new ScopeHistory());
  const on = useRef(captureOn);
  on.current = captureOn;
  const paintRef = useRef<Paint | null>(null);
  // Whether the last picture asked for was the quiet one.
  const quietShown = useRef(false);
  const dots = useRef<{ on: HTMLCanvasElement; off: HTMLCanvasElement } | null>(null);
  const barLayer = useRef<BarLayer | null>(null);
  // The rows the lanes covered in the last picture (CSS pixels) and the backing size then.
  const drawn = useRef<Band & { size: string }>({ top: 0, bottom: 0, size: '' });
  // What the sweep's picture shows: readings drawn (null: nothing yet), the backing size,
  // and the half size of the now dot drawn at the head.
  const swept = useRef<{ count: number | null; size: string; dot: number }>({ count: null, size: '', dot: 0 });

  useEffect(() => {
    const owner = {};
    const off = onLevels((voice, mic) => {
      const data = history.current;
      data.push(voice, mic, performance.now());
      // A sweeping head moves on with every reading; a still scroll of silence stays put.
      if (!sweeping.current) {
        const quiet = scopeIsQuiet(data);
        if (quiet && quietShown.current) return;
        quietShown.current = quiet;
      }
      paintNextFrame(owner, (time) => paintRef.current?.(time));
    });
    return () => {
      off();
      cancelPaint(owner);
    };
  }, []);

  // A change of capture recolours the glow and the now dot; a change of mode starts afresh.
  useEffect(() => {
    swept.current.count = null;
    drawn.current.size = '';
    quietShown.current = false;
    paintRef.current?.(performance.now());
  }, [captureOn, sweep]);

  const drawStill: DrawFunction = (ctx, w, h) => {
    const c = h / 2;
    const step = w / (SCOPE_SLOTS - 1);
    for (let e = 0; e < 14; e++) {
      ctx.fillStyle = VOICE + (e % 5 === 0 ? '26' : '10');
      ctx.fillRect(w - 30 * e * step, 0, 1, h);
    }
    ctx.fillStyle = `${VOICE}30`;
    ctx.fillRect(0, c - 0.5, w, 1);
    const band = ctx.createLinearGradient(w - 90, 0, w, 0);
    band.addColorStop(0, 'rgba(0, 0, 0, 0)');
    band.addColorStop(1, captureOn ? '#f2dba326' : '#ffffff08');
    // Sweeping, the now line is the write head, drawn with the lanes.
    if (sweep) return;
    ctx.fillStyle = band;
    ctx.fillRect(w - 90, 0, 90, h);
    ctx.fillStyle = captureOn ? NOW_ON : NOW_OFF;
    ctx.fillRect(w - 2, 0, 2, h);
  };

  /**
   * The sweep: only the strips of slots that changed since the last picture are cleared and
   * drawn again, each within its own clip, from the readings the slots hold.
   */
  const drawSweep: DrawFunction = (ctx, w, h) => {
    const data = history.current;
    const c = h / 2;
    const step = w / SCOPE_SLOTS;
    const capturing = on.current;
    const glow = capturing ? 3 : 0;
    const size = `${ctx.canvas.width}x${ctx.canvas.height}`;
    const last = swept.current;
    const count = data.count;
    const full = last.count === null || last.size !== size;
    const spans = full ? [{ from: 0, to: SCOPE_SLOTS }] : sweepStrips(last.count ?? 0, count);
    if (spans.length === 0) return;
    const head = sweepHead(count);
    const headX = (head + 1) * step;
    const radius = 3 + 9 * Math.min(1, count > 0 ? data.value('voice', 0) : 0);
    const dot = (DOT_SPRITE * radius) / 12 / 2;
    // Room either side of a strip: a bar's glow, and the now dot that leaves and the one that comes.
    const pad = Math.ceil(Math.max(glow + 2, dot, last.dot)) + 1;
    swept.current = { count, size, dot };
    const centre = (slot: number) => (slot + 0.5) * step;
    dots.current ??= { on: makeDotSprite(NOW_ON, true), off: makeDotSprite(NOW_OFF, false) };

    for (const span of spans) {
      const left = full ? 0 : Math.max(0, Math.floor(span.from * step - pad));
      const right = full ? w : Math.min(w, Math.ceil(span.to * step + pad));
      if (right <= left) continue;
      // The slots whose drawing can reach into the strip.
      const first = Math.max(0, Math.floor(left / step) - 2);
      const end = Math.min(SCOPE_SLOTS, Math.ceil(right / step) + 2);
      ctx.save();
      ctx.beginPath();
      ctx.rect(left, 0, right - left, h);
      ctx.clip();
      ctx.clearRect(left, 0, right - left, h);

      for (const lane of ['voice', 'mic'] as const) {
        const colour = lane === 'voice' ? VOICE : MIC;
        const sign = lane === 'voice' ? -1 : 1;
        const values = data[lane];
        const area = ctx.createLinearGradient(0, lane === 'voice' ? 0 : h, 0, c);
        area.addColorStop(0, `${colour}55`);
        area.addColorStop(1, `${colour}05`);
        ctx.fillStyle = area;
        // One closed shape per run of shown slots: the gap and the wrap break the line.
        let run = -1;
        const close = (until: number) => {
          if (run < 0) return;
          ctx.lineTo(centre(until - 1), c);
          ctx.closePath();
          ctx.fill();
          run = -1;
        };
        for (let slot = first; slot < end; slot++) {
          if (!sweepShows(count, slot)) {
            close(slot);
            continue;
          }
          const y = c + sign * 0.92 * scopeHeight(values[slot], c);
          if (run < 0) {
            run = slot;
            ctx.beginPath();
            ctx.moveTo(centre(slot), c);
          }
          ctx.lineTo(centre(slot), y);
        }
        close(end);

        // Every other slot as a bar, with a wide faint copy for its glow while capturing.
        ctx.fillStyle = colour;
        for (const spread of glow ? [glow, 0] : [0]) {
          ctx.globalAlpha = spread ? 0.22 : 0.9;
          for (let slot = first - (first % 2); slot < end; slot += 2) {
            if (!sweepShows(count, slot)) continue;
            const height = Math.round(scopeHeight(values[slot], c));
            if (height < 1) continue;
            const x = Math.round(centre(slot) - 1);
            const top = lane === 'voice' ? Math.round(c) - height : Math.round(c) + 1;
            ctx.fillRect(x - spread, top - (lane === 'voice' ? spread : 0), 2 + 2 * spread, height + spread);
          }
        }
        ctx.globalAlpha = 1;
      }

      // The write head: the now line and the dot on it.
      if (head >= 0 && headX + pad >= left && headX - pad <= right) {
        ctx.fillStyle = capturing ? NOW_ON : NOW_OFF;
        ctx.fillRect(headX - 1, 0, 2, h);
        ctx.drawImage(capturing ? dots.current.on : dots.current.off, headX - dot, c - dot, 2 * dot, 2 * dot);
      }
      ctx.restore();
    }
  };

  const draw: DrawFunction = (ctx, w, h) => {
    const data = history.current;
    const c = h / 2;
    const step = w / (SCOPE_SLOTS - 1);
    const capturing = on.current;
    const glow = capturing ? 3 : 0;
    const radius = 3 + 9 * Math.min(1, data.count > 0 ? data.value('voice', 0) : 0);
    const dotSize = (DOT_SPRITE * radius) / 12;

    // Only the rows that held a lane before or hold one now are cleared and drawn, so
    // that a quiet lane costs nothing on screen: the tallest reading of each lane with
    // its glow, and the now dot.
    // (A bar's height grows with its reading, so the loudest reading gives the tallest.)
    let voiceLoudest = 0;
    let micLoudest = 0;
    for (let e = 0; e < SCOPE_SLOTS; e++) {
      voiceLoudest = Math.max(voiceLoudest, data.value('voice', e));
      micLoudest = Math.max(micLoudest, data.value('mic', e));
    }
    const voiceTallest = scopeHeight(voiceLoudest, c);
    const micTallest = scopeHeight(micLoudest, c);
    const top = Math.max(0, Math.floor(Math.min(c - voiceTallest - glow, c - dotSize / 2)) - 2);
    const bottom = Math.min(h, Math.ceil(Math.max(c + 1 + micTallest + glow, c + dotSize / 2)) + 2);
    const size = `${ctx.canvas.width}x${ctx.canvas.height}`;
    const last = drawn.current;
    const band = last.size === size ? { top: Math.min(top, last.top), bottom: Math.max(bottom, last.bottom) } : { top: 0, bottom: h };
    drawn.current = { top, bottom, size };
    ctx.clearRect(0, band.top, w, band.bottom - band.top);

    for (const lane of ['voice', 'mic'] as const) {
      const colour = lane === 'voice' ? VOICE : MIC;
      const sign = lane === 'voice' ? -1 : 1;
      const area = ctx.createLinearGradient(0, lane === 'voice' ? 0 : h, 0, c);
      area.addColorStop(0, `${colour}55`);
      area.addColorStop(1, `${colour}05`);
      ctx.beginPath();
      ctx.moveTo(w, c);
      for (let e = 0; e < SCOPE_SLOTS; e++) {
        ctx.lineTo(w - e * step, c + sign * 0.92 * scopeHeight(data.value(lane, e), c));
      }
      ctx.lineTo(0, c);
      ctx.closePath();
      ctx.fillStyle = area;
      ctx.fill();
    }

    // Every other reading as a bar, drawn twice while capturing: wide and faint for the
    // glow, then the bar itself. No blur is computed per frame.
    barLayer.current ??= { bars: document.createElement('canvas'), fade: document.createElement('canvas'), size: '' };
    const ratio = ctx.getTransform().a;
    const rows = { top: Math.floor(band.top * ratio), bottom: Math.min(ctx.canvas.height, Math.ceil(band.bottom * ratio)) };
    const layer = readyBarLayer(barLayer.current, ctx.canvas.width, ctx.canvas.height, rows);
    if (layer) {
      layer.setTransform(ctx.getTransform());
      for (const lane of ['voice', 'mic'] as const) {
        layer.fillStyle = lane === 'voice' ? VOICE : MIC;
        for (const spread of glow ? [glow, 0] : [0]) {
          layer.globalAlpha = spread ? 0.22 : 1;
          for (let e = 0; e < SCOPE_SLOTS; e += 2) {
            const height = Math.round(scopeHeight(data.value(lane, e), c));
            if (height < 1) continue;
            const x = Math.round(w - e * step - 1);
            const top = lane === 'voice' ? Math.round(c) - height : Math.round(c) + 1;
            layer.fillRect(x - spread, top - (lane === 'voice' ? spread : 0), 2 + 2 * spread, height + spread);
          }
        }
      }
      layer.setTransform(1, 0, 0, 1, 0, 0);
      layer.globalAlpha = 1;
      layer.globalCompositeOperation = 'destination-in';
      layer.drawImage(barLayer.current.fade, 0, 0);
      const width = ctx.canvas.width;
      const height = rows.bottom - rows.top;
      if (height > 0) {
        ctx.save();
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.drawImage(barLayer.current.bars, 0, rows.top, width, height, 0, rows.top, width, height);
        ctx.restore();
      }
    }

    dots.current ??= { on: makeDotSprite(NOW_ON, true), off: makeDotSprite(NOW_OFF, false) };
    ctx.drawImage(capturing ? dots.current.on : dots.current.off, w - 1 - dotSize / 2, c - dotSize / 2, dotSize, dotSize);
  };

  return (
    <div class="scope-box">
      <div class="scope-canvas">
        <CanvasWidget draw={drawStill} inputs={[captureOn, sweep]} />
      </div>
      <div class="scope-canvas scope-lanes">
        <CanvasWidget draw={sweep ? drawSweep : draw} paintRef={paintRef} clearsItself />
      </div>
      <span class="scope-label scope-label-voice">
        <span class="scope-swatch" />
        Voice · {voiceDetail || '—'}
      </span>
      <span class="scope-label scope-label-mic">
        <span class="scope-swatch" />
        Mic · {micDetail || '—'}
      </span>
    </div>
  );
}
