export type Tab = 'live' | 'clips' | 'shared' | 'shortcuts' | 'settings' | 'whatsnew' | 'account' | 'editor';

/** The navigation entry a tab lights up: the editor belongs to the clips. */
export function navigationEntry(tab: Tab): Tab {
  return tab === 'editor' ? 'clips' : tab;
}
