import { describe, expect, it } from 'vitest';
import { uploadHeaders } from './upload';

describe('the upload headers', () => {
  it('percent-encode the title and round the duration', () => {
    const headers = uploadHeaders('Clip 5 Dec, 21:04', 4266.6667, [new Float32Array(10)]);
    expect(headers['Content-Type']).toBe('audio/mpeg');
    expect(headers['X-Title']).toBe('Clip%205%20Dec%2C%2021%3A04');
    expect(headers['X-Duration-Ms']).toBe('4267');
  });

  it.each([
    ['a long render', 48_000],
    ['fewer samples than peaks', 7],
    ['no samples at all', 0],
  ])('hold exactly 120 peaks for %s', (_name, length) => {
    const left = new Float32Array(length).fill(0.5);
    const peaks = uploadHeaders('x', 1, [left, left])['X-Peaks'].split(',');
    expect(peaks).toHaveLength(120);
    for (const peak of peaks) expect(peak).toMatch(/^\d+$/);
  });

  it('take the louder channel of each stretch', () => {
    const left = new Float32Array(240);
    const right = new Float32Array(240);
    left[0] = 0.25;
    right[1] = -0.75;
    right[239] = 1;
    const peaks = uploadHeaders('x', 1, [left, right])['X-Peaks'].split(',').map(Number);
    expect(peaks[0]).toBe(75);
    expect(peaks[1]).toBe(0);
    expect(peaks[119]).toBe(100);
  });
});
