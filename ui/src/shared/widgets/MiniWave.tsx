import { CanvasWidget, type DrawFunction } from './CanvasWidget';
import { miniWaveBars, peaksKey } from './miniWave';
import './MiniWave.css';

interface Props {
  voice: readonly number[];
  mic: readonly number[];
  /** Height in CSS pixels; the width follows the parent. */
  height: number;
}

export function MiniWave({ voice, mic, height }: Props) {
  const draw: DrawFunction = (ctx, w, h) => {
    const bars = miniWaveBars(voice, mic, w, h);
    const gold = ctx.createLinearGradient(0, 0, 0, h / 2);
    gold.addColorStop(0, '#fff0c9');
    gold.addColorStop(1, '#d9ba7c');
    ctx.fillStyle = gold;
    for (const bar of bars.voice) ctx.fillRect(bar.x, bar.y, bar.width, bar.height);
    ctx.fillStyle = 'rgba(185, 204, 155, 0.85)';
    for (const bar of bars.mic) ctx.fillRect(bar.x, bar.y, bar.width, bar.height);
  };
  return (
    <div class="mini-wave" style={{ height: `${height}px` }} aria-hidden="true">
      {/* Compared by value: every reload of the clip list brings new arrays of the same peaks. */}
      <CanvasWidget draw={draw} inputs={[peaksKey(voice, mic)]} />
    </div>
  );
}
