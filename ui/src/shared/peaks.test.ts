import { describe, expect, it } from 'vitest';
import { reducePeaks } from './peaks';

describe('peak reduction', () => {
  it('gives zeros when there are no channels', () => {
    expect(reducePeaks([], 3)).toEqual([0, 0, 0]);
  });

  it('takes the loudest absolute sample of any channel in each bucket', () => {
    const left = [0.1, -0.6, 0.2, 0.05];
    const right = [0.3, 0.1, -0.9, 0];
    expect(reducePeaks([left, right], 2)).toEqual([60, 90]);
  });

  it.each([
    [0.5, 50],
    [0.501, 51],
    [0.0049, 1],
    [1, 100],
    [1.7, 100],
    [-0.25, 25],
  ])('scales a loudest sample of %s to %s', (sample, expected) => {
    expect(reducePeaks([[sample]], 1)).toEqual([expected]);
  });

  it('repeats samples when there are fewer samples than buckets', () => {
    expect(reducePeaks([[0.2, 0.8]], 4)).toEqual([20, 20, 80, 80]);
  });

  it('never reads past the end of the first channel', () => {
    expect(reducePeaks([[0.1], [0.1, 0.9, 0.9]], 1)).toEqual([10]);
  });

  it('keeps silence at zero', () => {
    expect(reducePeaks([new Float32Array(480)], 160)).toEqual(new Array(160).fill(0));
  });
});
