import { Mic, Pause, Play, Radio, Settings } from 'lucide-preact';
import type { LucideIcon } from 'lucide-preact';
import { invoke } from '../../shared/bridge';
import { displayName, formatDuration, relativeAge } from '../../shared/format';
import { clipHotkey } from '../../shared/hotkeys';
import { countRender } from '../../shared/renderCount';
import type { Clip, SourceState, StateSnapshot } from '../../shared/types';
import { Aurora } from '../../shared/widgets/Aurora';
import { KeyCaps } from '../../shared/widgets/KeyCaps';
import { MiniWave } from '../../shared/widgets/MiniWave';
import { ClipButton } from './ClipButton';
import { Meter } from './Meter';
import { Scope } from './Scope';
import './LiveView.css';

interface Props {
  live: StateSnapshot;
  clips: Clip[];
  openEditor: (clip: Clip) => void;
  /** Opens the Settings view, where the voice app is chosen. */
  openSettings?: () => void;
}

/** The part of the header the aurora's lines can reach (its canvas covers only this; see LiveView.css). */
const AURORA_BAND = [0.4, 0.85] as const;

const STATUS_WORDS: Record<string, string> = { live: 'Live', waiting: 'Waiting', off: 'Paused' };

function statusWord(status: string): string {
  return STATUS_WORDS[status] ?? 'Waiting';
}

function dotClass(status: string): string {
  if (status === 'live') return 'dot dot-live';
  if (status === 'off') return 'dot dot-off';
  return 'dot dot-bad';
}

interface TileProps {
  name: string;
  Icon: LucideIcon;
  source: SourceState;
  /** The way to fix a waiting source, shown while it waits. */
  fix?: { label: string; run: () => void };
}

function SourceTile({ name, Icon, source, fix }: TileProps) {
  return (
    <section class={`tile source-tile status-${source.status}`} aria-label={name}>
      <p class="tile-label">
        <Icon size={14} />
        {name}
      </p>
      <p class="tile-status">
        <span class={dotClass(source.status)} />
        {statusWord(source.status)}
      </p>
      <p class="tile-detail" title={source.detail}>
        {source.detail || '—'}
      </p>
      {fix && source.status === 'waiting' && source.detail !== '' && (
        <button type="button" class="text-button tile-fix" onClick={fix.run}>
          <Settings size={13} />
          {fix.label}
        </button>
      )}
    </section>
  );
}

function RecentCell({ clip, now, openEditor }: { clip: Clip; now: number; openEditor: (clip: Clip) => void }) {
  return (
    <button type="button" class="recent-cell" onClick={() => openEditor(clip)}>
      <MiniWave voice={clip.peaks_voice} mic={clip.peaks_mic} height={54} />
      <span class="recent-name">{displayName(clip)}</span>
      <span class="recent-meta">
        {clip.app} · {formatDuration(clip.seconds)} · {relativeAge(clip.created_at, now)}
      </span>
    </button>
  );
}

/** The first tab: the buffer at a glance, the clip button, the live sound and recent clips. */
export function LiveView({ live, clips, openEditor, openSettings }: Props) {
  countRender('live');
  const { voice, mic } = live;
  const captureOn = voice.status !== 'off';
  const hotkey = clipHotkey(live.settings.hotkeys);
  const now = Date.now();
  const fix = openSettings && { label: 'Choose in Settings', run: openSettings };

  return (
    <div class="view live-view">
      <section class="mast">
        <div class="mast-aurora">
          <Aurora fadeEdges band={AURORA_BAND} />
        </div>
        <div class="mast-text">
          <p class="eyebrow mast-eyebrow">
            {captureOn ? (
              <>
                <span class={voice.status === 'live' ? 'dot dot-live' : 'dot dot-off'} />
                Listening · {voice.detail || 'starting'}
              </>
            ) : (
              <>
                <span class="dot dot-bad" />
                Capture paused
              </>
            )}
          </p>
          <h1 class="mast-title">
            The last <span class="gold">{live.seconds}s</span>
            <br />
            is always ready
          </h1>
          <p class="lead">
            {hotkey ? (
              <>
                Press <KeyCaps keys={hotkey.keys} /> anywhere, in game or in Discord, and QUOM keeps what was just said.
              </>
            ) : (
              'Set a clip shortcut in Shortcuts to clip from anywhere.'
            )}
          </p>
        </div>
        <div class="mast-live">
          <ClipButton disabled={!captureOn} />
          <button
            type="button"
            class="text-button pause-button"
            onClick={() => invoke('capture', { on: !captureOn }).catch(() => {})}
          >
            {captureOn ? <Pause size={14} /> : <Play size={14} />}
            {captureOn ? 'Pause capture' : 'Resume capture'}
          </button>
        </div>
      </section>

      <section class={`panel scope-panel${captureOn ? '' : ' off'}`}>
        <Scope captureOn={captureOn} voiceDetail={voice.detail} micDetail={mic.detail} />
        <div class="meters">
          <Meter index={0} label="Voice level" />
          <Meter index={1} label="Mic level" />
        </div>
      </section>

      <div class="tiles">
        {/* A source that waits (its app not running or not chosen, no microphone): Settings
            chooses another. */}
        <SourceTile name="Voice app" Icon={Radio} source={voice} fix={fix} />
        <SourceTile name="Microphone" Icon={Mic} source={mic} fix={fix} />
      </div>

      {clips.length > 0 && (
        <section class="panel recent-panel">
          <p class="small-label">Just caught</p>
          <h2 class="panel-heading">Recent clips</h2>
          <div class="recent-grid">
            {clips.slice(0, 4).map((clip) => (
              <RecentCell key={clip.id} clip={clip} now={now} openEditor={openEditor} />
            ))}
          </div>
        </section>
      )}
    </div>
  );
}
