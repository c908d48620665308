import { Scissors } from 'lucide-preact';
import { useEffect, useRef } from 'preact/hooks';
import { invoke } from '../../shared/bridge';
import { onLevels } from '../../shared/feeds';
import { nextButtonLevel } from './levels';

/** The big round button that saves the buffer; it breathes with the sound. */
export function ClipButton({ disabled }: { disabled: boolean }) {
  const buttonRef = useRef<HTMLButtonElement>(null);
  const level = useRef(0);
  useEffect(
    () =>
      onLevels((voice, mic) => {
        level.current = nextButtonLevel(level.current, voice, mic);
        // Straight into the style: a reading never re-renders the view.
        buttonRef.current?.style.setProperty('--lvl', level.current.toFixed(3));
      }),
    [],
  );
  return (
    <div class={`clip-button-wrap${disabled ? ' off' : ''}`}>
      <span class="clip-halo" aria-hidden="true" />
      <span class="clip-ring" aria-hidden="true" />
      <span class="clip-ring clip-ring-late" aria-hidden="true" />
      <button
        ref={buttonRef}
        type="button"
        class="clip-button"
        disabled={disabled}
        style={{ '--lvl': '0.000' }}
        // Refusals come back as a `clipped` event, which shows a notice.
        onClick={() => invoke('clip_now').catch(() => {})}
      >
        <span class="clip-face" aria-hidden="true" />
        <Scissors size={28} class="clip-icon" />
        <span class="clip-word">Clip it</span>
      </button>
    </div>
  );
}
