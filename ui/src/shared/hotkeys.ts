import type { Hotkey } from './types';

/**
 * The shortcut that saves the whole buffer: the first set "clip" hotkey
 * without a number of seconds. Views show its keys as the way to clip.
 */
export function clipHotkey(hotkeys: readonly Hotkey[]): Hotkey | null {
  return hotkeys.find((hotkey) => hotkey.action === 'clip' && !hotkey.seconds && hotkey.keys !== '') ?? null;
}
