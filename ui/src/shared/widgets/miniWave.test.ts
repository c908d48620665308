import { describe, expect, it } from 'vitest';
import { miniWaveBars } from './miniWave';

const W = 160;
const H = 74;
// The tallest bar: half the height less 2 px.
const HALF = 35;

describe('mini waveform bars', () => {
  it('draws nothing for a silent clip or an empty voice track', () => {
    expect(miniWaveBars([0, 0, 0], [0, 0, 0], W, H)).toEqual({ voice: [], mic: [] });
    expect(miniWaveBars([], [50, 50], W, H)).toEqual({ voice: [], mic: [] });
  });

  it.each([
    [8, HALF],
    [100, HALF],
    // 4 is half of the quiet floor of 8: drawn at 0.5 to the power 0.8 of the tallest.
    [4, 20.1022],
  ])('draws a clip whose loudest peak is %i with its loudest bar %f px high', (loudest, height) => {
    const bars = miniWaveBars([loudest / 2, loudest], [0, 0], W, H);
    expect(bars.voice.at(-1)!.height).toBeCloseTo(height, 3);
    expect(bars.voice.at(-1)!.y).toBeCloseTo(37 - height, 3);
  });

  it('puts the mic below the centre line and leaves missing mic peaks empty', () => {
    const bars = miniWaveBars([50, 50, 50, 50], [50, 50], W, H);
    expect(bars.voice).toHaveLength(4);
    expect(bars.mic).toHaveLength(2);
    expect(bars.mic.every((bar) => bar.y === H / 2 + 1)).toBe(true);
  });

  it('spaces bars by the pitch with a gap on each side', () => {
    const bars = miniWaveBars([50, 50], [], 100, H);
    expect(bars.voice.map((bar) => [bar.x, bar.width])).toEqual([
      [9, 32],
      [59, 32],
    ]);
  });

  it('keeps bars at least 1 px wide', () => {
    const many = new Array(400).fill(60);
    expect(miniWaveBars(many, [], 100, H).voice[0].width).toBe(1);
  });
});
