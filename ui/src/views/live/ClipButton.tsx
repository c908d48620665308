import { Scissors } from 'lucide-preact';
import { useEffect, useRef } from 'preact/hooks';
import { invoke } from '../../shared/bridge';
import { onLevels } from '../../shared/feeds';
import { cancelPaint, liveliness, paintNextFrame } from '../../shared/liveFrame';
import { MAX_PIXEL_RATIO } from '../../shared/widgets/CanvasWidget';
import { nextButtonLevel } from './levels';
import './ClipButton.css';

const HALO_SIZE = 244;

/**
 * The soft gold halo that turns behind the button, painted once: turning a
 * finished picture is cheap, repainting a blurred gradient every frame is not.
 */
function Halo() {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext('2d');
    if (!canvas || !ctx) return;
    const ratio = Math.min(window.devicePixelRatio || 1, MAX_PIXEL_RATIO);
    canvas.width = canvas.height = Math.round(HALO_SIZE * ratio);
    ctx.scale(ratio, ratio);
    const c = HALO_SIZE / 2;
    const sweep = ctx.createConicGradient(0, c, c);
    sweep.addColorStop(0, 'rgba(255, 240, 201, 0)');
    sweep.addColorStop(0.14, 'rgba(255, 240, 201, 0.5)');
    sweep.addColorStop(0.35, 'rgba(217, 186, 124, 0)');
    sweep.addColorStop(0.52, 'rgba(217, 186, 124, 0.45)');
    sweep.addColorStop(0.7, 'rgba(217, 186, 124, 0)');
    sweep.addColorStop(0.85, 'rgba(185, 204, 155, 0.3)');
    sweep.addColorStop(1, 'rgba(255, 240, 201, 0)');
    ctx.fillStyle = sweep;
    ctx.fillRect(0, 0, HALO_SIZE, HALO_SIZE);
    const ring = ctx.createRadialGradient(c, c, 0, c, c, c);
    ring.addColorStop(0.6, 'rgba(0, 0, 0, 0)');
    ring.addColorStop(0.76, 'rgba(0, 0, 0, 1)');
    ring.addColorStop(1, 'rgba(0, 0, 0, 0)');
    ctx.globalCompositeOperation = 'destination-in';
    ctx.fillStyle = ring;
    ctx.fillRect(0, 0, HALO_SIZE, HALO_SIZE);
  }, []);
  return (
    <span class="clip-halo" aria-hidden="true">
      <canvas ref={canvasRef} />
    </span>
  );
}

/** The big round button that saves the buffer; it breathes with the sound. */
export function ClipButton({ disabled }: { disabled: boolean }) {
  const buttonRef = useRef<HTMLButtonElement>(null);
  const level = useRef(0);
  // The --lvl text last asked for: a settled level writes nothing.
  const shown = useRef('0.000');
  useEffect(() => {
    const owner = {};
    const off = onLevels((voice, mic) => {
      level.current = nextButtonLevel(level.current, voice, mic);
      // The breathing is decoration: it rests, at its quiet size, while the page is still
      // (in the background, under reduced motion, or drawn without a GPU, where each
      // step repaints the button's wide glow).
      const text = liveliness().still ? '0.000' : level.current.toFixed(3);
      if (text === shown.current) return;
      shown.current = text;
      // Straight into the style, in the shared frame: a reading never re-renders the view.
      paintNextFrame(owner, () => buttonRef.current?.style.setProperty('--lvl', text));
    });
    return () => {
      off();
      cancelPaint(owner);
    };
  }, []);
  return (
    <div class={`clip-button-wrap${disabled ? ' off' : ''}`}>
      <Halo />
      <span class="clip-ring" aria-hidden="true" />
      <span class="clip-ring clip-ring-late" aria-hidden="true" />
      <button
        ref={buttonRef}
        type="button"
        class="clip-button"
        disabled={disabled}
        style={{ '--lvl': '0.000' }}
        // Refusals come back as a `clipped` event, which shows a notice.
        onClick={() => invoke('clip_now').catch(() => {})}
      >
        <span class="clip-face" aria-hidden="true" />
        <Scissors size={28} class="clip-icon" />
        <span class="clip-word">Clip it</span>
      </button>
    </div>
  );
}
