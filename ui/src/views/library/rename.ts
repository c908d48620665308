import { invoke } from '../../shared/bridge';
import { normaliseName } from '../../shared/names';
import type { Clip } from '../../shared/types';

/**
 * Renames a clip with what the user typed, normalised. Nothing is sent when
 * the name would not change. Resolves to the normalised name; rejects with
 * the core's error.
 */
export async function renameClip(clip: Pick<Clip, 'id' | 'title'>, typed: string): Promise<string> {
  const name = normaliseName(typed);
  if (name !== clip.title) await invoke('update_clip', { id: clip.id, patch: { title: name } });
  return name;
}
