import { displayName } from '../../shared/format';
import type { Clip } from '../../shared/types';

export type LibraryFilter = 'all' | 'starred' | 'shared';

/** The clips a filter and a search let through, in list order. */
export function filterClips(clips: readonly Clip[], filter: LibraryFilter, search: string): Clip[] {
  const needle = search.toLowerCase();
  return clips.filter((clip) => {
    if (filter === 'starred' && !clip.starred) return false;
    if (filter === 'shared' && !clip.url) return false;
    if (needle === '') return true;
    return `${displayName(clip)} ${clip.app}`.toLowerCase().includes(needle);
  });
}
