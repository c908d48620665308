import { ArrowLeft, LoaderCircle, Pause, Play, Repeat } from 'lucide-preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../../shared/bridge';
import { dayMonthTimeText, displayName, formatDuration } from '../../shared/format';
import { reducePeaks } from '../../shared/peaks';
import { countRender } from '../../shared/renderCount';
import type { Clip } from '../../shared/types';
import { buildEffectGraph, dryMixBuffer, getPreviewContext, type GraphHandle, type LoadedTracks, loadTracks, quietPreview } from './audio';
import { EditorWave } from './EditorWave';
import { BalancePanel, EffectsPanel } from './EffectPanels';
import type { EffectName } from './effects';
import {
  baseName,
  boardSettings,
  type ExportFormat,
  type ExportKind,
  type ExportResult,
  runExport,
  runUpload,
} from './exports';
import { OutPanel } from './OutPanel';
import { dryMixOffset, playheadAfter, previewStart } from './preview';
import { playheadInRender, previewKey, RENDER_WAIT_MS, type RenderedPreview, renderOffset, renderPreview } from './renderedPreview';
import { applyPreset, type EditSettings, initialSettings, outputLength, SOUNDBOARD_LIMIT } from './settings';
import { WAVE_PEAKS, waveScale } from './waveDraw';
import './editor.css';

interface Props {
  clip: Clip;
  back: () => void;
  /** Uploads need a signed-in account. */
  signedIn: boolean;
}

/**
 * A running preview: either its render in a media element, or its Web Audio graph with
 * when it started on the context's clock and from where.
 */
type Playback = { media: HTMLAudioElement } | { graph: GraphHandle; t0: number; p0: number };

function stopPlayback(playback: Playback | null): void {
  if (!playback) return;
  if ('media' in playback) playback.media.pause();
  else playback.graph.stop();
}

/** Settings changes during a preview restart it after this pause, so slider drags coalesce. */
const RESTART_DELAY_MS = 60;
const TITLE_LIMIT = 80;

