import { useEffect, useRef } from 'preact/hooks';
import { onLevels } from '../feeds';
import { auroraY, nextAuroraLevel } from './aurora';
import { CanvasWidget, type DrawFunction } from './CanvasWidget';

/**
 * Four slow glowing lines whose swing follows the voice chat's level.
 * `fadeEdges` fades them out towards the left and right edges.
 */
export function Aurora({ fadeEdges = false }: { fadeEdges?: boolean }) {
  const level = useRef(0);
  useEffect(
    () =>
      onLevels((voice, mic) => {
        level.current = nextAuroraLevel(level.current, voice, mic);
      }),
    [],
  );
  // The lines drift slowly, so 30 pictures a second are plenty.
  const lastDrawn = useRef(-Infinity);
  const draw: DrawFunction = (ctx, w, h, t) => {
    lastDrawn.current = t;
    const a = 0.25 + Math.min(1, level.current * 1.6);
    for (let k = 0; k < 4; k++) {
      const colour = k % 2 === 0 ? '217, 186, 124' : '185, 204, 155';
      const alpha = k % 2 === 0 ? 0.1 + 0.08 * a : 0.07 + 0.05 * a;
      ctx.beginPath();
      for (let x = 0; x <= w; x += 6) {
        const y = auroraY(x, k, w, h, a, t);
        if (x === 0) ctx.moveTo(x, y);
        else ctx.lineTo(x, y);
      }
      // The glow is a wide faint stroke under the line: a shadow blur over the
      // whole canvas every frame costs too much where the view draws without a GPU.
      ctx.lineWidth = 10;
      ctx.strokeStyle = `rgba(217, 186, 124, ${alpha * 0.28})`;
      ctx.stroke();
      ctx.lineWidth = 1.2;
      ctx.strokeStyle = `rgba(${colour}, ${alpha})`;
      ctx.stroke();
    }
    if (fadeEdges) {
      // Transparent at the edges, fully visible from a quarter to three quarters of the width.
      const fade = ctx.createLinearGradient(0, 0, w, 0);
      fade.addColorStop(0, 'rgba(0, 0, 0, 0)');
      fade.addColorStop(0.25, 'rgba(0, 0, 0, 1)');
      fade.addColorStop(0.75, 'rgba(0, 0, 0, 1)');
      fade.addColorStop(1, 'rgba(0, 0, 0, 0)');
      ctx.globalCompositeOperation = 'destination-in';
      ctx.fillStyle = fade;
      ctx.fillRect(0, 0, w, h);
      ctx.globalCompositeOperation = 'source-over';
    }
  };
  return (
    <div class="aurora" aria-hidden="true">
      <CanvasWidget draw={draw} live changed={(t) => t - lastDrawn.current >= 32} />
    </div>
  );
}
