import type { MutableRef } from 'preact/hooks';
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import type { Paint } from '../liveFrame';
import './CanvasWidget.css';

export type DrawFunction = (ctx: CanvasRenderingContext2D, width: number, height: number, time: number) => void;

/** Backing stores stop growing past twice the CSS size: sharper is not visible, only dearer. */
export const MAX_PIXEL_RATIO = 2;

interface Props {
  draw: DrawFunction;
  /** Values whose change redraws the canvas. */
  inputs?: readonly unknown[];
  /**
   * For a live canvas: receives the function that paints it now. Its owner
   * calls it from the shared live frame whenever its picture changed.
   */
  paintRef?: MutableRef<Paint | null>;
  /** The largest device pixel ratio drawn at (at most MAX_PIXEL_RATIO). */
  maxRatio?: number;
  /**
   * The draw function clears only the part it repaints, so that only that part is
   * drawn again on screen (it is told the canvas was cleared by a new size).
   */
  clearsItself?: boolean;
  class?: string;
}

/**
 * A canvas that fills its parent at the device's pixel density (capped). It
 * draws when shown, when the parent changes size, when its inputs change and,
 * for a live canvas, whenever its owner paints it. The draw function may
 * change without a redraw.
 */
export function CanvasWidget({
  draw,
  inputs = [],
  paintRef,
  maxRatio = MAX_PIXEL_RATIO,
  clearsItself = false,
  class: className,
}: Props) {
  const boxRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const drawRef = useRef(draw);
  drawRef.current = draw;

  const paint = (time: number) => {
    const box = boxRef.current;
    const canvas = canvasRef.current;
    const parent = box?.parentElement;
    if (!canvas || !parent) return;
    const width = parent.clientWidth;
    const height = parent.clientHeight;
    if (width === 0 || height === 0) return;
    const ratio = Math.min(window.devicePixelRatio || 1, maxRatio, MAX_PIXEL_RATIO);
    const pixelWidth = Math.max(1, Math.round(width * ratio));
    const pixelHeight = Math.max(1, Math.round(height * ratio));
    if (canvas.width !== pixelWidth) canvas.width = pixelWidth;
    if (canvas.height !== pixelHeight) canvas.height = pixelHeight;
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    if (!clearsItself) ctx.clearRect(0, 0, width, height);
    drawRef.current(ctx, width, height, time);
  };
  const paintNow = useRef(paint);
  paintNow.current = paint;
  if (paintRef) paintRef.current = (time) => paintNow.current(time);

  // Drawn as the canvas is put in the page, before the page is next painted: a page
  // that is hidden (the pop-up before it shows) runs no deferred effects until it shows,
  // and its first picture would hold an empty canvas of the default size.
  useLayoutEffect(() => {
    const parent = boxRef.current?.parentElement;
    paintNow.current(performance.now());
    if (!parent || typeof ResizeObserver === 'undefined') return;
    // Resize watcher: a new size is drawn at once, whatever the owner does.
    const observer = new ResizeObserver(() => paintNow.current(performance.now()));
    observer.observe(parent);
    return () => observer.disconnect();
  }, []);

  // Redrawn after a render whose inputs differ from the last render's, one by one. The
  // first drawing happens when the canvas is shown (above).
  const drawnInputs = useRef(inputs);
  useEffect(() => {
    const previous = drawnInputs.current;
    drawnInputs.current = inputs;
    if (inputs.length === previous.length && inputs.every((input, index) => input === previous[index])) return;
    paintNow.current(performance.now());
  });

  return (
    <div ref={boxRef} class={`canvas-widget${className ? ` ${className}` : ''}`}>
      <canvas ref={canvasRef} />
    </div>
  );
}
