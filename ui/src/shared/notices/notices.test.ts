import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NOTICE_GONE_MS, NOTICE_LEAVES_MS, NoticeStore, withNotice, type Notice } from './notices';

const notice = (id: number): Notice => ({ id, text: `n${id}`, tone: 'ok', leaving: false });

describe('notice list', () => {
  it.each([
    [0, [1]],
    [3, [1, 2, 3, 4]],
    [4, [2, 3, 4, 5]],
    [6, [4, 5, 6, 7]],
  ])('with %i notices shown, a new one leaves the newest four', (shown, expectedIds) => {
    const list = Array.from({ length: shown }, (_, index) => notice(index + 1));
    expect(withNotice(list, notice(shown + 1)).map((n) => n.id)).toEqual(expectedIds);
  });
});

describe('notice stack', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function shownStore() {
    const store = new NoticeStore();
    const seen: (readonly Notice[])[] = [];
    store.subscribe((list) => seen.push(list));
    return { store, seen };
  }

  it('numbers notices from 1 and gives them the tone ok unless told', () => {
    const { store } = shownStore();
    store.push({ text: 'Clipped', bold: 'Clip 5 Dec, 14:03' });
    store.push({ text: 'Capture is paused', tone: 'bad' });
    expect(store.current.map((n) => [n.id, n.tone])).toEqual([
      [1, 'ok'],
      [2, 'bad'],
    ]);
  });

  it('keeps at most four of five quick notices, the newest', () => {
    const { store } = shownStore();
    for (let n = 1; n <= 5; n++) {
      store.push({ text: `Clip ${n}` });
      vi.advanceTimersByTime(800);
    }
    expect(store.current.map((n) => n.text)).toEqual(['Clip 2', 'Clip 3', 'Clip 4', 'Clip 5']);
  });

  it('marks a notice leaving after 3800 ms and removes it after 4200 ms', () => {
    const { store } = shownStore();
    store.push({ text: 'Named', bold: 'raid' });
    vi.advanceTimersByTime(NOTICE_LEAVES_MS - 1);
    expect(store.current[0].leaving).toBe(false);
    vi.advanceTimersByTime(1);
    expect(store.current[0].leaving).toBe(true);
    vi.advanceTimersByTime(NOTICE_GONE_MS - NOTICE_LEAVES_MS - 1);
    expect(store.current).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(store.current).toHaveLength(0);
  });

  it('drops notices while no stack is shown', () => {
    const store = new NoticeStore();
    store.push({ text: 'Clipped' });
    expect(store.current).toEqual([]);
    const stop = store.subscribe(() => {});
    store.push({ text: 'Clipped' });
    stop();
    store.push({ text: 'Clipped again' });
    expect(store.current.map((n) => n.text)).toEqual(['Clipped']);
  });
});
