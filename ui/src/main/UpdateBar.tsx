import { Download, LoaderCircle, Sparkles } from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke, isInShell } from '../shared/bridge';
import { useEvent } from '../shared/events';
import type { UpdateOffer } from '../shared/types';
import './UpdateBar.css';

/** The first check waits until the window has settled; then one every six hours. */
export const FIRST_CHECK_MS = 4000;
export const CHECK_EVERY_MS = 21_600_000;

/** Download progress as a fraction; 0 while the size is unknown. */
export function progressOf(got: number, total: number | null | undefined): number {
  return total ? got / total : 0;
}

/** Offers a newer QUOM when the core found one, and installs it on request. */
export function UpdateBar() {
  const [offer, setOffer] = useState<UpdateOffer | null>(null);
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState(0);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!isInShell()) return;
    // A failed check is not worth a word: the last answer stays.
    const check = () => {
      invoke('check_update').then(setOffer, () => {});
    };
    const first = setTimeout(check, FIRST_CHECK_MS);
    const every = setInterval(check, CHECK_EVERY_MS);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }, []);

  useEvent('update-progress', (payload) => setProgress(progressOf(payload?.got ?? 0, payload?.total)));

  if (!offer) return null;

  const install = () => {
    setProgress(0);
    setError(null);
    setInstalling(true);
    // On success the installer replaces the program and no reply arrives.
    invoke('install_update').catch((failure: unknown) => {
      setInstalling(false);
      setError(errorText(failure));
    });
  };

  return (
    <div class="update-bar" role="region" aria-label="Update">
      <Sparkles size={18} class="update-icon" />
      <p class="update-text">
        <strong>QUOM {offer.version}</strong> is ready{offer.notes ? `: ${offer.notes}` : '.'}
        {error && <small class="update-error"> {error}</small>}
      </p>
      {installing ? (
        <span class="update-progress">
          <span class="update-track">
            <span class="update-fill" style={{ width: `${Math.round(progress * 100)}%` }} />
          </span>
          <LoaderCircle size={16} class="spin" aria-label="Installing" />
        </span>
      ) : (
        <button type="button" class="button button-primary" onClick={install}>
          <Download size={15} />
          Restart to update
        </button>
      )}
    </div>
  );
}
