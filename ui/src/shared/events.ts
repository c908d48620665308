import { useEffect, useRef } from 'preact/hooks';
import { listen, type Unlisten } from './bridge';
import type { EventName, Events } from './protocol';

/** Subscribes at once and returns a synchronous unsubscribe. */
export function subscribe<E extends EventName>(name: E, handler: (payload: Events[E]) => void): Unlisten {
  let unlisten: Unlisten | null = null;
  let cancelled = false;
  void listen(name, handler).then((off) => {
    if (cancelled) off();
    else unlisten = off;
  });
  return () => {
    cancelled = true;
    unlisten?.();
  };
}

/** Listens to an event for the component's lifetime; the handler may change freely. */
export function useEvent<E extends EventName>(name: E, handler: (payload: Events[E]) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => subscribe(name, (payload) => latest.current(payload)), [name]);
}
