import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { playChime } from './chime';

// The context is closed 800 ms after the chime starts.
const CHIME_CLOSE_MS = 800;

class FakeParam {
  value = 0;
  events: [string, number, number][] = [];
  setValueAtTime(value: number, time: number) {
    this.events.push(['set', value, time]);
  }
  linearRampToValueAtTime(value: number, time: number) {
    this.events.push(['linear', value, time]);
  }
  exponentialRampToValueAtTime(value: number, time: number) {
    this.events.push(['exponential', value, time]);
  }
}

function fakeContext() {
  const oscillators: { type: string; frequency: FakeParam; start: number; stop: number; to: unknown }[] = [];
  const gains: { gain: FakeParam; to: unknown }[] = [];
  const context = {
    currentTime: 2,
    destination: { name: 'speakers' },
    closed: false,
    createOscillator() {
      const node = {
        type: '',
        frequency: new FakeParam(),
        start: -1,
        stop: -1,
        to: null as unknown,
        connect(target: unknown) {
          node.to = target;
        },
      };
      const wrapper = {
        get type() {
          return node.type;
        },
        set type(value: string) {
          node.type = value;
        },
        frequency: node.frequency,
        connect: node.connect,
        start: (time: number) => void (node.start = time),
        stop: (time: number) => void (node.stop = time),
      };
      oscillators.push(node);
      return wrapper;
    },
    createGain() {
      const node = { gain: new FakeParam(), to: null as unknown, connect: (target: unknown) => void (node.to = target) };
      gains.push(node);
      return node;
    },
    close: vi.fn(async () => {
      context.closed = true;
    }),
  };
  return { context, oscillators, gains };
}

describe('chime', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('plays 660 Hz then 990 Hz sines 90 ms apart, each through its own envelope', () => {
    const { context, oscillators, gains } = fakeContext();
    playChime(() => context as never);
    const starts = [2, 2.09];
    expect(oscillators.map((o) => [o.type, o.frequency.value, o.start, o.stop])).toEqual([
      ['sine', 660, starts[0], starts[0] + 0.4],
      ['sine', 990, starts[1], starts[1] + 0.4],
    ]);
    gains.forEach((gain, n) => {
      const t = starts[n];
      expect(gain.gain.events).toEqual([
        ['set', 0, t],
        ['linear', 0.12, t + 0.015],
        ['exponential', 0.0001, t + 0.35],
      ]);
      expect(gain.to).toBe(context.destination);
      expect(oscillators[n].to).toBe(gain);
    });
  });

  it('closes its audio context 800 ms after starting', () => {
    const { context } = fakeContext();
    playChime(() => context as never);
    vi.advanceTimersByTime(CHIME_CLOSE_MS - 1);
    expect(context.close).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(context.close).toHaveBeenCalledTimes(1);
  });

  it('stays silent when no audio context can be made', () => {
    expect(() =>
      playChime(() => {
        throw new Error('no audio');
      }),
    ).not.toThrow();
  });
});
