// Key strings: modifiers in the order Control, Alt, Shift, Super, then the
// key's code as the browser reports it, joined by "+" ("Control+Shift+KeyA").
import bindableKeys from './bindableKeys.json';
import { words } from './platform';

export interface KeyPress {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

// The keys the shortcut service can bind (its key table; a desktop test proves they agree).
const BINDABLE = new Set<string>(bindableKeys);
const MODIFIER_CODE = /^(Control|Shift|Alt|Meta|OS)(Left|Right)?$/;
const FUNCTION_KEY = /^F([1-9]|1[0-9]|2[0-4])$/;
const LONE_PREFIXES = ['Numpad', 'Media', 'Audio'];
const LONE_CODES = new Set(['Pause', 'ScrollLock', 'Insert', 'PrintScreen']);

/** Keys that may be bound without a modifier, as nothing else uses them. */
function worksAlone(code: string): boolean {
  return FUNCTION_KEY.test(code) || LONE_CODES.has(code) || LONE_PREFIXES.some((prefix) => code.startsWith(prefix));
}

/** The key string a key press stands for, or null when it cannot be bound. */
export function keyStringFromPress(press: KeyPress): string | null {
  const { code } = press;
  if (code === '' || code === 'Unidentified' || MODIFIER_CODE.test(code)) return null;
  if (!BINDABLE.has(code)) return null;
  const modifiers: string[] = [];
  if (press.ctrlKey) modifiers.push('Control');
  if (press.altKey) modifiers.push('Alt');
  if (press.shiftKey) modifiers.push('Shift');
  if (press.metaKey) modifiers.push('Super');
  if (modifiers.length === 0 && !worksAlone(code)) return null;
  return [...modifiers, code].join('+');
}

/** The labels of the key caps that draw a key string ("Control+Digit5" → Ctrl, 5). */
export function keyCapLabels(keys: string): string[] {
  if (keys === '') return [];
  return keys.split('+').map((part) => {
    if (part === 'Control') return 'Ctrl';
    if (part === 'Super') return words.superKey;
    if (part.startsWith('Key') && part.length > 3) return part.slice(3);
    if (part.startsWith('Digit') && part.length > 5) return part.slice(5);
    if (part.startsWith('Numpad')) return `Num ${part.slice(6)}`;
    return part;
  });
}
