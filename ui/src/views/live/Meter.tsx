import { useEffect, useRef } from 'preact/hooks';
import { onLevels } from '../../shared/feeds';
import { cancelPaint, paintNextFrame, type Paint } from '../../shared/liveFrame';
import { CanvasWidget, type DrawFunction } from '../../shared/widgets/CanvasWidget';
import { meterFace, meterSegments, nextMeterReading, type MeterReading, type MeterSegment } from './levels';

const COLOURS = ['#d9ba7c', '#b9cc9b'];
const HOT = '#e2705a';
/** Room around a glowing segment's sprite for its blur. */
const GLOW = 8;

const KIND_ORDER: readonly MeterSegment['kind'][] = ['dark', 'hold', 'lit', 'hot'];

type Sprites = Map<MeterSegment['kind'], HTMLCanvasElement>;

/** One picture of a segment per kind, glow included, made once per size: the frames only copy them. */
function makeSprites(width: number, height: number, ratio: number, colour: string): Sprites {
  const sprites: Sprites = new Map();
  const kinds: [MeterSegment['kind'], string, boolean][] = [
    ['dark', '#ffffff0a', false],
    ['hold', `${colour}bb`, false],
    ['lit', colour, true],
    ['hot', HOT, true],
  ];
  for (const [kind, fill, glow] of kinds) {
    const sprite = document.createElement('canvas');
    sprite.width = Math.ceil((width + 2 * GLOW) * ratio);
    sprite.height = Math.ceil((height + 2 * GLOW) * ratio);
    const ctx = sprite.getContext('2d');
    if (!ctx) continue;
    ctx.scale(ratio, ratio);
    ctx.fillStyle = fill;
    ctx.shadowColor = fill;
    ctx.shadowBlur = glow ? 6 : 0;
    ctx.fillRect(GLOW, GLOW, width, height);
    sprites.set(kind, sprite);
  }
  return sprites;
}

/** A 24-segment level meter for the voice (0) or mic (1) track; repainted only when a segment changes. */
export function Meter({ index, label }: { index: 0 | 1; label: string }) {
  const reading = useRef<MeterReading>({ peak: 0, hold: 0 });
  const paintRef = useRef<Paint | null>(null);
  // The lit count and hold position of the last picture asked for.
  const shownFace = useRef('');
  const sprites = useRef<{ key: string; sprites: Sprites } | null>(null);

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
    const height = segments[0]?.height ?? 0;
    const key = `${w}x${height}@${ratio}`;
    if (sprites.current?.key !== key) sprites.current = { key, sprites: makeSprites(w, height, ratio, colour) };
    const pictures = sprites.current.sprites;
    // Kind by kind, so the glows lie over the dark segments.
    for (const kind of KIND_ORDER) {
      const sprite = pictures.get(kind);
      if (!sprite) continue;
      for (const segment of segments) {
        if (segment.kind === kind) ctx.drawImage(sprite, -GLOW, segment.y - GLOW, w + 2 * GLOW, height + 2 * GLOW);
      }
    }
  };
  return (
    <div class="meter" role="img" aria-label={label}>
      <CanvasWidget draw={draw} paintRef={paintRef} />
    </div>
  );
}
