// The editor's preview: plays the selection with its effects from the playhead, from
// the render of its settings when that is ready in time and on Web Audio otherwise,
// loops, and restarts at the playhead when the settings change while it plays.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { useStableCallback } from '../../shared/useStableCallback';
import { buildEffectGraph, dryMixBuffer, getPreviewContext, type GraphHandle, type LoadedTracks, quietPreview } from './audio';
import { dryMixOffset, playheadAfter, previewStart } from './preview';
import { playheadInRender, previewKey, RENDER_WAIT_MS, type RenderedPreview, renderOffset, renderPreview } from './renderedPreview';
import type { EditSettings } from './settings';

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

/** What the editor's transport, waveform and keys drive. */
export interface Preview {
  playing: boolean;
  /** What the preview plays from, for the eye of tests. */
  source: 'render' | 'graph' | null;
  /** Changes whenever the playhead moves while nothing plays. */
  playheadMoves: number;
  loop: boolean;
  toggleLoop: () => void;
  /** Starts a preview at the playhead, or stops the one playing. */
  toggle: () => void;
  /** Stops the preview if one plays. */
  halt: () => void;
  /** The playhead on the clip's time line. */
  playhead: () => number;
  /** Advances playback and returns the playhead; the waveform calls it once per playhead frame. */
  tick: () => number;
  seek: (time: number) => void;
}

/**
 * The preview of `tracks` (null while they load) with the newest settings in `settingsRef`;
 * `settings` is the rendered value, whose changes restart a playing preview.
 */
export function usePreview(tracks: LoadedTracks | null, settingsRef: { readonly current: EditSettings }, settings: EditSettings): Preview {
  const [playing, setPlaying] = useState(false);
  const [loop, setLoop] = useState(false);
  const [playheadMoves, setPlayheadMoves] = useState(0);
  // What the preview plays from, for the eye of tests: "render" or "graph".
  const [previewSource, setPreviewSource] = useState<'render' | 'graph' | null>(null);

  // Newest values for the audio callbacks, which outlive the render that made them.
  const loopRef = useRef(loop);
  const tracksRef = useRef(tracks);
  useLayoutEffect(() => {
    loopRef.current = loop;
    tracksRef.current = tracks;
  });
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

  // The newest start for the restart timer, which outlives the render that set it.
  const restart = useStableCallback(startPreview);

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
      if (playbackRef.current) restart(playheadRef.current);
    }, RESTART_DELAY_MS);
  }, [settings, restart]);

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

  // The same functions for the view's life, so a waveform's frames never restart for a render.
  const toggleLoop = useStableCallback(() => setLoop((on) => !on));
  const toggle = useStableCallback(() => (playbackRef.current ? stopPreview() : startPreview()));
  const halt = useStableCallback(() => {
    if (playbackRef.current) stopPreview();
  });
  const playhead = useStableCallback(() => playheadRef.current);
  return {
    playing,
    source: previewSource,
    playheadMoves,
    loop,
    toggleLoop,
    toggle,
    halt,
    playhead,
    tick: useStableCallback(tick),
    seek: useStableCallback(seek),
  };
}
