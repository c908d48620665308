import { keyCapLabels } from '../keys';

/** A key string drawn as a row of keyboard caps. */
export function KeyCaps({ keys, large = false }: { keys: string; large?: boolean }) {
  return (
    <span class={`keys${large ? ' keys-large' : ''}`}>
      {keyCapLabels(keys).map((label, index) => (
        <kbd key={index} class="cap">
          {label}
        </kbd>
      ))}
    </span>
  );
}
