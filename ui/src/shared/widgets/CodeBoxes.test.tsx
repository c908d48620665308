import { fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { CodeBoxes, sanitizeCode } from './CodeBoxes';

describe('code boxes', () => {
  it.each([
    ['123456', '123456'],
    ['12 34-56', '123456'],
    ['12 - 34 - 56', '123456'],
    ['abc', ''],
    ['1234567', '123456'],
  ])('keeps the digits of %j: %j', (typed, expected) => {
    expect(sanitizeCode(typed)).toBe(expected);
  });

  it('cleans a pasted code whole, even when longer than six characters', () => {
    const onChange = vi.fn();
    render(<CodeBoxes value="" onChange={onChange} />);
    const input = screen.getByRole('textbox', { name: 'Six-digit code' });
    expect(document.activeElement).toBe(input);
    fireEvent.paste(input, { clipboardData: { getData: () => '12 34 - 56' } });
    expect(onChange).toHaveBeenLastCalledWith('123456');
  });
});
