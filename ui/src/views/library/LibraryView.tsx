import { Search } from 'lucide-preact';
import { useState } from 'preact/hooks';
import { clipHotkey } from '../../shared/hotkeys';
import { countRender } from '../../shared/renderCount';
import type { Clip, StateSnapshot } from '../../shared/types';
import { EmptyState } from '../../shared/widgets/EmptyState';
import { KeyCaps } from '../../shared/widgets/KeyCaps';
import { ClipCard } from './ClipCard';
import { filterClips, type LibraryFilter } from './filter';
import './LibraryView.css';

interface Props {
  live: StateSnapshot;
  clips: Clip[];
  openEditor: (clip: Clip) => void;
}

const FILTERS: { filter: LibraryFilter; label: string }[] = [
  { filter: 'all', label: 'All' },
  { filter: 'starred', label: 'Starred' },
  { filter: 'shared', label: 'Shared' },
];

/** Every saved clip as a card: search, filter, star, rename, delete, open. */
export function LibraryView({ live, clips, openEditor }: Props) {
  countRender('library');
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<LibraryFilter>('all');
  const [armedId, setArmedId] = useState<string | null>(null);
  const shown = filterClips(clips, filter, search);
  const hotkey = clipHotkey(live.settings.hotkeys);
  const now = Date.now();

  return (
    <div class="view library-view">
      <header class="page-head">
        <div>
          <p class="eyebrow">Library · {clips.length} clips</p>
          <h1 class="page-title">
            Your <span class="gold">clips</span>
          </h1>
        </div>
        <label class="search-box">
          <Search size={15} class="search-icon" />
          <input
            type="search"
            placeholder="Search clips"
            aria-label="Search clips"
            value={search}
            onInput={(event) => setSearch(event.currentTarget.value)}
          />
        </label>
      </header>

      <div class="chips" role="group" aria-label="Filter">
        {FILTERS.map((each) => (
          <button
            key={each.filter}
            type="button"
            class={`chip${filter === each.filter ? ' marked' : ''}`}
            aria-pressed={filter === each.filter}
            onClick={() => setFilter(each.filter)}
          >
            {each.label}
          </button>
        ))}
      </div>

      {shown.length === 0 ? (
        clips.length > 0 ? (
          <EmptyState title="Nothing matches">Try another search.</EmptyState>
        ) : (
          <EmptyState title="No clips yet">
            {hotkey ? (
              <>
                Press <KeyCaps keys={hotkey.keys} /> when something worth keeping is said.
              </>
            ) : (
              'Set a clip shortcut to start.'
            )}
          </EmptyState>
        )
      ) : (
        <div class="clip-grid">
          {shown.map((clip, index) => (
            <ClipCard
              key={clip.id}
              clip={clip}
              index={index}
              now={now}
              armed={armedId === clip.id}
              onArm={(armed) => setArmedId((current) => (armed ? clip.id : current === clip.id ? null : current))}
              openEditor={openEditor}
            />
          ))}
        </div>
      )}
    </div>
  );
}
