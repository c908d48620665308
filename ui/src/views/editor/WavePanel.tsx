import { LoaderCircle, Pause, Play, Repeat } from 'lucide-preact';
import { useMemo } from 'preact/hooks';
import { formatDuration } from '../../shared/format';
import { reducePeaks } from '../../shared/peaks';
import { Cap } from '../../shared/widgets/KeyCaps';
import type { LoadedTracks } from './audio';
import { EditorWave } from './EditorWave';
import { type EditSettings, outputLength, SOUNDBOARD_LIMIT } from './settings';
import type { Preview } from './usePreview';
import { WAVE_PEAKS, waveScale } from './waveDraw';

interface Props {
  /** Null while the clip's tracks load. */
  tracks: LoadedTracks | null;
  settings: EditSettings;
  select: (start: number, end: number) => void;
  resetTrim: () => void;
  preview: Preview;
}

function trackPeaks(channels: Float32Array[]): number[] {
  const ends = channels.length > 1 ? [channels[0], channels[channels.length - 1]] : channels;
  return reducePeaks(ends, WAVE_PEAKS);
}

/** The waveform with the selection and the playhead, and the transport under it. */
export function WavePanel({ tracks, settings, select, resetTrim, preview }: Props) {
  const wave = useMemo(() => {
    if (!tracks) return null;
    const voicePeaks = trackPeaks(tracks.voice.channels);
    const micPeaks = trackPeaks(tracks.mic.channels);
    return { voicePeaks, micPeaks, scale: waveScale(voicePeaks, micPeaks), duration: tracks.voiceBuffer.duration };
  }, [tracks]);
  const { playing } = preview;
  const length = outputLength(settings);
  return (
    <section class="panel editor-wave-panel" aria-label="Waveform">
      <div class="editor-wave-box">
        {wave ? (
          <EditorWave
            {...wave}
            settings={settings}
            onSelect={select}
            tick={preview.tick}
            seek={preview.seek}
            playing={playing}
            playheadMoves={preview.playheadMoves}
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
          data-preview={preview.source ?? undefined}
          disabled={!tracks}
          aria-label={playing ? 'Pause' : 'Play'}
          onClick={preview.toggle}
        >
          {playing ? <Pause size={18} /> : <Play size={18} />}
        </button>
        <button
          type="button"
          class={`icon-button loop-button${preview.loop ? ' lit' : ''}`}
          title="Loop (L)"
          aria-label="Loop (L)"
          aria-pressed={preview.loop}
          onClick={preview.toggleLoop}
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
          <Cap>Space</Cap> play <Cap>[</Cap>
          <Cap>]</Cap> trim to playhead <Cap>L</Cap> loop
        </span>
        <button type="button" class="text-button" onClick={resetTrim}>
          Reset trim
        </button>
      </div>
    </section>
  );
}
