import { useEffect, useRef } from 'preact/hooks';
import { onLevels } from '../../shared/feeds';
import { cancelPaint, paintNextFrame, type Paint } from '../../shared/liveFrame';
import { CanvasWidget, type DrawFunction } from '../../shared/widgets/CanvasWidget';
import { meterFace, meterSegments, nextMeterReading, type MeterReading } from './levels';

const COLOURS = ['#d9ba7c', '#b9cc9b'];
const HOT = '#e2705a';

/**
 * The meter's two columns, each with all 24 segments and made once per size: every
 * segment dark, and every segment lit with its glow (the top three hot). A picture copies
 * the dark column, the lit one up to the highest lit segment, and fills the hold mark:
 * three drawing steps, whatever the level.
 */
interface Columns {
  key: string;
  dark: HTMLCanvasElement;
  lit: HTMLCanvasElement;
}

function makeColumn(width: number, h: number, ratio: number, fill: (n: number) => string, glow: boolean): HTMLCanvasElement {
  const column = document.createElement('canvas');
  column.width = Math.max(1, Math.round(width * ratio));
  column.height = Math.max(1, Math.round(h * ratio));
  const ctx = column.getContext('2d');
  if (!ctx) return column;
  ctx.scale(ratio, ratio);
  // Bottom first: segment n.
  meterSegments({ peak: 0, hold: 0 }, h).forEach((segment, n) => {
    ctx.fillStyle = fill(n);
    ctx.shadowColor = ctx.fillStyle;
    ctx.shadowBlur = glow ? 6 : 0;
    ctx.fillRect(0, segment.y, width, segment.height);
  });
  return column;
}

/** A 24-segment level meter for the voice (0) or mic (1) track; repainted only when a segment changes. */
export function Meter({ index, label }: { index: 0 | 1; label: string }) {
  const reading = useRef<MeterReading>({ peak: 0, hold: 0 });
  const paintRef = useRef<Paint | null>(null);
  // The lit count and hold position of the last picture asked for.
  const shownFace = useRef('');
  const columns = useRef<Columns | null>(null);

  useEffect(() => {
    const owner = {};
    const off = onLevels((voice, mic) => {
      reading.current = nextMeterReading(reading.current, index === 0 ? voice : mic);
      const face = meterFace(reading.current);
      if (face === shownFace.current) return;
      shownFace.current = face;
      paintNextFrame(owner, (time) => paintRef.current?.(time));
    });
    return () => {
      off();
      cancelPaint(owner);
    };
  }, [index]);

  const colour = COLOURS[index];
  const draw: DrawFunction = (ctx, w, h) => {
    const segments = meterSegments(reading.current, h);
    const ratio = ctx.getTransform().a;
    const key = `${w}x${h}@${ratio}`;
    if (columns.current?.key !== key) {
      columns.current = {
        key,
        dark: makeColumn(w, h, ratio, () => '#ffffff0a', false),
        lit: makeColumn(w, h, ratio, (n) => (n >= 21 ? HOT : colour), true),
      };
    }
    const { dark, lit } = columns.current;
    ctx.drawImage(dark, 0, 0, w, h);
    // The lit segments, from the gap above the highest one down to the bottom.
    const lighted = segments.filter((segment) => segment.kind === 'lit' || segment.kind === 'hot');
    if (lighted.length > 0) {
      const top = Math.max(0, Math.floor((lighted[lighted.length - 1].y - 1) * ratio));
      ctx.save();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.drawImage(lit, 0, top, lit.width, lit.height - top, 0, top, lit.width, lit.height - top);
      ctx.restore();
    }
    const hold = segments.find((segment) => segment.kind === 'hold');
    if (hold) {
      ctx.clearRect(0, hold.y, w, hold.height);
      ctx.fillStyle = `${colour}bb`;
      ctx.fillRect(0, hold.y, w, hold.height);
    }
  };
  return (
    <div class="meter" role="img" aria-label={label}>
      <CanvasWidget draw={draw} paintRef={paintRef} />
    </div>
  );
}
