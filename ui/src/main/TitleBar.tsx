import { Minus, Square, WifiOff, X } from 'lucide-preact';
import { windowHide, windowMinimize, windowStartDrag, windowToggleMaximize } from '../shared/bridge';
import type { StateSnapshot } from '../shared/types';
import type { AccountState } from '../cloud/account';
import { Logo } from '../shared/widgets/Logo';
import './TitleBar.css';

function recordingBadge(status: string): { tone: string; word: string } {
  if (status === 'live') return { tone: 'live', word: 'Recording buffer' };
  if (status === 'off') return { tone: 'off', word: 'Paused' };
  return { tone: 'waiting', word: 'Waiting' };
}

/** Pressing the bar (not its buttons or badges) moves the window. */
function startDrag(event: MouseEvent) {
  if (event.button !== 0) return;
  if ((event.target as Element).closest('button, .badge')) return;
  windowStartDrag();
}

export function TitleBar({ live, account }: { live: StateSnapshot | null; account: AccountState }) {
  const badge = live ? recordingBadge(live.voice.status) : null;
  return (
    <header class="titlebar" onMouseDown={startDrag}>
      <div class="brand">
        <Logo />
        <span class="wordmark">QUOM</span>
        <span class="byline">by Tarnbridge</span>
      </div>
      <div class="titlebar-spacer" />
      {account.kind === 'in' && account.offline && (
        <span class="badge badge-offline">
          <WifiOff size={12} />
          Offline
        </span>
      )}
      {badge && (
        <span class={`badge badge-rec rec-${badge.tone}`} role="status">
          <span class="badge-dot" />
          {badge.word}
        </span>
      )}
      <div class="window-buttons">
        <button type="button" class="window-button" aria-label="Minimise" title="Minimise" onClick={windowMinimize}>
          <Minus size={15} />
        </button>
        <button type="button" class="window-button" aria-label="Maximise" title="Maximise" onClick={windowToggleMaximize}>
          <Square size={12} />
        </button>
        <button
          type="button"
          class="window-button window-close"
          aria-label="Close to tray"
          title="Close to tray: QUOM keeps listening"
          onClick={windowHide}
        >
          <X size={15} />
        </button>
      </div>
    </header>
  );
}
