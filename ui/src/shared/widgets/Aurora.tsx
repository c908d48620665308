import { useEffect, useRef } from 'preact/hooks';
import { onLevels } from '../feeds';
import { cancelPaint, liveliness, paintNextFrame, type Paint } from '../liveFrame';
import { auroraStrength, auroraY, nextAuroraLevel } from './aurora';
import { CanvasWidget, type DrawFunction } from './CanvasWidget';
import './Aurora.css';

/** The lines drift slowly: a dozen pictures a second are plenty. */
const AURORA_FRAME_MS = 80;

interface Props {
  /** Fades the lines out towards the left and right edges. */
  fadeEdges?: boolean;
  /**
   * The band of the host the canvas covers, as fractions of its height (the
   * CSS places the canvas there). The lines are drawn as if the canvas filled
   * the host, so a smaller canvas shows the same picture for less painting.
   */
  band?: readonly [number, number];
}

/**
 * Four slow glowing lines whose swing follows the voice chat's level. They move
 * with the sound, in the shared live frame, and rest when all is quiet or the
 * window asks for stillness.
 */
export function Aurora({ fadeEdges = false, band = [0, 1] }: Props) {
  const level = useRef(0);
  const paintRef = useRef<Paint | null>(null);
  // The strength and time of the last picture asked for.
  const shown = useRef({ strength: -1, at: -Infinity });

  useEffect(() => {
    const owner = {};
    const off = onLevels((voice, mic) => {
      level.current = nextAuroraLevel(level.current, voice, mic);
      const strength = auroraStrength(level.current);
      const now = performance.now();
      const last = shown.current;
      // Quiet and already drawn quiet: nothing moves. Otherwise at most a dozen a second.
      if (strength === last.strength && strength === auroraStrength(0)) return;
      if (now - last.at < AURORA_FRAME_MS || liveliness().still) return;
      shown.current = { strength, at: now };
      paintNextFrame(owner, (time) => paintRef.current?.(time));
    });
    return () => {
      off();
      cancelPaint(owner);
    };
  }, []);

  const [top, bottom] = band;
  const draw: DrawFunction = (ctx, w, h, t) => {
    // The host's height and where this canvas starts in it.
    const hostHeight = h / (bottom - top);
    const offset = top * hostHeight;
    const a = auroraStrength(level.current);
    for (let k = 0; k < 4; k++) {
      const colour = k % 2 === 0 ? '217, 186, 124' : '185, 204, 155';
      const alpha = k % 2 === 0 ? 0.1 + 0.08 * a : 0.07 + 0.05 * a;
      ctx.beginPath();
      for (let x = 0; x <= w; x += 6) {
        const y = auroraY(x, k, w, hostHeight, a, t) - offset;
        if (x === 0) ctx.moveTo(x, y);
        else ctx.lineTo(x, y);
      }
      // The glow is a wide faint stroke under the line, and the edges fade in the
      // stroke's own gradient: no blur and no second pass over the canvas.
      ctx.lineWidth = 10;
      ctx.strokeStyle = stroke(ctx, w, '217, 186, 124', alpha * 0.28, fadeEdges);
      ctx.stroke();
      ctx.lineWidth = 1.2;
      ctx.strokeStyle = stroke(ctx, w, colour, alpha, fadeEdges);
      ctx.stroke();
    }
  };
  return (
    <div class="aurora" aria-hidden="true">
      <CanvasWidget draw={draw} paintRef={paintRef} maxRatio={liveliness().software ? 1 : undefined} />
    </div>
  );
}

/** A line's colour, transparent at the edges and full from a quarter to three quarters of the width when fading. */
function stroke(ctx: CanvasRenderingContext2D, w: number, colour: string, alpha: number, fade: boolean): string | CanvasGradient {
  const solid = `rgba(${colour}, ${alpha})`;
  if (!fade) return solid;
  const gradient = ctx.createLinearGradient(0, 0, w, 0);
  gradient.addColorStop(0, `rgba(${colour}, 0)`);
  gradient.addColorStop(0.25, solid);
  gradient.addColorStop(0.75, solid);
  gradient.addColorStop(1, `rgba(${colour}, 0)`);
  return gradient;
}
