import { useEffect, useRef } from 'preact/hooks';
import { onLevels } from '../../shared/feeds';
import { CanvasWidget, type DrawFunction } from '../../shared/widgets/CanvasWidget';
import { meterSegments, nextMeterReading, type MeterReading, type MeterSegment } from './levels';

const COLOURS = ['#d9ba7c', '#b9cc9b'];

/** A 24-segment level meter for the voice (0) or mic (1) track. */
export function Meter({ index, label }: { index: 0 | 1; label: string }) {
  const reading = useRef<MeterReading>({ peak: 0, hold: 0 });
  // Readings arrived since the last drawing; the meter stands still without them.
  const fresh = useRef(true);
  useEffect(
    () =>
      onLevels((voice, mic) => {
        reading.current = nextMeterReading(reading.current, index === 0 ? voice : mic);
        fresh.current = true;
      }),
    [index],
  );
  const colour = COLOURS[index];
  const draw: DrawFunction = (ctx, w, h) => {
    fresh.current = false;
    const segments = meterSegments(reading.current, h);
    // One path per colour keeps the glow to a few fills per frame.
    const fills: [MeterSegment['kind'], string, boolean][] = [
      ['dark', '#ffffff0a', false],
      ['hold', `${colour}bb`, false],
      ['lit', colour, true],
      ['hot', '#e2705a', true],
    ];
    for (const [kind, fill, glow] of fills) {
      ctx.beginPath();
      for (const segment of segments) if (segment.kind === kind) ctx.rect(0, segment.y, w, segment.height);
      ctx.fillStyle = fill;
      ctx.shadowColor = fill;
      ctx.shadowBlur = glow ? 6 : 0;
      ctx.fill();
    }
    ctx.shadowBlur = 0;
  };
  return (
    <div class="meter" role="img" aria-label={label}>
      <CanvasWidget draw={draw} live changed={() => fresh.current} />
    </div>
  );
}
