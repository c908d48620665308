import type { ComponentChildren } from 'preact';
import { keyCapLabels } from '../keys';
import './KeyCaps.css';

/** One keyboard cap. */
export function Cap({ children }: { children: ComponentChildren }) {
  return <kbd class="cap">{children}</kbd>;
}

/** A key string drawn as a row of keyboard caps. */
export function KeyCaps({ keys, large = false }: { keys: string; large?: boolean }) {
  return (
    <span class={`keys${large ? ' keys-large' : ''}`}>
      {keyCapLabels(keys).map((label, index) => (
        <Cap key={index}>{label}</Cap>
      ))}
    </span>
  );
}
