import { render } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { MiniWave } from './MiniWave';

describe('mini waveform', () => {
  it('redraws only when the peaks change, not when the same peaks arrive again', () => {
    const draws = vi.spyOn(HTMLCanvasElement.prototype, 'getContext');
    // The canvas draws only with a size: give its parent one.
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(160);
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(54);
    const { rerender } = render(<MiniWave voice={[10, 50, 90]} mic={[5]} height={54} />);
    expect(draws).toHaveBeenCalledTimes(1);
    rerender(<MiniWave voice={[10, 50, 90]} mic={[5]} height={54} />);
    expect(draws).toHaveBeenCalledTimes(1);
    rerender(<MiniWave voice={[10, 50, 91]} mic={[5]} height={54} />);
    expect(draws).toHaveBeenCalledTimes(2);
    rerender(<MiniWave voice={[10, 50, 91]} mic={[]} height={54} />);
    expect(draws).toHaveBeenCalledTimes(3);
  });
});
