import { createFocusTrap } from 'focus-trap';
import { Pencil, Scissors } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../../shared/bridge';
import { datedName, formatDuration } from '../../shared/format';
import { NAME_LIMIT, normaliseName } from '../../shared/names';
import { notify } from '../../shared/notices/notices';
import type { Clip } from '../../shared/types';
import { MiniWave } from '../../shared/widgets/MiniWave';
import { renameClip } from './rename';
import './NameDialog.css';

/** The dialog is taken away this long after closing began (the scrim fades meanwhile). */
export const DIALOG_CLOSE_MS = 220;

interface Props {
  clip: Clip;
  /** Names used recently, offered as one-press chips. */
  recent: string[];
  openEditor: (clip: Clip) => void;
  /** Called once the dialog has finished closing. */
  onClosed: () => void;
}

/** Names a clip right after it was taken. */
export function NameDialog({ clip, recent, openEditor, onClosed }: Props) {
  const [text, setText] = useState(clip.title);
  const [closing, setClosing] = useState(false);
  const inputRef = useRef<HTMLInputElement>(null);
  const dialogRef = useRef<HTMLDivElement>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const closingRef = useRef(false);

  useEffect(() => {
    inputRef.current?.focus();
    inputRef.current?.select();
    return () => {
      if (closeTimer.current) clearTimeout(closeTimer.current);
    };
  }, []);

  const close = (afterwards?: () => void) => {
    if (closingRef.current) return;
    closingRef.current = true;
    setClosing(true);
    closeTimer.current = setTimeout(() => {
      onClosed();
      afterwards?.();
    }, DIALOG_CLOSE_MS);
  };

  const save = (): string => {
    const name = normaliseName(text);
    renameClip(clip, text).then(
      () => {
        if (name !== '') notify({ tone: 'ok', text: 'Named', bold: name });
      },
      (failure: unknown) => notify({ tone: 'bad', text: errorText(failure) }),
    );
    return name;
  };

  const saveName = () => {
    if (closingRef.current) return;
    save();
    close();
  };

  const saveAndEdit = () => {
    if (closingRef.current) return;
    const name = save();
    close(() => openEditor({ ...clip, title: name }));
  };

  // Escape anywhere in the dialog leaves without saving, through the newest render's close.
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') closeRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // Tab goes round the dialog's own controls, never to the page behind it, and focus that
  // got out comes back. Escape and clicks on the scrim are the dialog's own to answer.
  useEffect(() => {
    const dialog = dialogRef.current;
    if (!dialog) return;
    const trap = createFocusTrap(dialog, {
      initialFocus: false,
      fallbackFocus: dialog,
      escapeDeactivates: false,
      allowOutsideClick: true,
      returnFocusOnDeactivate: false,
      // Every control of the dialog is shown while it is open; the check by layout
      // would only cost a reflow per Tab.
      tabbableOptions: { displayCheck: 'none' },
    });
    trap.activate();
    return () => {
      trap.deactivate();
    };
  }, []);

  const pickName = (name: string) => {
    setText(name);
    inputRef.current?.focus();
  };

  return (
    <div
      class={`name-scrim${closing ? ' closing' : ''}`}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) close();
      }}
    >
      <div ref={dialogRef} class="name-dialog" role="dialog" aria-modal="true" aria-labelledby="name-dialog-title">
        <p class="eyebrow name-eyebrow">
          <Scissors size={13} />
          {formatDuration(clip.seconds)} · {clip.app}
        </p>
        <h2 id="name-dialog-title" class="name-heading">
          Name this clip
        </h2>
        <MiniWave voice={clip.peaks_voice} mic={clip.peaks_mic} height={64} />
        <input
          ref={inputRef}
          class="name-input"
          aria-label="Clip name"
          maxLength={NAME_LIMIT}
          placeholder={datedName(clip)}
          value={text}
          onInput={(event) => setText(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') {
              event.preventDefault();
              saveName();
            }
          }}
        />
        {recent.length > 0 && (
          <div class="chips name-chips" role="group" aria-label="Recent names">
            {recent.map((name) => (
              <button
                key={name}
                type="button"
                class={`chip${name === text ? ' marked' : ''}`}
                aria-pressed={name === text}
                onClick={() => pickName(name)}
              >
                {name}
              </button>
            ))}
          </div>
        )}
        <div class="name-actions">
          <button type="button" class="text-button" onClick={saveAndEdit}>
            Save and edit
          </button>
          <span class="name-actions-right">
            <button type="button" class="button button-outline" onClick={() => close()}>
              Later
            </button>
            <button type="button" class="button button-primary" onClick={saveName}>
              <Pencil size={14} />
              Save name
            </button>
          </span>
        </div>
      </div>
    </div>
  );
}
