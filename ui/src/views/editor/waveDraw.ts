// Drawing of the editor's two-track waveform with its selection, grips, playhead,
// hover label and time axis. Takes everything it shows as arguments.
import { formatDuration } from '../../shared/format';
import type { EditSettings } from './settings';

/** Peaks per track the waveform is drawn from, whatever the clip's length. */
export const WAVE_PEAKS = 1400;
const AXIS_HEIGHT = 20;

/** What the waveform shows, the playhead and the hover apart. */
export interface WaveShape {
  voicePeaks: number[];
  micPeaks: number[];
  /** The loudest of 6 and every peak, over 100. */
  scale: number;
  /** Seconds on the time line: the decoded voice track's duration. */
  duration: number;
  settings: EditSettings;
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
 * as not yet played, the bars as played, the selection with its glowing edges, grips and
 * the time axis, and the playhead with its glow. A playhead that moves changes only the
 * strip of bars it passed and its own layer.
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

function paintLayers(width: number, height: number, ratio: number, picture: WaveShape): WaveLayers | null {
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

/** A run of bars, `from` inclusive, `to` exclusive. */
export interface BarSpan {
  from: number;
  to: number;
}

/** Bars drawn every 3 px across a width. */
export function barCount(width: number): number {
  return Math.max(0, Math.floor(width / 3));
}

/** The bars already played at a playhead: those whose time is at or before it (at or after it, reversed). */
export function playedBars(playhead: number, duration: number, bars: number, reverse: boolean): BarSpan {
  if (bars <= 0 || duration <= 0) return { from: 0, to: 0 };
  const edge = (playhead / duration) * bars - 0.5;
  if (reverse) return { from: Math.min(bars, Math.max(0, Math.ceil(edge))), to: bars };
  return { from: 0, to: Math.min(bars, Math.max(0, Math.floor(edge) + 1)) };
}

/** The bars that change between two played runs: one span covering both differing ends, or null. */
export function changedBars(before: BarSpan, after: BarSpan): BarSpan | null {
  const ends: number[] = [];
  if (before.from !== after.from) ends.push(before.from, after.from);
  if (before.to !== after.to) ends.push(before.to, after.to);
  if (ends.length === 0) return null;
  return { from: Math.min(...ends), to: Math.max(...ends) };
}

/** The key of what the waveform shows; the playhead and the hover are not part of it. */
export function waveKey(width: number, height: number, ratio: number, picture: WaveShape): unknown[] {
  return [width, height, ratio, picture.voicePeaks, picture.micPeaks, picture.scale, picture.duration, picture.settings];
}

/** Makes sure `cache` holds the layers of this picture, painting them when what it shows changed. */
export function readyLayers(width: number, height: number, ratio: number, picture: WaveShape, cache: { layers: WaveLayers | null }): WaveLayers | null {
  const key = waveKey(width, height, ratio, picture);
  if (!cache.layers || !sameKey(cache.layers.key, key)) {
    const painted = paintLayers(width, height, ratio, picture);
    if (!painted) return null;
    painted.key = key;
    cache.layers = painted;
  }
  return cache.layers;
}

/** Width of the playhead's own layer, in CSS pixels; the line stands in its middle. */
export const PLAYHEAD_WIDTH = PLAYHEAD_SPRITE;

/** Copies the playhead with its glow into its own canvas. */
export function drawPlayhead(target: HTMLCanvasElement, layers: WaveLayers): void {
  const source = layers.playhead.canvas;
  if (target.width !== source.width) target.width = source.width;
  if (target.height !== source.height) target.height = source.height;
  const ctx = target.getContext('2d');
  if (!ctx) return;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, target.width, target.height);
  ctx.drawImage(source, 0, 0);
}

/**
 * Composes the waveform, or only the strip of bars `strip`, from its layers: the bars as
 * not yet played, the played run over them, the selection with its edges, grips and time
 * axis, and the hover line with its label. The playhead is a layer of its own.
 */
export function composeWave(
  ctx: CanvasRenderingContext2D,
  width: number,
  height: number,
  ratio: number,
  layers: WaveLayers,
  picture: { duration: number; played: BarSpan; hover: number | null },
  strip: BarSpan | null = null,
): void {
  const { unplayed, played, overlay } = layers;
  const { duration } = picture;
  const area = height - AXIS_HEIGHT;
  const x = (t: number) => (duration > 0 ? (t / duration) * width : 0);
  // In device pixels: the strip from the gap before its first bar to the gap after its last.
  const left = strip ? Math.max(0, Math.floor(3 * strip.from * ratio) - 1) : 0;
  const right = strip ? Math.min(unplayed.canvas.width, Math.ceil(3 * strip.to * ratio)) : unplayed.canvas.width;
  if (right <= left) return;
  const rows = unplayed.canvas.height;
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.beginPath();
  ctx.rect(left, 0, right - left, rows);
  ctx.clip();
  ctx.clearRect(left, 0, right - left, rows);
  ctx.drawImage(unplayed.canvas, left, 0, right - left, rows, left, 0, right - left, rows);
  const playedLeft = Math.max(left, Math.floor(3 * picture.played.from * ratio));
  const playedRight = Math.min(right, Math.ceil(3 * picture.played.to * ratio));
  if (playedRight > playedLeft) {
    ctx.drawImage(played.canvas, playedLeft, 0, playedRight - playedLeft, rows, playedLeft, 0, playedRight - playedLeft, rows);
  }
  ctx.drawImage(overlay.canvas, left, 0, right - left, rows, left, 0, right - left, rows);
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);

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
  }
  ctx.restore();
}