function trackPeaks(channels: Float32Array[]): number[] {
  const ends = channels.length > 1 ? [channels[0], channels[channels.length - 1]] : channels;
  return reducePeaks(ends, WAVE_PEAKS);
}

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
  const [playing, setPlaying] = useState(false);
  const [loop, setLoop] = useState(false);
  const [title, setTitle] = useState(clip.title);
  const [format, setFormat] = useState<ExportFormat>('mp3');
  const [busy, setBusy] = useState<ExportKind | null>(null);
  const [result, setResult] = useState<ExportResult | null>(null);
  const [playheadMoves, setPlayheadMoves] = useState(0);

  // Newest values for the audio callbacks, which outlive the render that made them.
  const settingsRef = useRef(settings);
  const loopRef = useRef(loop);
  loopRef.current = loop;
  const tracksRef = useRef(tracks);
  tracksRef.current = tracks;
  const clipRef = useRef(clip);
  clipRef.current = clip;
  // Playhead on the clip's time line, advanced by the waveform's frames, never by a render.
  const playheadRef = useRef(0);
  const playbackRef = useRef<Playback | null>(null);
  // The pending 60 ms restart after a settings change during a preview.
  const restartTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Counts starts and stops: a start still waiting for its render gives way to any later one.
  const previewTurn = useRef(0);
  // The newest finished render, the one being made (one at a time) and the settings
  // asked for meanwhile, rendered when it ends.
  const renderedRef = useRef<RenderedPreview | null>(null);
  const renderingRef = useRef<{ key: string; done: Promise<RenderedPreview | null> } | null>(null);
  const wantedRef = useRef<EditSettings | null>(null);
  // The one media element that plays renders, made on first use.
  const mediaRef = useRef<HTMLAudioElement | null>(null);
  const mounted = useRef(true);
  // What the preview plays from, for the eye of tests: "render" or "graph".
  const [previewSource, setPreviewSource] = useState<'render' | 'graph' | null>(null);

  const setSettings = (next: EditSettings) => {
    settingsRef.current = next;
    setSettingsState(next);
  };
  const change = (field: EffectName, value: number | boolean) => setSettings({ ...settingsRef.current, [field]: value });

  useEffect(() => {
    let current = true;
    loadTracks(clip).then(
      (loaded) => {
        if (!current) return;
        // A record without its length takes the decoded track's.
        if (clip.seconds == null) setSettings({ ...settingsRef.current, end: loaded.voiceBuffer.duration });
        setTracks(loaded);
      },
      (error) => current && setLoadError(errorText(error)),
    );
    return () => {
      current = false;
    };
  }, []);

  const stopPreview = () => {
    previewTurn.current += 1;
    stopPlayback(playbackRef.current);
    playbackRef.current = null;
    quietPreview();
    setPlaying(false);
    setPreviewSource(null);
    setPlayheadMoves((count) => count + 1);
  };

  // The render of `now`: the one kept, the one being made, or a new one. Renders are made
  // one at a time; settings asked for meanwhile are rendered next, if still wanted.
  const renderFor = (loaded: LoadedTracks, now: EditSettings): Promise<RenderedPreview | null> => {
    const key = previewKey(now);
    if (renderedRef.current?.key === key) return Promise.resolve(renderedRef.current);
    const rendering = renderingRef.current;
    if (rendering) {
      if (rendering.key === key) return rendering.done;
      wantedRef.current = now;
      return Promise.resolve(null);
    }
    const done = renderPreview(loaded, now).then(
      (ready) => {
        renderingRef.current = null;
        if (!mounted.current || previewKey(settingsRef.current) !== key) {
          URL.revokeObjectURL(ready.url);
        } else {
          const old = renderedRef.current;
          renderedRef.current = ready;
          if (old && mediaRef.current?.src !== old.url) URL.revokeObjectURL(old.url);
        }
        const wanted = wantedRef.current;
        wantedRef.current = null;
        if (mounted.current && wanted && previewKey(wanted) === previewKey(settingsRef.current)) renderFor(loaded, wanted);
        return renderedRef.current?.key === key ? ready : null;
      },
      () => {
        renderingRef.current = null;
        return null;
      },
    );
    renderingRef.current = { key, done };
    return done;
  };

  const playGraph = (loaded: LoadedTracks, now: EditSettings, at: number) => {
    const context = getPreviewContext();
    context.resume().catch(() => {});
    const graph = buildEffectGraph(context, dryMixBuffer(context, loaded, now), now);
    graph.output.connect(context.destination);
    const t0 = context.currentTime + 0.01;
    graph.start(t0, dryMixOffset(now, at));
    playbackRef.current = { graph, t0, p0: at };
    setPreviewSource('graph');
  };

  const playRendered = (ready: RenderedPreview, loaded: LoadedTracks, now: EditSettings, at: number) => {
    const media = mediaRef.current ?? (mediaRef.current = new Audio());
    if (media.src !== ready.url) {
      const previous = media.src;
      media.src = ready.url;
      if (previous.startsWith('blob:') && previous !== renderedRef.current?.url) URL.revokeObjectURL(previous);
    }
    media.currentTime = renderOffset(now, at);
    playbackRef.current = { media };
    setPreviewSource('render');
    const turn = previewTurn.current;
    // A media element that will not play leaves the preview to Web Audio.
    media.play().catch(() => {
      const playback = playbackRef.current;
      if (previewTurn.current !== turn || !playback || !('media' in playback)) return;
      playGraph(loaded, now, at);
    });
  };

  const startPreview = (from: number = playheadRef.current) => {
    const loaded = tracksRef.current;
    if (!loaded) return;
    const turn = ++previewTurn.current;
    stopPlayback(playbackRef.current);
    playbackRef.current = null;
    const now = settingsRef.current;
    const at = previewStart(now, from);
    playheadRef.current = at;
    setPlaying(true);
    const ready = renderedRef.current;
    if (ready && ready.key === previewKey(now)) {
      playRendered(ready, loaded, now, at);
      return;
    }
    // Render wait: a render that comes within RENDER_WAIT_MS plays; otherwise Web Audio
    // does, and the render is kept for the next start or loop.
    const waited = new Promise<null>((resolve) => setTimeout(() => resolve(null), RENDER_WAIT_MS));
    Promise.race([renderFor(loaded, now), waited]).then((done) => {
      if (previewTurn.current !== turn) return;
      if (done) playRendered(done, loaded, now, at);
      else playGraph(loaded, now, at);
    });
  };

  const tick = (): number => {
    const playback = playbackRef.current;
    if (!playback) return playheadRef.current;
    const step =
      'media' in playback
        ? playheadInRender(settingsRef.current, playback.media.currentTime)
        : playheadAfter(settingsRef.current, playback.p0, getPreviewContext().currentTime - playback.t0);
    playheadRef.current = step.playhead;
    if (step.ended) {
      if (loopRef.current) startPreview(step.playhead);
      else stopPreview();
    }
    return playheadRef.current;
  };

  const seek = (time: number) => {
    if (playbackRef.current) {
      startPreview(time);
      return;
    }
    playheadRef.current = time;
    setPlayheadMoves((count) => count + 1);
  };

  // A change of settings during a preview restarts it at the playhead once changes pause.
  const firstSettings = useRef(true);
  useEffect(() => {
    if (firstSettings.current) {
      firstSettings.current = false;
      return;
    }
    if (!playbackRef.current) return;
    if (restartTimer.current) clearTimeout(restartTimer.current);
    restartTimer.current = setTimeout(() => {
      restartTimer.current = null;
      if (playbackRef.current) startPreview(playheadRef.current);
    }, RESTART_DELAY_MS);
  }, [settings]);

  // Leaving the view stops the sound and lets the renders go.
  useEffect(
    () => () => {
      mounted.current = false;
      previewTurn.current += 1;
      if (restartTimer.current) clearTimeout(restartTimer.current);
      if (playbackRef.current) quietPreview();
      stopPlayback(playbackRef.current);
      playbackRef.current = null;
      const media = mediaRef.current;
      if (media?.src.startsWith('blob:')) URL.revokeObjectURL(media.src);
      if (renderedRef.current) URL.revokeObjectURL(renderedRef.current.url);
      renderedRef.current = null;
    },
    [],
  );

  const keysRef = useRef<(event: KeyboardEvent) => void>(() => {});
  keysRef.current = (event: KeyboardEvent) => {
    if (isTyping(event.target)) return;
    const now = settingsRef.current;
    switch (event.code) {
      case 'Space':
        event.preventDefault();
        if (playbackRef.current) stopPreview();
        else startPreview();
        return;
      case 'KeyL':
        setLoop((on) => !on);
        return;
      case 'BracketLeft':
        setSettings({ ...now, start: Math.min(playheadRef.current, now.end - 0.1) });
        return;
      case 'BracketRight':
        setSettings({ ...now, end: Math.max(playheadRef.current, now.start + 0.1) });
        return;
      case 'Escape':
        back();
        return;
    }
  };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => keysRef.current(event);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const saveTitle = () => {
    const newest = clipRef.current;
    if (title !== newest.title) invoke('update_clip', { id: newest.id, patch: { title } }).catch(() => {});
  };

  const startExport = (kind: ExportKind) => {
    const loaded = tracksRef.current;
    if (!loaded || busy) return;
    setBusy(kind);
    setResult(null);
    if (playbackRef.current) stopPreview();
    let chosen = settingsRef.current;
    if (kind === 'board') {
      chosen = boardSettings(loaded, chosen);
      setSettings(chosen);
    }
    const base = baseName(title, clipRef.current);
    const running =
      kind === 'upload' ? runUpload(clip, loaded, chosen, base) : runExport(kind, clip, loaded, chosen, format, base);
    running.then((done) => {
      setResult(done);
      setBusy(null);
    });
  };

  const wave = useMemo(() => {
    if (!tracks) return null;
    const voicePeaks = trackPeaks(tracks.voice.channels);
    const micPeaks = trackPeaks(tracks.mic.channels);
    return { voicePeaks, micPeaks, scale: waveScale(voicePeaks, micPeaks), duration: tracks.voiceBuffer.duration };
  }, [tracks]);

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

  const length = outputLength(settings);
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

      <section class="panel editor-wave-panel" aria-label="Waveform">
        <div class="editor-wave-box">
          {wave ? (
            <EditorWave
              {...wave}
              settings={settings}
              onSelect={(start, end) => setSettings({ ...settingsRef.current, start, end })}
              tick={tick}
              seek={seek}
              playing={playing}
              playheadMoves={playheadMoves}
            />
          ) : (
            <div class="editor-loading">
              <LoaderCircle size={22} class="spin" aria-hidden="true" />
              Opening clip
            </div>
          )}
        </div>
        <div class="transport">
          <button
            type="button"
            class={`play-button${playing ? ' playing' : ''}`}
            data-preview={previewSource ?? undefined}
            disabled={!tracks}
            aria-label={playing ? 'Pause' : 'Play'}
            onClick={() => (playbackRef.current ? stopPreview() : startPreview())}
          >
            {playing ? <Pause size={18} /> : <Play size={18} />}
          </button>
          <button
            type="button"
            class={`icon-button loop-button${loop ? ' lit' : ''}`}
            title="Loop (L)"
            aria-label="Loop (L)"
            aria-pressed={loop}
            onClick={() => setLoop((on) => !on)}
          >
            <Repeat size={16} />
          </button>
          <div class="readout">
            <span class="small-label">Selection</span>
            <span class="readout-value">
              {formatDuration(settings.start, true)} – {formatDuration(settings.end, true)}
            </span>
          </div>
          <div class="readout">
            <span class="small-label">Length out</span>
            <span class={`readout-value${length <= SOUNDBOARD_LIMIT ? ' fits' : ''}`}>{formatDuration(length, true)}</span>
          </div>
          <span class="transport-gap" />
          <span class="key-hint">
            <kbd class="cap">Space</kbd> play <kbd class="cap">[</kbd>
            <kbd class="cap">]</kbd> trim to playhead <kbd class="cap">L</kbd> loop
          </span>
          <button type="button" class="text-button" onClick={() => setSettings({ ...settingsRef.current, start: 0, end: clip.seconds ?? tracks?.voiceBuffer.duration ?? 0 })}>
            Reset trim
          </button>
        </div>
      </section>

      <div class="editor-panels">
        <BalancePanel settings={settings} change={change} />
        <EffectsPanel settings={settings} change={change} choosePreset={(name) => setSettings(applyPreset(settingsRef.current, name))} />

        <OutPanel
          clip={clip}
          loaded={tracks !== null}
          outputSeconds={length}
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
