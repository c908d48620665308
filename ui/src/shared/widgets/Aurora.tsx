import { useEffect, useRef } from 'preact/hooks';
import { onLevels } from '../feeds';
import { auroraY, nextAuroraLevel } from './aurora';
import { CanvasWidget, type DrawFunction } from './CanvasWidget';

/** Four slow glowing lines whose swing follows the voice chat's level. */
export function Aurora() {
  const level = useRef(0);
  useEffect(
    () =>
      onLevels((voice, mic) => {
        level.current = nextAuroraLevel(level.current, voice, mic);
      }),
    [],
  );
  const draw: DrawFunction = (ctx, w, h, t) => {
    const a = 0.25 + Math.min(1, level.current * 1.6);
    ctx.lineWidth = 1.2;
    ctx.shadowBlur = 10;
    ctx.shadowColor = '#d9ba7c';
    for (let k = 0; k < 4; k++) {
      ctx.strokeStyle =
        k % 2 === 0 ? `rgba(217, 186, 124, ${0.1 + 0.08 * a})` : `rgba(185, 204, 155, ${0.07 + 0.05 * a})`;
      ctx.beginPath();
      for (let x = 0; x <= w; x += 6) {
        const y = auroraY(x, k, w, h, a, t);
        if (x === 0) ctx.moveTo(x, y);
        else ctx.lineTo(x, y);
      }
      ctx.stroke();
    }
  };
  return (
    <div class="aurora" aria-hidden="true">
      <CanvasWidget draw={draw} live />
    </div>
  );
}
