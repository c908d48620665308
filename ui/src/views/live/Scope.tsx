import { useEffect, useRef } from 'preact/hooks';
import { onLevels } from '../../shared/feeds';
import { CanvasWidget, type DrawFunction } from '../../shared/widgets/CanvasWidget';
import { SCOPE_SLOTS, ScopeHistory, scopeGlide, scopeHeight } from './levels';
import './Scope.css';

const VOICE = '#d9ba7c';
const MIC = '#b9cc9b';

interface Props {
  captureOn: boolean;
  voiceDetail: string;
  micDetail: string;
}

/** A scrolling two-lane picture of the last 360 readings: voice up, mic down. */
export function Scope({ captureOn, voiceDetail, micDetail }: Props) {
  const history = useRef(new ScopeHistory());
  const on = useRef(captureOn);
  on.current = captureOn;
  // What the last drawing showed: once the picture has finished gliding and
  // no reading arrived, frames are skipped until something changes.
  const drawn = useRef({ count: -1, glide: 0, on: captureOn });

  useEffect(() => onLevels((voice, mic) => history.current.push(voice, mic, performance.now())), []);

  const draw: DrawFunction = (ctx, w, h, now) => {
    const data = history.current;
    const c = h / 2;
    const step = w / (SCOPE_SLOTS - 1);
    const u = scopeGlide(now, data.lastAt);
    const capturing = on.current;
    drawn.current = { count: data.count, glide: u, on: capturing };

    for (let e = 0; e < 14; e++) {
      ctx.fillStyle = VOICE + (e % 5 === 0 ? '26' : '10');
      ctx.fillRect(w - (30 * e + u) * step, 0, 1, h);
    }

    for (const lane of ['voice', 'mic'] as const) {
      const colour = lane === 'voice' ? VOICE : MIC;
      const sign = lane === 'voice' ? -1 : 1;
      const area = ctx.createLinearGradient(0, lane === 'voice' ? 0 : h, 0, c);
      area.addColorStop(0, `${colour}55`);
      area.addColorStop(1, `${colour}05`);
      ctx.beginPath();
      ctx.moveTo(w, c);
      for (let e = 0; e < SCOPE_SLOTS; e++) {
        ctx.lineTo(w - (e + u) * step, c + sign * 0.92 * scopeHeight(data.value(lane, e), c));
      }
      ctx.lineTo(0, c);
      ctx.closePath();
      ctx.fillStyle = area;
      ctx.fill();

      const bars = ctx.createLinearGradient(0, 0, w, 0);
      bars.addColorStop(0, `${colour}00`);
      bars.addColorStop(0.3, `${colour}88`);
      bars.addColorStop(1, colour);
      ctx.fillStyle = bars;
      ctx.shadowBlur = capturing ? 8 : 0;
      ctx.shadowColor = colour;
      // One path for all bars: the glow is then drawn once per lane, not per bar.
      ctx.beginPath();
      for (let e = 0; e < SCOPE_SLOTS; e += 2) {
        const height = scopeHeight(data.value(lane, e), c);
        if (height < 0.8) continue;
        const x = w - (e + u) * step - 1;
        ctx.rect(x, lane === 'voice' ? c - height : c + 1, 2, height);
      }
      ctx.fill();
      ctx.shadowBlur = 0;
    }

    ctx.fillStyle = `${VOICE}30`;
    ctx.fillRect(0, c - 0.5, w, 1);

    const band = ctx.createLinearGradient(w - 90, 0, w, 0);
    band.addColorStop(0, 'rgba(0, 0, 0, 0)');
    band.addColorStop(1, capturing ? '#f2dba326' : '#ffffff08');
    ctx.fillStyle = band;
    ctx.fillRect(w - 90, 0, 90, h);

    const nowColour = capturing ? '#fff0c9' : '#777d70';
    ctx.fillStyle = nowColour;
    ctx.fillRect(w - 2, 0, 2, h);
    ctx.shadowBlur = capturing ? 18 : 0;
    ctx.shadowColor = '#fff0c9';
    ctx.beginPath();
    ctx.arc(w - 1, c, 3 + 9 * Math.min(1, data.count > 0 ? data.value('voice', 0) : 0), 0, Math.PI * 2);
    ctx.fill();
    ctx.shadowBlur = 0;
  };

  return (
    <div class="scope-box">
      <div class="scope-canvas">
        <CanvasWidget
          draw={draw}
          live
          changed={(now) => {
            const last = drawn.current;
            const data = history.current;
            return last.count !== data.count || last.glide < 1 || last.on !== on.current || scopeGlide(now, data.lastAt) < 1;
          }}
        />
      </div>
      <span class="scope-label scope-label-voice">
        <span class="scope-swatch" />
        Voice · {voiceDetail || '—'}
      </span>
      <span class="scope-label scope-label-mic">
        <span class="scope-swatch" />
        Mic · {micDetail || '—'}
      </span>
    </div>
  );
}
