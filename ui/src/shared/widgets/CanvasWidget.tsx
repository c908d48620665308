import { useEffect, useRef } from 'preact/hooks';

export type DrawFunction = (ctx: CanvasRenderingContext2D, width: number, height: number, time: number) => void;

interface Props {
  draw: DrawFunction;
  /** Redraw on every animation frame instead of only when the inputs change. */
  live?: boolean;
  /** Values whose change redraws a canvas that is not live. */
  inputs?: readonly unknown[];
  /**
   * For a live canvas: whether this frame would differ from the last one.
   * Frames with nothing new are skipped, which keeps still pictures free.
   */
  changed?: (time: number) => boolean;
  class?: string;
}

/**
 * A canvas that fills its parent at the device's pixel density. It draws when
 * shown, when the parent changes size, and then every frame (live) or when
 * its inputs change. The draw function may change without a redraw.
 */
export function CanvasWidget({ draw, live = false, inputs = [], changed, class: className }: Props) {
  const boxRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const drawRef = useRef(draw);
  drawRef.current = draw;
  const changedRef = useRef(changed);
  changedRef.current = changed;

  const paint = (time: number) => {
    const box = boxRef.current;
    const canvas = canvasRef.current;
    const parent = box?.parentElement;
    if (!canvas || !parent) return;
    const width = parent.clientWidth;
    const height = parent.clientHeight;
    if (width === 0 || height === 0) return;
    const ratio = window.devicePixelRatio || 1;
    const pixelWidth = Math.max(1, Math.round(width * ratio));
    const pixelHeight = Math.max(1, Math.round(height * ratio));
    if (canvas.width !== pixelWidth) canvas.width = pixelWidth;
    if (canvas.height !== pixelHeight) canvas.height = pixelHeight;
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, width, height);
    drawRef.current(ctx, width, height, time);
  };
  const paintRef = useRef(paint);
  paintRef.current = paint;

  useEffect(() => {
    const parent = boxRef.current?.parentElement;
    paintRef.current(performance.now());
    let observer: ResizeObserver | null = null;
    if (parent && typeof ResizeObserver !== 'undefined') {
      observer = new ResizeObserver(() => paintRef.current(performance.now()));
      observer.observe(parent);
    }
    let frame = 0;
    if (live) {
      const tick = (time: number) => {
        if (changedRef.current?.(time) ?? true) paintRef.current(time);
        frame = requestAnimationFrame(tick);
      };
      frame = requestAnimationFrame(tick);
    }
    return () => {
      observer?.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [live]);

  const firstInputs = useRef(true);
  useEffect(() => {
    // The first drawing happens when the canvas is shown (above).
    if (firstInputs.current) {
      firstInputs.current = false;
      return;
    }
    if (!live) paintRef.current(performance.now());
  }, inputs);

  return (
    <div ref={boxRef} class={`canvas-widget${className ? ` ${className}` : ''}`}>
      <canvas ref={canvasRef} />
    </div>
  );
}
