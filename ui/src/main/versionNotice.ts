/** Where the page remembers the version the user was last told about. */
export const SEEN_VERSION_KEY = 'quom.seenVersion';
/** How long after the full window appears the "Updated to" notice shows. */
export const VERSION_NOTICE_DELAY_MS = 1200;

type VersionStorage = Pick<Storage, 'getItem' | 'setItem'>;

/**
 * Records the current version as seen and says whether the user should be
 * told about an update: only when an older (different) version was stored.
 */
export function takeVersionNotice(storage: VersionStorage | null, current: string): boolean {
  if (!storage) return false;
  try {
    const seen = storage.getItem(SEEN_VERSION_KEY);
    storage.setItem(SEEN_VERSION_KEY, current);
    return seen !== null && seen !== current;
  } catch {
    // Storage may be unavailable in this web view; then there is nothing to compare.
    return false;
  }
}

/** The page's local storage, or null where reading it is refused. */
export function pageStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}
