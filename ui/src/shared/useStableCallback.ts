import { useCallback, useLayoutEffect, useRef } from 'preact/hooks';

/**
 * A function that keeps its identity for the component's life and always runs the
 * newest `fn`, for listeners, timers and animation frames that outlive a render.
 * Not for calling during a render: the newest `fn` is in place once the render is committed.
 */
export function useStableCallback<Args extends unknown[], Result>(fn: (...args: Args) => Result): (...args: Args) => Result {
  const latest = useRef(fn);
  useLayoutEffect(() => {
    latest.current = fn;
  });
  return useCallback((...args: Args) => latest.current(...args), []);
}
