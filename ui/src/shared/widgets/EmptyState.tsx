import type { ComponentChildren } from 'preact';
import './EmptyState.css';

/** A dashed box with bouncing bars, a title and a line of text. */
export function EmptyState({ title, children }: { title: string; children: ComponentChildren }) {
  return (
    <div class="empty-state">
      <div class="empty-art" aria-hidden="true">
        {Array.from({ length: 9 }, (_, n) => (
          <span key={n} style={{ animationDelay: `${n * 90}ms` }} />
        ))}
      </div>
      <h3 class="empty-title">{title}</h3>
      <p class="empty-text">{children}</p>
    </div>
  );
}
