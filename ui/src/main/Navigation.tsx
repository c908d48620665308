import { AudioLines, Keyboard, LibraryBig, Link, Settings, Sparkles } from 'lucide-preact';
import type { LucideIcon } from 'lucide-preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import type { AccountState } from '../cloud/account';
import { AccountAvatar } from '../cloud/AccountAvatar';
import { NAME_HINT } from '../views/account/AccountView';
import { navigationEntry, type Tab } from './tabs';
import './Navigation.css';

const ENTRIES: { tab: Tab; label: string; Icon: LucideIcon }[] = [
  { tab: 'live', label: 'Live', Icon: AudioLines },
  { tab: 'clips', label: 'Clips', Icon: LibraryBig },
  { tab: 'shared', label: 'Shared', Icon: Link },
  { tab: 'shortcuts', label: 'Shortcuts', Icon: Keyboard },
  { tab: 'settings', label: 'Settings', Icon: Settings },
  { tab: 'whatsnew', label: "What's new", Icon: Sparkles },
];

interface Props {
  tab: Tab;
  onSelect: (tab: Tab) => void;
  account: AccountState;
  /** Total clips in the list, shown on the Clips entry while `showCounter`. */
  clipCount: number;
  showCounter: boolean;
  /** Changes whenever a clip is taken; replays the counter's entrance. */
  counterKey: number;
  onCounter: () => void;
}

export function Navigation({ tab, onSelect, account, clipCount, showCounter, counterKey, onCounter }: Props) {
  const navRef = useRef<HTMLElement>(null);
  const indicatorRef = useRef<HTMLSpanElement>(null);
  const active = navigationEntry(tab);

  // The highlight strip follows the active entry, and stays on it when the window resizes.
  useLayoutEffect(() => {
    const place = () => {
      const button = navRef.current?.querySelector<HTMLElement>(`[data-tab="${active}"]`);
      const indicator = indicatorRef.current;
      if (!button || !indicator) return;
      indicator.style.top = `${button.offsetTop}px`;
      indicator.style.height = `${button.offsetHeight}px`;
    };
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [active]);

  const accountName = account.kind === 'in' && account.account.user.name !== '' ? account.account.user.name : 'You';
  // Signed in without a name: the entry says where a name is set (the Account view it opens).
  const unnamed = account.kind === 'in' && account.account.user.name === '';
  return (
    <nav class="nav" aria-label="Sections" ref={navRef}>
      <span class="nav-indicator" ref={indicatorRef} aria-hidden="true" />
      {ENTRIES.map(({ tab: entry, label, Icon }) => (
        <button
          key={entry}
          type="button"
          class={`nav-button${active === entry ? ' active' : ''}`}
          data-tab={entry}
          title={label}
          aria-label={label}
          aria-current={active === entry ? 'page' : undefined}
          onClick={() => onSelect(entry)}
        >
          <span class="nav-icon">
            <Icon size={17} />
            {entry === 'clips' && showCounter && (
              <span key={counterKey} class="nav-counter" onClick={onCounter}>
                {clipCount}
              </span>
            )}
          </span>
          <span class="nav-label">{label}</span>
        </button>
      ))}
      <div class="nav-foot">
        <button
          type="button"
          class={`nav-button account-entry${active === 'account' ? ' active' : ''}`}
          data-tab="account"
          title={unnamed ? `${accountName}: ${NAME_HINT.toLowerCase()} on your Account page` : accountName}
          aria-label={accountName}
          aria-current={active === 'account' ? 'page' : undefined}
          onClick={() => onSelect('account')}
        >
          <AccountAvatar user={account.kind === 'in' ? account.account.user : null} />
          <span class="nav-label">
            {accountName}
            {unnamed && <span class="account-hint">{NAME_HINT}</span>}
          </span>
        </button>
      </div>
    </nav>
  );
}
