import { useCallback, useRef } from 'preact/hooks';
import { invoke } from '../shared/bridge';
import type { Settings, StateSnapshot } from '../shared/types';

/**
 * Saves whole Settings records. Each save starts from the newest record
 * known: the live state's, or the one just sent when its `changed` has not
 * come back yet, so two quick changes never undo each other.
 */
export function useSettingsSaver(live: StateSnapshot): {
  latest: () => Settings;
  save: (change: Partial<Settings>) => Promise<void>;
} {
  const base = useRef(live.settings);
  const seen = useRef(live.settings);
  if (seen.current !== live.settings) {
    seen.current = live.settings;
    base.current = live.settings;
  }
  // Both read only the records above, so they stay the same functions from render to render.
  const save = useCallback(async (change: Partial<Settings>) => {
    const settings: Settings = { ...base.current, ...change };
    base.current = settings;
    try {
      await invoke('save_settings', { settings });
    } catch {
      // Refused: the views keep showing the live state, and the next save starts from it.
      base.current = seen.current;
    }
  }, []);
  const latest = useCallback(() => base.current, []);
  return { latest, save };
}
