import { Check, Copy, ExternalLink, LoaderCircle, Trash2 } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { AccountRecord } from '../../cloud/account';
import { serviceMessage } from '../../cloud/service';
import { invoke } from '../../shared/bridge';
import { countRender } from '../../shared/renderCount';
import { EmptyState } from '../../shared/widgets/EmptyState';
import { MiniWave } from '../../shared/widgets/MiniWave';
import { deleteUpload, listUploads, sharedTotal, type UploadRecord, uploadMeta } from './uploads';
import './SharedView.css';

export const COPIED_MS = 1600;

/** The user's share links: copy, open, delete. */
export function SharedView({ account }: { account: AccountRecord }) {
  countRender('shared');
  const [uploads, setUploads] = useState<UploadRecord[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState<string | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);

  const load = () => {
    listUploads()
      .then((items) => alive.current && setUploads(items))
      .catch((failure) => alive.current && setError(serviceMessage(failure)));
  };

  useEffect(() => {
    alive.current = true;
    load();
    return () => {
      alive.current = false;
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    };
  }, []);

  const copy = (upload: UploadRecord) => {
    navigator.clipboard
      .writeText(upload.url)
      .then(() => {
        if (!alive.current) return;
        setCopied(upload.id);
        if (copiedTimer.current) clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(null), COPIED_MS);
      })
      .catch(() => {});
  };

  const remove = (upload: UploadRecord) => {
    deleteUpload(upload)
      .then(() => alive.current && load())
      .catch(() => {});
  };

  const now = Date.now();
  return (
    <div class="view shared-view">
      <header class="page-head">
        <div>
          <p class="eyebrow">Cloud · {uploads ? uploads.length : '…'} shared</p>
          <h1 class="page-title">
            Shared <span class="gold">links</span>
          </h1>
        </div>
        <p class="shared-total">{sharedTotal(uploads, account.usage.storage_bytes)}</p>
      </header>
      {error !== null && (
        <p class="error-block" role="alert">
          {error}
        </p>
      )}
      {uploads === null && error === null && (
        <div class="shared-loading" role="status">
          <LoaderCircle size={18} class="spin" aria-hidden="true" />
          Loading
        </div>
      )}
      {uploads !== null && uploads.length === 0 && (
        <EmptyState title="Nothing shared yet">Open a clip and press Upload &amp; share. You get a link anyone can play.</EmptyState>
      )}
      {uploads !== null && uploads.length > 0 && (
        <ul class="shared-list">
          {uploads.map((upload) => (
            <li key={upload.id} class="shared-row" data-upload={upload.id}>
              <div class="shared-wave">
                <MiniWave voice={upload.peaks ?? []} mic={[]} height={40} />
              </div>
              <div class="shared-text">
                <p class="shared-title">{upload.title}</p>
                <p class="shared-meta">{uploadMeta(upload, now)}</p>
              </div>
              <div class="shared-actions">
                <button type="button" class="icon-button" title="Copy link" aria-label="Copy link" onClick={() => copy(upload)}>
                  {copied === upload.id ? <Check size={16} /> : <Copy size={16} />}
                </button>
                <button
                  type="button"
                  class="icon-button"
                  title="Open"
                  aria-label="Open"
                  onClick={() => invoke('open_url', { url: upload.url }).catch(() => {})}
                >
                  <ExternalLink size={16} />
                </button>
                <button type="button" class="icon-button" title="Delete" aria-label="Delete" onClick={() => remove(upload)}>
                  <Trash2 size={16} />
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
