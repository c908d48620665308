import type { ComponentChildren } from 'preact';

interface Props {
  numeral: string;
  label: string;
  heading: string;
  action?: ComponentChildren;
  class?: string;
  children: ComponentChildren;
}

/** A numbered settings panel with a large outlined numeral in its head. */
export function Panel({ numeral, label, heading, action, class: className, children }: Props) {
  return (
    <section class={`panel numbered-panel${className ? ` ${className}` : ''}`} aria-label={heading}>
      <header class="panel-head">
        <span class="numeral" aria-hidden="true">
          {numeral}
        </span>
        <div class="panel-titles">
          <p class="small-label">{label}</p>
          <h2 class="panel-heading">{heading}</h2>
        </div>
        {action}
      </header>
      {children}
    </section>
  );
}
