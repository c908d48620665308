import { EmptyState } from '../../shared/widgets/EmptyState';
import { countRender } from '../../shared/renderCount';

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
