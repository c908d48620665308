/** The aurora's level after one `levels` reading: rises at once, falls slowly. */
export function nextAuroraLevel(level: number, voice: number, mic: number): number {
  return Math.max(Math.max(voice, mic), level * 0.94);
}

/**
 * How strongly the lines swing for a level, rounded to what a picture can
 * show, so a fading level settles on the quiet strength and stops there.
 */
export function auroraStrength(level: number): number {
  return Math.round((0.25 + Math.min(1, level * 1.6)) * 200) / 200;
}

/** Height of aurora line `k` at x, for width w, height h, strength a and frame time t. */
export function auroraY(x: number, k: number, w: number, h: number, a: number, t: number): number {
  const amplitude = (h / 7) * a * (1 - 0.18 * k);
  const phase = t / (2600 + 700 * k);
  const p = x / w;
  return (
    0.62 * h +
    Math.sin(p * (3 + k) + phase + k) * amplitude * Math.sin(p * Math.PI) +
    Math.sin(11 * p - 2 * phase) * amplitude * 0.15
  );
}
