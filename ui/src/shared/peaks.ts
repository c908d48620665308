/**
 * Reduces channels of samples (-1 … 1, all as long as the first) to `n`
 * peaks of 0 … 100: the loudest absolute sample of any channel per bucket.
 */
export function reducePeaks(channels: ArrayLike<number>[], n: number): number[] {
  const length = channels.length > 0 ? channels[0].length : 0;
  const peaks = new Array<number>(n);
  for (let i = 0; i < n; i++) {
    const start = Math.floor((i * length) / n);
    const end = Math.max(start + 1, Math.floor(((i + 1) * length) / n));
    let loudest = 0;
    for (const channel of channels) {
      const stop = Math.min(end, length, channel.length);
      for (let j = start; j < stop; j++) {
        const magnitude = Math.abs(channel[j]);
        if (magnitude > loudest) loudest = magnitude;
      }
    }
    peaks[i] = loudest === 0 ? 0 : Math.min(100, Math.ceil(loudest * 100 - 0.0001));
  }
  return peaks;
}
