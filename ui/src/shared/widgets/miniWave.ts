export interface WaveBar {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface WaveBars {
  voice: WaveBar[];
  mic: WaveBar[];
}

/**
 * Where the bars of a clip's two tracks go: voice above the centre line, mic
 * below. Quiet clips are magnified, at most 12.5 times.
 */
export function miniWaveBars(voice: readonly number[], mic: readonly number[], w: number, h: number): WaveBars {
  const count = voice.length || 1;
  const pitch = w / count;
  const centre = h / 2;
  let loudest = 8;
  for (const peak of voice) loudest = Math.max(loudest, peak);
  for (const peak of mic) loudest = Math.max(loudest, peak);
  const scale = loudest / 100;
  const barWidth = Math.max(1, 0.64 * pitch);
  const bars: WaveBars = { voice: [], mic: [] };
  for (let i = 0; i < voice.length; i++) {
    const x = i * pitch + 0.18 * pitch;
    const up = (voice[i] / 100 / scale) ** 0.8 * (centre - 2);
    const down = ((mic[i] ?? 0) / 100 / scale) ** 0.8 * (centre - 2);
    if (up > 0.4) bars.voice.push({ x, y: centre - up, width: barWidth, height: up });
    if (down > 0.4) bars.mic.push({ x, y: centre + 1, width: barWidth, height: down });
  }
  return bars;
}

/** One text for a clip's two peak arrays: equal peaks give equal keys. */
export function peaksKey(voice: readonly number[], mic: readonly number[]): string {
  return `${voice.join(',')}|${mic.join(',')}`;
}
