import { ArrowLeft } from 'lucide-preact';
import { EmptyState } from '../../shared/widgets/EmptyState';
import { displayName } from '../../shared/format';
import { countRender } from '../../shared/renderCount';
import type { Clip } from '../../shared/types';

interface Props {
  eyebrow: string;
  heading: string;
  accent: string;
}

/** A tab whose feature is not in this version of QUOM yet. */
export function ComingSoonView({ eyebrow, heading, accent }: Props) {
  countRender('coming');
  return (
    <div class="view coming-view">
      <header class="page-head">
        <div>
          <p class="eyebrow">{eyebrow}</p>
          <h1 class="page-title">
            {heading} <span class="gold">{accent}</span>
          </h1>
        </div>
      </header>
      <EmptyState title="Coming soon">This part of QUOM arrives in a later version. Your clips stay right here in the meantime.</EmptyState>
    </div>
  );
}

/** Stands in for the clip editor until it is part of QUOM. */
export function EditorPlaceholder({ clip, back }: { clip: Clip | null; back: () => void }) {
  countRender('editor');
  return (
    <div class="view coming-view">
      <header class="page-head">
        <div>
          <p class="eyebrow">Editor{clip ? ` · ${displayName(clip)}` : ''}</p>
          <h1 class="page-title">
            Edit <span class="gold">clip</span>
          </h1>
        </div>
        <button type="button" class="button button-outline" onClick={back}>
          <ArrowLeft size={15} />
          Back to clips
        </button>
      </header>
      <EmptyState title="Coming soon">
        Trimming, effects and exports arrive in a later version of QUOM. Your clip's tracks are safe in its folder.
      </EmptyState>
    </div>
  );
}
