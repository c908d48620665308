import { Keyboard, Plus, Trash } from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../../shared/bridge';
import { keyStringFromPress } from '../../shared/keys';
import { countRender } from '../../shared/renderCount';
import type { Hotkey, StateSnapshot } from '../../shared/types';
import { KeyCaps } from '../../shared/widgets/KeyCaps';
import { useSettingsSaver } from '../useSettingsSaver';
import { isDuplicate, NEW_HOTKEY, TEMPLATES, templateIndex } from './templates';
import './ShortcutsView.css';

/** Lists the global shortcuts; records new key combinations. */
export function ShortcutsView({ live }: { live: StateSnapshot }) {
  countRender('shortcuts');
  const hotkeys = live.settings.hotkeys;
  const { latest, save } = useSettingsSaver(live);
  const [recording, setRecording] = useState<number | null>(null);

  const saveHotkeys = (list: Hotkey[]) => save({ hotkeys: list });

  // While a row records, every key press of the page is ours and the core's
  // own shortcuts are paused, so pressing an existing one does not clip.
  useEffect(() => {
    if (recording === null) return;
    void invoke('pause_hotkeys', { paused: true }).catch(() => {});
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      if (event.key === 'Escape' || event.code === 'Escape') {
        setRecording(null);
        return;
      }
      const keys = keyStringFromPress(event);
      if (keys === null) return;
      const list = latest().hotkeys.map((hotkey, index) => (index === recording ? { ...hotkey, keys } : hotkey));
      setRecording(null);
      void save({ hotkeys: list });
    };
    const swallow = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('keyup', swallow, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('keyup', swallow, true);
      void invoke('pause_hotkeys', { paused: false }).catch(() => {});
    };
  }, [recording, latest, save]);

  const addShortcut = () => {
    const list = [...latest().hotkeys, { ...NEW_HOTKEY }];
    void saveHotkeys(list);
    setRecording(list.length - 1);
  };

  const chooseTemplate = (index: number, choice: number) => {
    const template = TEMPLATES[choice];
    void saveHotkeys(
      latest().hotkeys.map((hotkey, at) =>
        at === index ? { ...hotkey, action: template.action, seconds: template.seconds } : hotkey,
      ),
    );
  };

  const remove = (index: number) => {
    if (recording !== null) {
      if (recording === index) setRecording(null);
      else if (recording > index) setRecording(recording - 1);
    }
    void saveHotkeys(latest().hotkeys.filter((_, at) => at !== index));
  };

  return (
    <div class="view shortcuts-view">
      <header class="page-head">
        <div>
          <p class="eyebrow">Shortcuts · work in any app</p>
          <h1 class="page-title">
            Clip <span class="gold">fast</span>
          </h1>
        </div>
        <button type="button" class="button button-outline" onClick={addShortcut}>
          <Plus size={15} />
          Add shortcut
        </button>
      </header>

      {live.hotkey_errors.map((message, index) => (
        <p key={index} class="error-block" role="alert">
          {message}
        </p>
      ))}

      <ul class="hotkey-list">
        {hotkeys.map((hotkey, index) => {
          const selected = templateIndex(hotkey);
          const isRecording = recording === index;
          return (
            <li key={index} class={`hotkey-row${isRecording ? ' recording' : ''}`}>
              <Keyboard size={18} class="hotkey-icon" />
              <select
                class="select hotkey-action"
                aria-label="Action"
                value={String(selected)}
                onChange={(event) => {
                  const choice = Number(event.currentTarget.value);
                  // The list shows the live setting until the saved one comes back.
                  event.currentTarget.value = String(selected);
                  chooseTemplate(index, choice);
                }}
              >
                {TEMPLATES.map((template, choice) => (
                  <option key={choice} value={String(choice)}>
                    {template.label}
                  </option>
                ))}
              </select>
              <button
                type="button"
                class={`keys-button${isRecording ? ' recording' : ''}`}
                onClick={() => setRecording(isRecording ? null : index)}
              >
                {isRecording ? (
                  <span class="recording-text">Press keys… (Esc to cancel)</span>
                ) : hotkey.keys === '' ? (
                  <span class="small-text">Not set</span>
                ) : (
                  <KeyCaps keys={hotkey.keys} large />
                )}
              </button>
              {isDuplicate(hotkeys, index) ? <span class="pill pill-bad">Duplicate</span> : <span />}
              <button type="button" class="icon-button remove-button" aria-label="Remove" onClick={() => remove(index)}>
                <Trash size={15} />
              </button>
            </li>
          );
        })}
      </ul>

      <p class="small-text shortcuts-hint">
        Function keys work alone (F8). Anything else needs Ctrl, Alt or Shift with it. Shortcuts work while QUOM is in
        the tray, and while you're in a game.
      </p>
    </div>
  );
}
