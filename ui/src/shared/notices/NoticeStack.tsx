import { Check, X } from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';
import { notices as pageNotices, type Notice, type NoticeStore } from './notices';
import './NoticeStack.css';

export function NoticeStack({ store = pageNotices }: { store?: NoticeStore }) {
  const [list, setList] = useState<readonly Notice[]>(store.current);
  useEffect(() => store.subscribe(setList), [store]);
  return (
    <div class="notice-stack" aria-live="polite">
      {list.map((notice) => (
        <div
          key={notice.id}
          class={`notice notice-${notice.tone}${notice.leaving ? ' leaving' : ''}`}
          data-notice-id={notice.id}
        >
          <span class="notice-icon" aria-hidden="true">
            {notice.tone === 'bad' ? <X size={14} strokeWidth={3} /> : <Check size={14} strokeWidth={3} />}
          </span>
          <span class="notice-text">
            {notice.text}
            {notice.bold !== undefined && (
              <>
                {' '}
                <strong>{notice.bold}</strong>
              </>
            )}
          </span>
          {notice.action && (
            <button type="button" class="notice-action" onClick={notice.action.run}>
              {notice.action.label}
            </button>
          )}
          <span class="notice-timer" aria-hidden="true" />
        </div>
      ))}
    </div>
  );
}
