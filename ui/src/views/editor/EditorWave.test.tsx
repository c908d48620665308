import { fireEvent, render } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { watchLiveliness } from '../../shared/liveFrame';
import { advance } from '../../test/flush';
import { EditorWave } from './EditorWave';
import { type EditSettings, initialSettings } from './settings';

const WIDTH = 600;
const HEIGHT = 220;
const DURATION = 30;
const PEAKS = Array.from({ length: 1400 }, (_, i) => (i * 7) % 100);

type Call = [string, unknown[]];

// A 2D context per canvas that only records what is drawn on it.
const drawings = new Map<HTMLCanvasElement, Call[]>();
function recordingContext(canvas: HTMLCanvasElement): CanvasRenderingContext2D {
  const calls: Call[] = [];
  drawings.set(canvas, calls);
  const answers: Record<string, unknown> = {
    canvas,
    getTransform: () => ({ a: 1 }),
    createLinearGradient: () => ({ addColorStop: () => {} }),
    measureText: () => ({ width: 30 }),
  };
  return new Proxy({} as CanvasRenderingContext2D, {
    get: (_, name: string) => answers[name] ?? ((...args: unknown[]) => calls.push([name, args])),
    set: () => true,
  });
}

/** The widest area one clear or copy covered on the waveform's canvas since the last look, in CSS pixels. */
function widestDrawn(): number {
  const canvas = document.querySelector('.editor-wave .canvas-widget canvas') as HTMLCanvasElement;
  const calls = drawings.get(canvas) ?? [];
  let widest = 0;
  for (const [name, args] of calls) {
    if (name === 'clearRect') widest = Math.max(widest, args[2] as number);
    if (name === 'drawImage') widest = Math.max(widest, (args.length === 9 ? args[7] : args[3]) as number);
  }
  calls.length = 0;
  return widest;
}

function show(props: Partial<{ settings: EditSettings; playing: boolean; tick: () => number; playheadMoves: number }> = {}) {
  const all = {
    voicePeaks: PEAKS,
    micPeaks: PEAKS,
    scale: 1,
    duration: DURATION,
    settings: initialSettings(DURATION),
    onSelect: vi.fn(),
    seek: vi.fn(),
    tick: () => 0,
    playing: false,
    playheadMoves: 0,
    ...props,
  };
  const view = render(<EditorWave {...all} />);
  return { ...all, rerender: (more: Partial<typeof all>) => view.rerender(<EditorWave {...all} {...more} />) };
}

const wave = () => document.querySelector('.editor-wave') as HTMLElement;
const playheadLayer = () => document.querySelector('.editor-playhead') as HTMLCanvasElement;

describe('editor waveform', () => {
  beforeEach(() => {
    drawings.clear();
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
      return recordingContext(this);
    } as unknown as typeof HTMLCanvasElement.prototype.getContext);
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(WIDTH);
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(HEIGHT);
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  it('repaints only the bars the playing playhead passed, moving its own layer, and all of itself when the selection changes', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
    let at = 2;
    const { rerender } = show({ tick: () => (at += 0.05) });
    await advance(50);
    expect(widestDrawn()).toBe(WIDTH);
    const before = playheadLayer().style.transform;

    rerender({ playing: true });
    await advance(1000);
    // About 60 frames: the playhead crossed 3 s of the 30 s line, and no frame repainted more
    // than the few bars it passed since the last.
    const widest = widestDrawn();
    expect(widest).toBeGreaterThan(0);
    expect(widest).toBeLessThan(12);
    expect(playheadLayer().style.transform).not.toBe(before);

    rerender({ playing: true, settings: { ...initialSettings(DURATION), start: 1 } });
    await advance(20);
    expect(widestDrawn()).toBe(WIDTH);
  });

  it.each([
    ['with a GPU', false, 55, 63],
    // The light profile: as often as the live pictures, and never more than 15 times a second.
    ['without a GPU', true, 9, 10],
  ])('moves the playhead %s between %i and %i times a second', async (_, software, least, most) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
    const stop = watchLiveliness(software);
    const tick = vi.fn(() => 1);
    const { rerender } = show({ tick });
    await advance(50);
    rerender({ tick, playing: true });
    await advance(20);
    tick.mockClear();
    await advance(1000);
    expect(tick.mock.calls.length).toBeGreaterThanOrEqual(least);
    expect(tick.mock.calls.length).toBeLessThanOrEqual(most);
    stop();
  });

  it('takes the keyboard focus', () => {
    show();
    wave().focus();
    expect(document.activeElement).toBe(wave());
  });

  it.each([
    // key, shift, playhead, selection, expected seek or selection
    ['ArrowRight', false, 10, [0, 30], { seek: 10.3 }],
    ['ArrowLeft', false, 10, [0, 30], { seek: 9.7 }],
    ['ArrowLeft', false, 0.1, [0, 30], { seek: 0 }],
    ['ArrowRight', false, 29.9, [0, 30], { seek: 30 }],
    // With Shift the edge nearer to the playhead moves, and the selection stays 0.1 s long at least.
    ['ArrowRight', true, 10, [8, 20], { select: [8.3, 20] }],
    ['ArrowLeft', true, 10, [8, 20], { select: [7.7, 20] }],
    ['ArrowLeft', true, 10, [2, 12], { select: [2, 11.7] }],
    ['ArrowRight', true, 10, [2, 12], { select: [2, 12.3] }],
    ['ArrowRight', true, 8, [8, 8.2], { select: [8.1, 8.2] }],
    ['ArrowLeft', true, 29, [5, 29.9], { select: [5, 29.6] }],
    ['ArrowRight', true, 29, [5, 29.9], { select: [5, 30] }],
  ] as const)('%s (Shift: %s) at %f with the selection %o', (key, shiftKey, playhead, [start, end], expected) => {
    const { seek, onSelect } = show({ tick: () => playhead, settings: { ...initialSettings(DURATION), start, end } });
    const handled = !fireEvent.keyDown(wave(), { key, shiftKey });
    expect(handled).toBe(true);
    if ('seek' in expected) {
      expect(onSelect).not.toHaveBeenCalled();
      expect(seek).toHaveBeenCalledTimes(1);
      expect(seek.mock.calls[0][0]).toBeCloseTo(expected.seek, 9);
    } else {
      expect(seek).not.toHaveBeenCalled();
      expect(onSelect).toHaveBeenCalledTimes(1);
      const [newStart, newEnd] = onSelect.mock.calls[0];
      expect(newStart).toBeCloseTo(expected.select[0], 9);
      expect(newEnd).toBeCloseTo(expected.select[1], 9);
    }
  });
});
