import { useId } from 'preact/hooks';
import './Switch.css';

interface Props {
  label: string;
  hint?: string;
  checked: boolean;
  onChange: (value: boolean) => void;
}

/** A labelled on/off control; a click anywhere in its box toggles it. */
export function Switch({ label, hint, checked, onChange }: Props) {
  const hintId = useId();
  return (
    <label class={`switch${checked ? ' on' : ''}`}>
      <input
        type="checkbox"
        class="switch-input"
        checked={checked}
        aria-label={label}
        aria-describedby={hint ? hintId : undefined}
        onChange={(event) => {
          const wanted = event.currentTarget.checked;
          // The owner decides: the box shows `checked` until the owner passes the new value.
          event.currentTarget.checked = checked;
          onChange(wanted);
        }}
      />
      <span class="switch-track" aria-hidden="true">
        <span class="switch-knob" />
      </span>
      <span class="switch-text">
        <span class="switch-label">{label}</span>
        {hint && (
          <span class="switch-hint" id={hintId}>
            {hint}
          </span>
        )}
      </span>
    </label>
  );
}
