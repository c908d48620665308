import './Slider.css';

interface Props {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  format: (value: number) => string;
  onChange: (value: number) => void;
  /** The value a double click restores; the minimum when not given. */
  reset?: number;
}

/** A labelled range input whose value lights up while it differs from the reset value. */
export function Slider({ label, value, min, max, step = 0.01, format, onChange, reset }: Props) {
  const resetValue = reset ?? min;
  const fill = max > min ? ((value - min) / (max - min)) * 100 : 0;
  return (
    <label class="slider">
      <span class="slider-head">
        <span class="slider-label">{label}</span>
        <span class={`slider-value${value !== resetValue ? ' changed' : ''}`}>{format(value)}</span>
      </span>
      <input
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        aria-label={label}
        style={{ '--fill': `${fill}%` }}
        onInput={(event) => onChange(Number(event.currentTarget.value))}
        onDblClick={() => onChange(resetValue)}
      />
    </label>
  );
}
