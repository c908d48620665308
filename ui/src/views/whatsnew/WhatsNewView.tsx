import { Bug, Sparkles, WandSparkles } from 'lucide-preact';
import { type ChangeType, type Release, RELEASES, UI_VERSION } from './releases';
import { longDate } from '../../shared/format';
import { countRender } from '../../shared/renderCount';
import './WhatsNewView.css';

const KINDS: Record<ChangeType, { word: string; Icon: typeof Sparkles }> = {
  new: { word: 'New', Icon: Sparkles },
  improved: { word: 'Improved', Icon: WandSparkles },
  fixed: { word: 'Fixed', Icon: Bug },
};

/** The changelog built into this version (or the `releases` given), newest first. */
export function WhatsNewView({ releases = RELEASES }: { releases?: readonly Release[] }) {
  countRender('whatsnew');
  return (
    <div class="view whatsnew-view">
      <header class="page-head">
        <div>
          <p class="eyebrow">Changelog · you're on {UI_VERSION}</p>
          <h1 class="page-title">
            What's <span class="gold">new</span>
          </h1>
        </div>
      </header>
      <ol class="releases">
        {releases.map((release, n) => (
          <li key={release.version} class="release" style={{ animationDelay: `${n * 70}ms` }}>
            <div class="release-meta">
              <span class="release-version">{release.version}</span>
              <span class="release-date">{longDate(release.date)}</span>
              <span class="release-author">by {release.author || 'KARVEL'}</span>
            </div>
            <div class="panel release-panel">
              {n === 0 && <span class="pill pill-gold">Latest</span>}
              <h2 class="release-title">{release.title}</h2>
              <p class="release-summary">{release.summary}</p>
              <ul class="changes">
                {release.changes.map((change, index) => {
                  const { word, Icon } = KINDS[change.type];
                  return (
                    <li key={index} class="change">
                      <span class={`change-kind kind-${change.type}`}>
                        <Icon size={11} />
                        {word}
                      </span>
                      <span class="change-text">{change.text}</span>
                    </li>
                  );
                })}
              </ul>
            </div>
          </li>
        ))}
      </ol>
    </div>
  );
}
