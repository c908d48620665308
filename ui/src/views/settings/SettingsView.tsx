import { FolderOpen, RefreshCw, Volume2 } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../../shared/bridge';
import { words } from '../../shared/platform';
import { countRender } from '../../shared/renderCount';
import { DESKTOP_APP, type Microphone, type StateSnapshot, type VoiceApp } from '../../shared/types';
import { Switch } from '../../shared/widgets/Switch';
import { Panel } from '../Panel';
import { useSettingsSaver } from '../useSettingsSaver';
import './SettingsView.css';

/** Buffer lengths offered, in seconds. */
export const BUFFER_CHOICES = [10, 15, 30, 60, 90, 120];

function appState(app: VoiceApp): { word: string; sounding: boolean } {
  if (!app.running) return { word: 'Not running', sounding: false };
  if (app.audio) return { word: 'Making sound', sounding: true };
  return { word: 'Running', sounding: false };
}

/** What is recorded, how long the buffer is, and how a clip is confirmed. */
export function SettingsView({ live }: { live: StateSnapshot }) {
  countRender('settings');
  const { settings } = live;
  const { save } = useSettingsSaver(live);
  const [apps, setApps] = useState<VoiceApp[] | null>(null);
  const [mics, setMics] = useState<Microphone[]>([]);
  const alive = useRef(true);

  const rescan = () => {
    setApps(null);
    // A failed scan leaves the apps "looking" and keeps the last microphones.
    invoke('voice_apps').then(
      (list) => alive.current && setApps(list),
      () => {},
    );
    invoke('mics').then(
      (list) => alive.current && setMics(list),
      () => {},
    );
  };

  useEffect(() => {
    alive.current = true;
    rescan();
    return () => {
      alive.current = false;
    };
  }, []);

  const picks = (apps ?? []).filter((app) => app.running || app.exe === settings.app);
  const defaultMic = mics.find((mic) => mic.default);

  return (
    <div class="view settings-view">
      <header class="page-head">
        <div>
          <p class="eyebrow">Settings</p>
          <h1 class="page-title">
            What QUOM <span class="gold">hears</span>
          </h1>
        </div>
      </header>

      <Panel
        numeral="01"
        label="Other people"
        heading="Voice app"
        class="panel-wide"
        action={
          <button type="button" class="text-button" onClick={rescan}>
            <RefreshCw size={14} />
            Rescan
          </button>
        }
      >
        <p class="panel-text">QUOM records only this app's sound, so game audio and music stay out of your clips.</p>
        <div class="picks">
          {picks.map((app) => {
            const state = appState(app);
            return (
              <button
                key={app.exe}
                type="button"
                class={`pick${app.exe === settings.app ? ' marked' : ''}`}
                aria-pressed={app.exe === settings.app}
                onClick={() => save({ app: app.exe })}
              >
                <span class="pick-name">{app.label}</span>
                <span class="pick-state">
                  <span class={state.sounding ? 'dot dot-live' : 'dot dot-off'} />
                  {state.word}
                </span>
              </button>
            );
          })}
          <button
            type="button"
            class={`pick pick-desktop${settings.app === DESKTOP_APP ? ' marked' : ''}`}
            aria-pressed={settings.app === DESKTOP_APP}
            onClick={() => save({ app: DESKTOP_APP })}
          >
            <span class="pick-name">
              <Volume2 size={15} />
              All desktop audio
            </span>
            <span class="pick-state">Everything your PC plays</span>
          </button>
        </div>
        {apps === null && <p class="small-text looking">Looking for apps…</p>}
      </Panel>

      <div class="panel-row">
        <Panel numeral="02" label="You" heading="Microphone">
          <select
            class="select"
            aria-label="Microphone"
            value={settings.mic}
            onChange={(event) => {
              const mic = event.currentTarget.value;
              // The list shows the live setting until the saved one comes back.
              event.currentTarget.value = settings.mic;
              void save({ mic });
            }}
          >
            <option value="">{defaultMic ? `${words.defaultMic} (${defaultMic.name})` : words.defaultMic}</option>
            {mics.map((mic) => (
              <option key={mic.id} value={mic.id}>
                {mic.name}
              </option>
            ))}
          </select>
          <p class="panel-text">Recorded on its own track, so you can turn yourself down in a clip.</p>
        </Panel>

        <Panel numeral="03" label="Memory" heading="Buffer length">
          <div class="chips" role="group" aria-label="Buffer length">
            {BUFFER_CHOICES.map((seconds) => (
              <button
                key={seconds}
                type="button"
                class={`chip${live.seconds === seconds ? ' marked' : ''}`}
                aria-pressed={live.seconds === seconds}
                onClick={() => save({ seconds })}
              >
                {seconds}s
              </button>
            ))}
          </div>
          <p class="panel-text">QUOM always holds the last {live.seconds} seconds.</p>
        </Panel>
      </div>

      <Panel numeral="04" label="Feedback" heading="When you clip" class="panel-wide">
        <div class="switches">
          <Switch
            label="Pop-up"
            hint="A small card in the corner, over your game"
            checked={settings.toast}
            onChange={(toast) => save({ toast })}
          />
          <Switch
            label="Sound"
            hint="A short chime so you know it saved"
            checked={settings.sound}
            onChange={(sound) => save({ sound })}
          />
        </div>
        <div class="folder-row">
          <span class="small-label">Clips folder</span>
          <span class="folder-path" title={settings.folder}>
            {settings.folder}
          </span>
          <button type="button" class="text-button" onClick={() => invoke('reveal', { path: settings.folder }).catch(() => {})}>
            <FolderOpen size={14} />
            Open
          </button>
        </div>
      </Panel>
    </div>
  );
}
