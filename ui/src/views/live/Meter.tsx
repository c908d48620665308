import { useEffect, useRef } from 'preact/hooks';
import { onLevels } from '../../shared/feeds';
import { CanvasWidget, type DrawFunction } from '../../shared/widgets/CanvasWidget';
import { meterSegments, nextMeterReading, type MeterReading } from './levels';

const COLOURS = ['#d9ba7c', '#b9cc9b'];

/** A 24-segment level meter for the voice (0) or mic (1) track. */
export function Meter({ index, label }: { index: 0 | 1; label: string }) {
  const reading = useRef<MeterReading>({ peak: 0, hold: 0 });
  useEffect(
    () =>
      onLevels((voice, mic) => {
        reading.current = nextMeterReading(reading.current, index === 0 ? voice : mic);
      }),
    [index],
  );
  const colour = COLOURS[index];
  const draw: DrawFunction = (ctx, w, h) => {
    for (const segment of meterSegments(reading.current, h)) {
      const lit = segment.kind === 'lit' || segment.kind === 'hot';
      ctx.shadowBlur = lit ? 6 : 0;
      if (segment.kind === 'hot') ctx.fillStyle = '#e2705a';
      else if (segment.kind === 'lit') ctx.fillStyle = colour;
      else if (segment.kind === 'hold') ctx.fillStyle = `${colour}bb`;
      else ctx.fillStyle = '#ffffff0a';
      ctx.shadowColor = ctx.fillStyle;
      ctx.fillRect(0, segment.y, w, segment.height);
    }
    ctx.shadowBlur = 0;
  };
  return (
    <div class="meter" role="img" aria-label={label}>
      <CanvasWidget draw={draw} live />
    </div>
  );
}
