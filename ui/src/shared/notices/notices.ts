// The Notice stack: short messages at the bottom right that leave by themselves.

export type NoticeTone = 'ok' | 'bad' | 'info';

export interface NoticeAction {
  label: string;
  run: () => void;
}

export interface NoticeInput {
  /** Plain text; `bold` follows it after a space, in bold. */
  text: string;
  bold?: string;
  tone?: NoticeTone;
  action?: NoticeAction;
}

export interface Notice {
  id: number;
  text: string;
  bold?: string;
  tone: NoticeTone;
  action?: NoticeAction;
  leaving: boolean;
}

/** When a notice starts to slide out, and when it is gone. */
export const NOTICE_LEAVES_MS = 3800;
export const NOTICE_GONE_MS = 4200;
/** At most this many notices are on screen at once. */
export const NOTICE_LIMIT = 4;

/** Appends a notice, keeping only the newest ones already shown. */
export function withNotice(list: readonly Notice[], notice: Notice): Notice[] {
  return [...list.slice(-(NOTICE_LIMIT - 1)), notice];
}

type Listener = (notices: readonly Notice[]) => void;

/** The page's notice stack; pushes are dropped while no stack is on screen. */
export class NoticeStore {
  private notices: Notice[] = [];
  private nextId = 1;
  private listeners = new Set<Listener>();

  get current(): readonly Notice[] {
    return this.notices;
  }

  /** A shown stack subscribes; while none does, notices are dropped. */
  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  push(input: NoticeInput): void {
    if (this.listeners.size === 0) return;
    const id = this.nextId++;
    const notice: Notice = {
      id,
      text: input.text,
      bold: input.bold,
      tone: input.tone ?? 'ok',
      action: input.action,
      leaving: false,
    };
    this.update(withNotice(this.notices, notice));
    setTimeout(() => this.update(this.notices.map((n) => (n.id === id ? { ...n, leaving: true } : n))), NOTICE_LEAVES_MS);
    setTimeout(() => this.update(this.notices.filter((n) => n.id !== id)), NOTICE_GONE_MS);
  }

  /** Takes every notice off the stack at once. */
  clear(): void {
    this.update([]);
  }

  private update(next: Notice[]): void {
    this.notices = next;
    for (const listener of [...this.listeners]) listener(next);
  }
}

export const notices = new NoticeStore();

/** Pushes a notice onto the page's stack (tone `ok` unless given). */
export function notify(input: NoticeInput): void {
  notices.push(input);
}
