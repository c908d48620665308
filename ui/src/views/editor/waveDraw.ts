// Drawing of the editor's two-track waveform with its selection, grips, playhead,
// hover label and time axis. Takes everything it shows as arguments.
import { formatDuration } from '../../shared/format';
import type { EditSettings } from './settings';

/** Peaks per track the waveform is drawn from, whatever the clip's length. */
export const WAVE_PEAKS = 1400;
const AXIS_HEIGHT = 20;

export interface WavePicture {
  voicePeaks: number[];
  micPeaks: number[];
  /** The loudest of 6 and every peak, over 100. */
  scale: number;
  /** Seconds on the time line: the decoded voice track's duration. */
  duration: number;
  settings: EditSettings;
  playhead: number;
  hover: number | null;
}

/** How loud the drawing is scaled: quiet clips are magnified, at most about 16.7 times. */
export function waveScale(voicePeaks: number[], micPeaks: number[]): number {
  let loudest = 6;
  for (const peak of voicePeaks) loudest = Math.max(loudest, peak);
  for (const peak of micPeaks) loudest = Math.max(loudest, peak);
  return loudest / 100;
}

/** A track's bar emphasis for its gain: muted tracks fade to a trace. */
export function trackEmphasis(gain: number): number {
  return gain > 0 ? Math.min(1.2, 0.35 + 0.65 * gain) : 0.1;
}

/** Step between labelled ticks of the time axis. */
export function axisStep(duration: number): number {
  if (duration > 60) return 10;
  if (duration > 20) return 5;
  return 1;
}

function gradient(ctx: CanvasRenderingContext2D, y0: number, y1: number, from: string, to: string): CanvasGradient {
  const fill = ctx.createLinearGradient(0, y0, 0, y1);
  fill.addColorStop(0, from);
  fill.addColorStop(1, to);
  return fill;
}

function drawGrip(ctx: CanvasRenderingContext2D, x: number, mid: number): void {
  ctx.fillStyle = '#f2dba3';
  ctx.beginPath();
  ctx.roundRect(x - 6, mid - 22, 12, 44, 6);
  ctx.fill();
  ctx.strokeStyle = '#151710';
  ctx.lineWidth = 1.4;
  ctx.beginPath();
  for (const dy of [-8, 0, 8]) {
    ctx.moveTo(x - 3, mid + dy);
    ctx.lineTo(x + 3, mid + dy);
  }
  ctx.stroke();
}

interface Layer {
  canvas: HTMLCanvasElement;
  ctx: CanvasRenderingContext2D;
}

function layer(width: number, height: number, ratio: number): Layer | null {
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(width * ratio));
  canvas.height = Math.max(1, Math.round(height * ratio));
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  return { canvas, ctx };
}

/**
 * What stays the same from frame to frame while a preview plays, painted once: the bars
 * as not yet played, the bars as played, and the selection with its glowing edges, grips
 * and the time axis. A frame then only copies them and draws the playhead.
 */
export interface WaveLayers {
  key: readonly unknown[];
  unplayed: Layer;
  played: Layer;
  overlay: Layer;
  playhead: Layer;
}

function sameKey(a: readonly unknown[], b: readonly unknown[]): boolean {
  return a.length === b.length && a.every((value, i) => value === b[i]);
}

const PLAYHEAD_SPRITE = 48;

