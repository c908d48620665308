import type { ComponentChildren } from 'preact';
import { Check, ClipboardCopy, Download, Folder, Link, LoaderCircle, Upload, WandSparkles, X } from 'lucide-preact';
import { invoke } from '../../shared/bridge';
import { secondsWithTenth } from '../../shared/format';
import type { Clip } from '../../shared/types';
import { SOUNDBOARD_LIMIT } from './settings';
import { type ExportFormat, type ExportKind, type ExportResult, resultText } from './exports';
import './OutPanel.css';

interface Props {
  clip: Clip;
  loaded: boolean;
  outputSeconds: number;
  format: ExportFormat;
  setFormat: (format: ExportFormat) => void;
  busy: ExportKind | null;
  result: ExportResult | null;
  start: (kind: ExportKind) => void;
  /** Uploads need a signed-in account. */
  signedIn: boolean;
}

/** The web link without its scheme, as the clip's stored link is shown. */
function withoutScheme(url: string): string {
  const at = url.indexOf('//');
  return at >= 0 ? url.slice(at + 2) : url;
}

function ResultLine({ result }: { result: ExportResult }) {
  if (result.error !== undefined) {
    return (
      <div class="notice-box bad" role="alert">
        {result.error}
      </div>
    );
  }
  return (
    <div class="export-result" role="status">
      {/* The check mark keeps to the text's first line, however the text wraps. */}
      <Check size={15} class="export-check" />
      <span class="export-text">{resultText(result)}</span>
      {(result.path || result.url) && (
        <div class="export-actions">
          {result.path && (
            <button type="button" class="text-button" onClick={() => invoke('reveal', { path: result.path! }).catch(() => {})}>
              <Folder size={13} />
              Show
            </button>
          )}
          {result.url && (
            <button type="button" class="text-button" onClick={() => invoke('open_url', { url: result.url! }).catch(() => {})}>
              <Link size={13} />
              Open
            </button>
          )}
        </div>
      )}
    </div>
  );
}

/** "Send it": the soundboard box, the format chips, the export buttons and the last result. */
export function OutPanel({ clip, loaded, outputSeconds, format, setFormat, busy, result, start, signedIn }: Props) {
  const disabled = !loaded || busy !== null;
  const fits = outputSeconds <= SOUNDBOARD_LIMIT;
  const link = clip.url;
  const icon = (kind: ExportKind, normal: ComponentChildren) =>
    busy === kind ? <LoaderCircle size={15} class="spin" aria-hidden="true" /> : normal;
  return (
    <section class="panel editor-panel out-panel" aria-label="Send it">
      <p class="small-label">Out</p>
      <h2 class="panel-heading">Send it</h2>
      <div class="board-box">
        <p class="board-title">
          <WandSparkles size={16} class="board-wand" />
          <strong>Discord soundboard</strong>
        </p>
        <ul class="board-checks">
          <li class={fits ? '' : 'over'}>
            {fits ? <Check size={13} /> : <X size={13} class="cross" />}
            <span>
              {/* Cut to the tenth as "Length out" above writes the same length. */}
              5.2s or less {fits ? '' : `(now ${secondsWithTenth(outputSeconds)}s, we'll keep the loudest bit)`}
            </span>
          </li>
          <li>
            <Check size={13} />
            <span>MP3, under 512 KB</span>
          </li>
          <li>
            <Check size={13} />
            <span>Normalised</span>
          </li>
        </ul>
        <button type="button" class="button button-primary" disabled={disabled} onClick={() => start('board')}>
          {icon('board', <WandSparkles size={15} />)}
          Make soundboard-ready
        </button>
      </div>
      <div class="chips format-chips">
        {(['mp3', 'wav'] as const).map((each) => (
          <button
            key={each}
            type="button"
            class={`chip${format === each ? ' marked' : ''}`}
            aria-pressed={format === each}
            onClick={() => setFormat(each)}
          >
            {each.toUpperCase()}
          </button>
        ))}
      </div>
      <div class="export-buttons">
        <button type="button" class="button button-outline" disabled={disabled} onClick={() => start('copy')}>
          {icon('copy', <ClipboardCopy size={15} />)}
          Copy for Discord
        </button>
        <button type="button" class="button button-outline" disabled={disabled} onClick={() => start('save')}>
          {icon('save', <Download size={15} />)}
          Save file
        </button>
        {signedIn ? (
          <button type="button" class="button button-outline" disabled={disabled} onClick={() => start('upload')}>
            {icon('upload', <Upload size={15} />)}
            Upload &amp; share
          </button>
        ) : (
          <span title="Sign in to share" class="upload-holder">
            <button type="button" class="button button-outline" disabled title="Sign in to share">
              <Upload size={15} />
              Upload &amp; share
            </button>
          </span>
        )}
      </div>
      {result ? (
        <ResultLine result={result} />
      ) : (
        link && (
          <button type="button" class="text-button clip-link" onClick={() => invoke('open_url', { url: link }).catch(() => {})}>
            <Link size={13} />
            {withoutScheme(link)}
          </button>
        )
      )}
    </section>
  );
}
