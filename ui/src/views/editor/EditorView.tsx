import { ArrowLeft } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../../shared/bridge';
import { dayMonthTimeText, displayName } from '../../shared/format';
import { countRender } from '../../shared/renderCount';
import type { Clip } from '../../shared/types';
import { useStableCallback } from '../../shared/useStableCallback';
import { type LoadedTracks, loadTracks } from './audio';
import { BalancePanel, EffectsPanel } from './EffectPanels';
import type { EffectName } from './effects';
import { baseName, boardSettings, type ExportFormat, type ExportKind, type ExportResult, runExport, runUpload } from './exports';
import { OutPanel } from './OutPanel';
import { applyPreset, type EditSettings, initialSettings, outputLength } from './settings';
import { usePreview } from './usePreview';
import { WavePanel } from './WavePanel';
import './editor.css';

interface Props {
  clip: Clip;
  back: () => void;
  /** Uploads need a signed-in account. */
  signedIn: boolean;
}

const TITLE_LIMIT = 80;

function isTyping(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || target.closest('input, textarea, select') !== null;
}

/** The clip editor: trim on the waveform, mix, effects, preview and exports. */
export function EditorView({ clip, back, signedIn }: Props) {
  countRender('editor');
  const [tracks, setTracks] = useState<LoadedTracks | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [settings, setSettingsState] = useState<EditSettings>(() => initialSettings(clip.seconds ?? 0));
  const [title, setTitle] = useState(clip.title);
  const [format, setFormat] = useState<ExportFormat>('mp3');
  const [busy, setBusy] = useState<ExportKind | null>(null);
  const [result, setResult] = useState<ExportResult | null>(null);

  // The newest settings for the preview's callbacks, which outlive the render that made them.
  const settingsRef = useRef(settings);
  const setSettings = (next: EditSettings) => {
    settingsRef.current = next;
    setSettingsState(next);
  };
  const change = (field: EffectName, value: number | boolean) => setSettings({ ...settingsRef.current, [field]: value });
  const preview = usePreview(tracks, settingsRef, settings);

  // The clip's tracks are loaded once, when the editor opens.
  const [opened] = useState(clip);
  useEffect(() => {
    let current = true;
    loadTracks(opened).then(
      (loaded) => {
        if (!current) return;
        // A record without its length takes the decoded track's.
        if (opened.seconds == null) {
          settingsRef.current = { ...settingsRef.current, end: loaded.voiceBuffer.duration };
          setSettingsState(settingsRef.current);
        }
        setTracks(loaded);
      },
      (error) => current && setLoadError(errorText(error)),
    );
    return () => {
      current = false;
    };
  }, [opened]);

  const onKey = (event: KeyboardEvent) => {
    if (isTyping(event.target)) return;
    const now = settingsRef.current;
    switch (event.code) {
      case 'Space':
        event.preventDefault();
        preview.toggle();
        return;
      case 'KeyL':
        preview.toggleLoop();
        return;
      case 'BracketLeft':
        setSettings({ ...now, start: Math.min(preview.playhead(), now.end - 0.1) });
        return;
      case 'BracketRight':
        setSettings({ ...now, end: Math.max(preview.playhead(), now.start + 0.1) });
        return;
      case 'Escape':
        back();
        return;
    }
  };
  // The window's listener stays for the view's life and calls the newest handler.
  const keys = useStableCallback(onKey);
  useEffect(() => {
    window.addEventListener('keydown', keys);
    return () => window.removeEventListener('keydown', keys);
  }, [keys]);

  const saveTitle = () => {
    if (title !== clip.title) invoke('update_clip', { id: clip.id, patch: { title } }).catch(() => {});
  };

  const startExport = (kind: ExportKind) => {
    if (!tracks || busy) return;
    setBusy(kind);
    setResult(null);
    preview.halt();
    let chosen = settingsRef.current;
    if (kind === 'board') {
      chosen = boardSettings(tracks, chosen);
      setSettings(chosen);
    }
    const base = baseName(title, clip);
    const running =
      kind === 'upload' ? runUpload(clip, tracks, chosen, base) : runExport(kind, clip, tracks, chosen, format, base);
    running.then((done) => {
      setResult(done);
      setBusy(null);
    });
  };

  const head = (
    <button type="button" class="text-button editor-back" onClick={back}>
      <ArrowLeft size={15} />
      Clips
    </button>
  );

  if (loadError !== null) {
    return (
      <div class="view editor-view">
        <div class="editor-head">{head}</div>
        <div class="notice-box bad" role="alert">
          This clip's audio couldn't be opened: {loadError}
        </div>
      </div>
    );
  }

  return (
    <div class="view editor-view">
      <div class="editor-head">
        {head}
        <div class="editor-titles">
          <input
            class="editor-title"
            type="text"
            value={title}
            maxLength={TITLE_LIMIT}
            placeholder={displayName(clip)}
            aria-label="Clip name"
            onInput={(event) => setTitle(event.currentTarget.value)}
            onBlur={saveTitle}
            onKeyDown={(event) => {
              if (event.key === 'Enter') event.currentTarget.blur();
            }}
          />
          <p class="editor-meta">
            {clip.app} · {dayMonthTimeText(clip.created_at)}
          </p>
        </div>
      </div>

      <WavePanel
        tracks={tracks}
        settings={settings}
        select={(start, end) => setSettings({ ...settingsRef.current, start, end })}
        resetTrim={() => setSettings({ ...settingsRef.current, start: 0, end: clip.seconds ?? tracks?.voiceBuffer.duration ?? 0 })}
        preview={preview}
      />

      <div class="editor-panels">
        <BalancePanel settings={settings} change={change} />
        <EffectsPanel settings={settings} change={change} choosePreset={(name) => setSettings(applyPreset(settingsRef.current, name))} />

        <OutPanel
          clip={clip}
          loaded={tracks !== null}
          outputSeconds={outputLength(settings)}
          format={format}
          setFormat={setFormat}
          busy={busy}
          result={result}
          start={startExport}
          signedIn={signedIn}
        />
      </div>
    </div>
  );
}
