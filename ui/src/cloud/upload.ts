// Uploading an edited clip: the MP3 goes to the Service, the link onto the clip and
// the clipboard.
import { invoke } from '../shared/bridge';
import { reducePeaks } from '../shared/peaks';
import { serviceRequest } from './service';

export const UPLOAD_PEAKS = 120;

/** The four headers of an upload. */
export function uploadHeaders(title: string, durationMs: number, channels: ArrayLike<number>[]): Record<string, string> {
  return {
    'Content-Type': 'audio/mpeg',
    'X-Title': encodeURIComponent(title),
    'X-Duration-Ms': String(Math.round(durationMs)),
    'X-Peaks': reducePeaks(channels, UPLOAD_PEAKS).join(','),
  };
}

/**
 * Sends the MP3, stores the returned link on the clip (so it shows as shared) and
 * puts it on the clipboard (a clipboard failure is ignored). Resolves to the link.
 */
export async function uploadClip(
  clipId: string,
  mp3: Uint8Array<ArrayBuffer>,
  title: string,
  durationMs: number,
  channels: ArrayLike<number>[],
): Promise<string> {
  const reply = await serviceRequest<{ url?: unknown }>('/api/uploads', {
    method: 'POST',
    body: mp3,
    headers: uploadHeaders(title, durationMs, channels),
  });
  if (typeof reply.url !== 'string') throw new Error('the Service sent no link');
  const url = reply.url;
  await invoke('update_clip', { id: clipId, patch: { url } });
  // Through the core: by the time the link arrives, the web view no longer counts the
  // press of the button as the user's, and would refuse to write the clipboard.
  await invoke('copy_text', { text: url }).catch(() => {});
  return url;
}
