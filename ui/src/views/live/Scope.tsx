import { useEffect, useRef } from 'preact/hooks';
import { onLevels } from '../../shared/feeds';
import { cancelPaint, paintNextFrame, type Paint } from '../../shared/liveFrame';
import { CanvasWidget, MAX_PIXEL_RATIO, type DrawFunction } from '../../shared/widgets/CanvasWidget';
import { SCOPE_SLOTS, ScopeHistory, scopeHeight, scopeIsQuiet } from './levels';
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
 * A scrolling two-lane picture of the last 360 readings: voice up, mic down.
 * The grid, centre line and right-hand band lie on a still canvas beneath,
 * drawn when the size or capture changes; the lanes are painted once per
 * reading in the shared live frame, and not at all once silence is drawn.
 */
export function Scope({ captureOn, voiceDetail, micDetail }: Props) {
  const history = useRef(new ScopeHistory());
  const on = useRef(captureOn);
  on.current = captureOn;
  const paintRef = useRef<Paint | null>(null);
  // Whether the last picture asked for was the quiet one.
  const quietShown = useRef(false);
  const dots = useRef<{ on: HTMLCanvasElement; off: HTMLCanvasElement } | null>(null);

  useEffect(() => {
    const owner = {};
    const off = onLevels((voice, mic) => {
      const data = history.current;
      data.push(voice, mic, performance.now());
      const quiet = scopeIsQuiet(data);
      if (quiet && quietShown.current) return;
      quietShown.current = quiet;
      paintNextFrame(owner, (time) => paintRef.current?.(time));
    });
    return () => {
      off();
      cancelPaint(owner);
    };
  }, []);

  // A change of capture recolours the glow and the now dot.
  useEffect(() => paintRef.current?.(performance.now()), [captureOn]);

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
    ctx.fillStyle = band;
    ctx.fillRect(w - 90, 0, 90, h);
    ctx.fillStyle = captureOn ? NOW_ON : NOW_OFF;
    ctx.fillRect(w - 2, 0, 2, h);
  };

  const draw: DrawFunction = (ctx, w, h) => {
    const data = history.current;
    const c = h / 2;
    const step = w / (SCOPE_SLOTS - 1);
    const capturing = on.current;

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

      const bars = ctx.createLinearGradient(0, 0, w, 0);
      bars.addColorStop(0, `${colour}00`);
      bars.addColorStop(0.3, `${colour}88`);
      bars.addColorStop(1, colour);
      // One path for all bars, drawn twice while capturing: wide and faint for
      // the glow, then the bars themselves. No blur is computed per frame.
      ctx.beginPath();
      const glow = capturing ? 3 : 0;
      for (let e = 0; e < SCOPE_SLOTS; e += 2) {
        const height = scopeHeight(data.value(lane, e), c);
        if (height < 0.8) continue;
        const x = w - e * step - 1;
        if (glow) ctx.rect(x - glow, lane === 'voice' ? c - height - glow : c + 1, 2 + 2 * glow, height + glow);
      }
      if (glow) {
        ctx.globalAlpha = 0.22;
        ctx.fillStyle = bars;
        ctx.fill();
        ctx.globalAlpha = 1;
      }
      ctx.beginPath();
      for (let e = 0; e < SCOPE_SLOTS; e += 2) {
        const height = scopeHeight(data.value(lane, e), c);
        if (height < 0.8) continue;
        const x = w - e * step - 1;
        ctx.rect(x, lane === 'voice' ? c - height : c + 1, 2, height);
      }
      ctx.fillStyle = bars;
      ctx.fill();
    }

    dots.current ??= { on: makeDotSprite(NOW_ON, true), off: makeDotSprite(NOW_OFF, false) };
    const radius = 3 + 9 * Math.min(1, data.count > 0 ? data.value('voice', 0) : 0);
    const size = (DOT_SPRITE * radius) / 12;
    ctx.drawImage(capturing ? dots.current.on : dots.current.off, w - 1 - size / 2, c - size / 2, size, size);
  };

  return (
    <div class="scope-box">
      <div class="scope-canvas">
        <CanvasWidget draw={drawStill} inputs={[captureOn]} />
      </div>
      <div class="scope-canvas scope-lanes">
        <CanvasWidget draw={draw} paintRef={paintRef} />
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
