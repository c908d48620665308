import { useEffect, useRef, useState } from 'preact/hooks';
import './CodeBoxes.css';

/** Keeps only digits, at most six. */
export function sanitizeCode(text: string): string {
  return text.replace(/\D/g, '').slice(0, 6);
}

interface Props {
  value: string;
  onChange: (value: string) => void;
  disabled?: boolean;
  bad?: boolean;
}

/** Six boxes over one transparent input for a six-digit code. */
export function CodeBoxes({ value, onChange, disabled = false, bad = false }: Props) {
  const inputRef = useRef<HTMLInputElement>(null);
  const [focused, setFocused] = useState(false);
  useEffect(() => inputRef.current?.focus(), []);
  return (
    <div class={`code-boxes${bad ? ' bad' : ''}`}>
      <input
        ref={inputRef}
        class="code-input"
        type="text"
        inputMode="numeric"
        autoComplete="one-time-code"
        aria-label="Six-digit code"
        maxLength={6}
        value={value}
        disabled={disabled}
        onFocus={() => setFocused(true)}
        onBlur={() => setFocused(false)}
        onPaste={(event) => {
          // A pasted code may be longer than six characters ("12 34-56"): clean it whole.
          const text = event.clipboardData?.getData('text');
          if (text === undefined) return;
          event.preventDefault();
          const clean = sanitizeCode(text);
          event.currentTarget.value = clean;
          onChange(clean);
        }}
        onInput={(event) => {
          const clean = sanitizeCode(event.currentTarget.value);
          event.currentTarget.value = clean;
          onChange(clean);
        }}
      />
      {Array.from({ length: 6 }, (_, n) => (
        <span
          key={n}
          class={`code-box${n < value.length ? ' filled' : ''}${n === value.length && focused ? ' caret' : ''}`}
          aria-hidden="true"
        >
          {value[n] ?? ''}
        </span>
      ))}
    </div>
  );
}
