import { describe, expect, it } from 'vitest';
import { keyCapLabels, keyStringFromPress, type KeyPress } from './keys';

const press = (code: string, held: Partial<Omit<KeyPress, 'code'>> = {}): KeyPress => ({
  code,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...held,
});

describe('key string from a key press', () => {
  it.each([
    [press('KeyA'), null],
    [press('KeyA', { shiftKey: true }), 'Shift+KeyA'],
    [press('KeyA', { ctrlKey: true, shiftKey: true }), 'Control+Shift+KeyA'],
    [press('KeyA', { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }), 'Control+Alt+Shift+Super+KeyA'],
    [press('Digit1', { altKey: true }), 'Alt+Digit1'],
    [press('F9', { ctrlKey: true }), 'Control+F9'],
    [press('F8'), 'F8'],
    [press('F1'), 'F1'],
    [press('F24'), 'F24'],
    [press('Numpad1'), 'Numpad1'],
    [press('NumpadAdd'), 'NumpadAdd'],
    [press('MediaPlayPause'), 'MediaPlayPause'],
    [press('AudioVolumeMute'), 'AudioVolumeMute'],
    [press('Pause'), 'Pause'],
    [press('ScrollLock'), 'ScrollLock'],
    [press('Insert'), 'Insert'],
    [press('PrintScreen'), 'PrintScreen'],
    [press('Digit1'), null],
    [press('Space'), null],
    [press('Enter'), null],
  ])('%o gives %s', (keyPress, expected) => {
    expect(keyStringFromPress(keyPress)).toBe(expected);
  });

  it.each(['ControlLeft', 'ControlRight', 'ShiftLeft', 'ShiftRight', 'AltLeft', 'AltRight', 'MetaLeft', 'MetaRight', 'OSLeft', 'OSRight', 'Control', 'Shift', 'Alt', 'Meta', 'OS'])(
    'gives nothing for the modifier %s pressed alone',
    (code) => {
      expect(keyStringFromPress(press(code, { ctrlKey: true, shiftKey: true }))).toBeNull();
    },
  );

  it.each(['NumpadComma', 'NumpadParenLeft', 'NumpadClear', 'MediaSelect', 'IntlRo', 'IntlYen', 'Lang1', 'Lang2', 'BrowserBack', 'LaunchMail', 'Fn'])(
    'gives nothing for %s, a key the shortcut service cannot bind, even with modifiers',
    (code) => {
      expect(keyStringFromPress(press(code))).toBeNull();
      expect(keyStringFromPress(press(code, { ctrlKey: true, altKey: true }))).toBeNull();
    },
  );

  it.each(['', 'Unidentified'])('gives nothing for the code %j', (code) => {
    expect(keyStringFromPress(press(code, { ctrlKey: true }))).toBeNull();
  });
});

describe('key caps', () => {
  it.each([
    ['Control+Alt+Digit5', ['Ctrl', 'Alt', '5']],
    ['Control+Shift+F8', ['Ctrl', 'Shift', 'F8']],
    ['Super+KeyA', ['Super', 'A']],
    ['NumpadAdd', ['Num Add']],
    ['Numpad1', ['Num 1']],
    ['PrintScreen', ['PrintScreen']],
    ['', []],
  ])('%s shows %j', (keys, expected) => {
    expect(keyCapLabels(keys)).toEqual(expected);
  });
});
