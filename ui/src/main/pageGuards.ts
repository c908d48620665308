import { useEffect } from 'preact/hooks';

/** Elements that light up where the pointer is. */
const GLOW_HOSTS = '.panel, .tile, .clip-card, .pick, .mast, .hotkey-row';

/**
 * Page-wide behaviour of the main window: no browser context menu anywhere,
 * and a soft glow that follows the pointer over panels, tiles and cards.
 */
export function usePageGuards(): void {
  useEffect(() => {
    const move = (event: PointerEvent) => {
      const target = event.target;
      if (!(target instanceof Element)) return;
      const host = target.closest<HTMLElement>(GLOW_HOSTS);
      if (!host) return;
      const box = host.getBoundingClientRect();
      host.style.setProperty('--mx', `${event.clientX - box.left}px`);
      host.style.setProperty('--my', `${event.clientY - box.top}px`);
    };
    const blockMenu = (event: Event) => event.preventDefault();
    window.addEventListener('pointermove', move, { passive: true });
    document.addEventListener('contextmenu', blockMenu);
    return () => {
      window.removeEventListener('pointermove', move);
      document.removeEventListener('contextmenu', blockMenu);
    };
  }, []);
}
