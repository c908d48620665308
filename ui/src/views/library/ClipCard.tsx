import { Link, Pencil, Star, Trash } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../../shared/bridge';
import { datedName, displayName, formatDuration, relativeAge } from '../../shared/format';
import { NAME_LIMIT } from '../../shared/names';
import { notify } from '../../shared/notices/notices';
import type { Clip } from '../../shared/types';
import { MiniWave } from '../../shared/widgets/MiniWave';
import { renameClip } from './rename';

interface Props {
  clip: Clip;
  index: number;
  now: number;
  armed: boolean;
  onArm: (armed: boolean) => void;
  openEditor: (clip: Clip) => void;
}

/** Cards rise in one after another: the first at once, three more 40 ms apart, the rest together. */
function entranceDelay(index: number): number {
  return index < 4 ? index * 40 : 160;
}

function InlineName({ clip }: { clip: Clip }) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(clip.title);
  const inputRef = useRef<HTMLInputElement>(null);
  // Enter, Escape and the blur that follows them must end editing only once.
  const ended = useRef(false);

  useEffect(() => {
    if (!editing) return;
    inputRef.current?.focus();
    inputRef.current?.select();
  }, [editing]);

  const start = () => {
    ended.current = false;
    setText(clip.title);
    setEditing(true);
  };

  const finish = (save: boolean) => {
    if (ended.current) return;
    ended.current = true;
    setEditing(false);
    if (!save) return;
    renameClip(clip, text).catch((failure: unknown) => notify({ tone: 'bad', text: errorText(failure) }));
  };

  if (editing) {
    return (
      <div class="clip-name editing">
        <input
          ref={inputRef}
          class="clip-name-input"
          aria-label="Clip name"
          maxLength={NAME_LIMIT}
          placeholder={datedName(clip)}
          value={text}
          onInput={(event) => setText(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') finish(true);
            if (event.key === 'Escape') finish(false);
          }}
          onBlur={() => finish(true)}
        />
      </div>
    );
  }
  return (
    <div class="clip-name">
      <span class="clip-title" title="Double-click to rename" onDblClick={start}>
        {displayName(clip)}
      </span>
      <button type="button" class="icon-button rename-button" aria-label="Rename" onClick={start}>
        <Pencil size={13} />
      </button>
    </div>
  );
}

export function ClipCard({ clip, index, now, armed, onArm, openEditor }: Props) {
  const openUnlessControl = (event: MouseEvent) => {
    // The name, its pencil and input, and the tool row keep their own presses.
    // The path is taken as the click started: a control that re-rendered itself away
    // during the click (the pencil, the bin) still counts as a control.
    const onControl = event
      .composedPath()
      .some((node) => node instanceof Element && node.matches('.clip-name, .clip-tools'));
    if (onControl) return;
    openEditor(clip);
  };

  return (
    <article class="clip-card" style={{ animationDelay: `${entranceDelay(index)}ms` }} onClick={openUnlessControl}>
      <div class="clip-wave">
        <MiniWave voice={clip.peaks_voice} mic={clip.peaks_mic} height={74} />
      </div>
      <InlineName clip={clip} />
      <p class="clip-meta">
        {clip.app} · {formatDuration(clip.seconds)} · {relativeAge(clip.created_at, now)}
      </p>
      <div class="clip-tools">
        {clip.url ? (
          <span class="pill pill-shared" title="Shared">
            <Link size={11} />
            Shared
          </span>
        ) : (
          <span />
        )}
        <span class="clip-tool-buttons">
          <button
            type="button"
            class={`icon-button star-button${clip.starred ? ' starred' : ''}`}
            aria-label="Star"
            aria-pressed={clip.starred}
            // A refused star change is silent: the star simply stays as it was.
            onClick={() => invoke('update_clip', { id: clip.id, patch: { starred: !clip.starred } }).catch(() => {})}
          >
            <Star size={15} fill={clip.starred ? 'currentColor' : 'none'} />
          </button>
          <button
            type="button"
            class={`icon-button delete-button${armed ? ' armed' : ''}`}
            aria-label={armed ? undefined : 'Delete'}
            onBlur={() => armed && onArm(false)}
            onClick={() => {
              if (!armed) {
                onArm(true);
                return;
              }
              invoke('delete_clip', { id: clip.id }).then(
                () => onArm(false),
                () => {},
              );
            }}
          >
            {armed ? 'Delete?' : <Trash size={15} />}
          </button>
        </span>
      </div>
    </article>
  );
}
