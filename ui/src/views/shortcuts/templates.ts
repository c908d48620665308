import type { Hotkey, HotkeyAction } from '../../shared/types';

export interface HotkeyTemplate {
  label: string;
  action: HotkeyAction;
  seconds: number;
}

/** What a shortcut can do, in the order of the choice list. */
export const TEMPLATES: readonly HotkeyTemplate[] = [
  { label: 'Clip the whole buffer', action: 'clip', seconds: 0 },
  { label: 'Clip the last 5 seconds', action: 'clip', seconds: 5 },
  { label: 'Clip the last 10 seconds', action: 'clip', seconds: 10 },
  { label: 'Clip the last 20 seconds', action: 'clip', seconds: 20 },
  { label: 'Clip the last 60 seconds', action: 'clip', seconds: 60 },
  { label: 'Pause or resume capture', action: 'toggle', seconds: 0 },
  { label: 'Name the last clip', action: 'name', seconds: 0 },
];

/**
 * The template a hotkey row shows: same action and, for clips, same seconds.
 * A row that matches none shows the first template but keeps its own values.
 */
export function templateIndex(hotkey: Pick<Hotkey, 'action' | 'seconds'>): number {
  const index = TEMPLATES.findIndex(
    (template) => template.action === hotkey.action && (template.action !== 'clip' || template.seconds === hotkey.seconds),
  );
  return index === -1 ? 0 : index;
}

/** The row a new shortcut starts as: unbound, clipping the last 5 seconds. */
export const NEW_HOTKEY: Hotkey = { keys: '', action: 'clip', seconds: 5 };

/** Whether another row is bound to exactly the same keys. */
export function isDuplicate(hotkeys: readonly Hotkey[], index: number): boolean {
  const keys = hotkeys[index].keys;
  return keys !== '' && hotkeys.some((other, at) => at !== index && other.keys === keys);
}