function paintLayers(width: number, height: number, ratio: number, picture: WavePicture): WaveLayers | null {
  const { voicePeaks, micPeaks, scale, duration, settings } = picture;
  const unplayed = layer(width, height, ratio);
  const played = layer(width, height, ratio);
  const overlay = layer(width, height, ratio);
  const playhead = layer(PLAYHEAD_SPRITE, height, ratio);
  if (!unplayed || !played || !overlay || !playhead) return null;
  const area = height - AXIS_HEIGHT;
  const centre = area / 2;
  const x = (t: number) => (duration > 0 ? (t / duration) * width : 0);

  // Bars, in both states.
  const bars = Math.floor(width / 3);
  const voiceGain = trackEmphasis(settings.voice);
  const micGain = trackEmphasis(settings.mic);
  const voiceFill = gradient(unplayed.ctx, 0, centre, '#fff0c9', '#b8913a');
  const micFill = gradient(unplayed.ctx, centre, area, '#8fa173', '#e6f0d4');
  const level = (peaks: number[], from: number, to: number) => {
    let loudest = 0;
    for (let i = from; i < to && i < peaks.length; i++) loudest = Math.max(loudest, peaks[i]);
    return Math.pow(loudest / 100 / scale, 0.75);
  };
  for (let b = 0; b < bars; b++) {
    const from = Math.floor((b / bars) * WAVE_PEAKS);
    const to = Math.max(from + 1, Math.floor(((b + 1) / bars) * WAVE_PEAKS));
    const time = ((b + 0.5) / bars) * duration;
    const inside = time >= settings.start && time <= settings.end;
    const voiceHeight = level(voicePeaks, from, to) * (area / 2 - 6) * voiceGain;
    const micHeight = level(micPeaks, from, to) * (area / 2 - 6) * micGain;
    unplayed.ctx.globalAlpha = inside ? 0.78 : 0.16;
    if (voiceHeight > 0.5) {
      unplayed.ctx.fillStyle = voiceFill;
      unplayed.ctx.fillRect(3 * b, centre - voiceHeight, 2, voiceHeight);
      if (inside) {
        played.ctx.fillStyle = '#fff6dc';
        played.ctx.fillRect(3 * b, centre - voiceHeight, 2, voiceHeight);
      }
    }
    if (micHeight > 0.5) {
      unplayed.ctx.fillStyle = micFill;
      unplayed.ctx.fillRect(3 * b, centre + 1, 2, micHeight);
      if (inside) {
        played.ctx.fillStyle = '#f1f7e6';
        played.ctx.fillRect(3 * b, centre + 1, 2, micHeight);
      }
    }
  }

  // Centre line and selection band.
  const ctx = overlay.ctx;
  ctx.fillStyle = '#d9ba7c30';
  ctx.fillRect(0, centre, width, 1);
  const left = x(settings.start);
  const right = x(settings.end);
  const band = ctx.createLinearGradient(0, 0, 0, area);
  band.addColorStop(0, '#d9ba7c1a');
  band.addColorStop(0.5, '#d9ba7c05');
  band.addColorStop(1, '#b9cc9b14');
  ctx.fillStyle = band;
  ctx.fillRect(left, 0, right - left, area);
  ctx.fillStyle = '#f2dba366';
  ctx.fillRect(left, 0, right - left, 1);
  ctx.fillRect(left, area - 1, right - left, 1);

  // Edges with their grips.
  ctx.save();
  ctx.shadowColor = '#d9ba7c';
  ctx.shadowBlur = 14;
  ctx.fillStyle = '#f2dba3';
  for (const edge of [left, right]) ctx.fillRect(edge - 1, 0, 2, area);
  ctx.restore();
  drawGrip(ctx, left, centre);
  drawGrip(ctx, right, centre);

  // Time axis.
  const step = axisStep(duration);
  const top = area + 3;
  ctx.font = '9px "IBM Plex Mono", monospace';
  ctx.textBaseline = 'bottom';
  for (let minor = 0; minor * (step / 5) <= duration + 1e-9; minor++) {
    const t = minor * (step / 5);
    const tx = x(t);
    if (minor % 5 === 0) {
      ctx.fillStyle = '#d9ba7c55';
      ctx.fillRect(tx, top, 1, 5);
      if (tx <= width - 24) {
        ctx.fillStyle = '#a3ab97';
        ctx.fillText(formatDuration(t), tx + 3, height);
      }
    } else {
      ctx.fillStyle = '#d9ba7c26';
      ctx.fillRect(tx, top, 1, 2);
    }
  }

  // The playhead with its glow, centred in its sprite.
  const mid = PLAYHEAD_SPRITE / 2;
  const head = playhead.ctx;
  head.shadowColor = '#fff0c9';
  head.shadowBlur = 18;
  head.fillStyle = '#ffffff';
  head.fillRect(mid - 0.75, 0, 1.5, area);
  head.beginPath();
  head.moveTo(mid - 6, 0);
  head.lineTo(mid + 6, 0);
  head.lineTo(mid, 8);
  head.closePath();
  head.fill();

  return { key: [], unplayed, played, overlay, playhead };
}

/**
 * Draws the waveform. `cache` keeps the painted layers between frames; they are painted
 * again only when the size or anything but the playhead and the hover changes.
 */
export function drawEditorWave(
  ctx: CanvasRenderingContext2D,
  width: number,
  height: number,
  picture: WavePicture,
  cache: { layers: WaveLayers | null },
): void {
  const ratio = window.devicePixelRatio || 1;
  const key = [width, height, ratio, picture.voicePeaks, picture.micPeaks, picture.scale, picture.duration, picture.settings];
  if (!cache.layers || !sameKey(cache.layers.key, key)) {
    const painted = paintLayers(width, height, ratio, picture);
    if (!painted) return;
    painted.key = key;
    cache.layers = painted;
  }
  const { unplayed, played, overlay, playhead } = cache.layers;
  const { duration, settings } = picture;
  const area = height - AXIS_HEIGHT;
  const x = (t: number) => (duration > 0 ? (t / duration) * width : 0);

  ctx.drawImage(unplayed.canvas, 0, 0, width, height);
  // The played bars: those whose time is at or before the playhead (after it, reversed).
  const bars = Math.floor(width / 3);
  if (bars > 0 && duration > 0) {
    const edge = (picture.playhead / duration) * bars - 0.5;
    const from = settings.reverse ? Math.max(0, Math.ceil(edge)) : 0;
    const to = settings.reverse ? bars : Math.min(bars, Math.floor(edge) + 1);
    if (to > from) {
      const sx = 3 * from;
      const sw = 3 * (to - from);
      ctx.drawImage(played.canvas, sx * ratio, 0, sw * ratio, played.canvas.height, sx, 0, sw, height);
    }
  }
  ctx.drawImage(overlay.canvas, 0, 0, width, height);
  ctx.drawImage(playhead.canvas, x(picture.playhead) - PLAYHEAD_SPRITE / 2, 0, PLAYHEAD_SPRITE, height);

  // Hover line and its time label.
  const hover = picture.hover;
  if (hover !== null) {
    const hx = x(hover);
    ctx.fillStyle = '#f2eee240';
    ctx.fillRect(hx - 0.5, 0, 1, area);
    const text = formatDuration(hover, true);
    ctx.font = '10px "IBM Plex Mono", monospace';
    const labelWidth = ctx.measureText(text).width + 14;
    const labelX = Math.max(0, Math.min(width - labelWidth, hx - labelWidth / 2));
    const labelY = area - 24;
    ctx.beginPath();
    ctx.roundRect(labelX, labelY, labelWidth, 18, 3);
    ctx.fillStyle = '#0d100ee6';
    ctx.fill();
    ctx.strokeStyle = '#d9ba7c88';
    ctx.lineWidth = 1;
    ctx.stroke();
    ctx.fillStyle = '#f2dba3';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText(text, labelX + labelWidth / 2, labelY + 9);
    ctx.textAlign = 'start';
    ctx.textBaseline = 'alphabetic';
  }
}
