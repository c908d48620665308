// The user's uploads on the Service: the list, deleting one, and how a row describes it.
import { ServiceError, serviceRequest } from '../../cloud/service';
import { invoke } from '../../shared/bridge';
import { formatDuration, formatSize, relativeAge, shortDate } from '../../shared/format';

export interface UploadRecord {
  id: string;
  title: string;
  url: string;
  bytes: number;
  plays: number;
  duration_ms: number;
  created_at: number;
  /** When the link stops working; null or absent for a permanent link. */
  expires_at?: number | null;
  peaks?: number[];
}

export async function listUploads(): Promise<UploadRecord[]> {
  const reply = await serviceRequest<{ items?: UploadRecord[] }>('/api/uploads');
  return Array.isArray(reply.items) ? reply.items : [];
}

/**
 * Deletes an upload on the Service. Once it is gone (deleted now, or already unknown to
 * the Service) its link is dead: the clips that hold it stop offering it. Any other
 * failure rejects and the clips keep their link.
 */
export async function deleteUpload(upload: Pick<UploadRecord, 'id' | 'url'>): Promise<void> {
  try {
    await serviceRequest(`/api/uploads/${encodeURIComponent(upload.id)}`, { method: 'DELETE' });
  } catch (failure) {
    if (!(failure instanceof ServiceError && failure.status === 404)) throw failure;
  }
  // The upload is gone whatever the core answers; the next list shows what it kept.
  await invoke('forget_link', { url: upload.url }).catch(() => {});
}

/** "0:04 · 3 plays · 75 KB · 5 min ago · permanent" (or "· link ends 5 Dec"). */
export function uploadMeta(upload: UploadRecord, now: number): string {
  const parts = [
    formatDuration(upload.duration_ms / 1000),
    `${upload.plays} plays`,
    formatSize(upload.bytes),
    relativeAge(upload.created_at, now),
  ];
  const ends = upload.expires_at;
  parts.push(typeof ends === 'number' && ends > 0 ? `link ends ${shortDate(ends)}` : 'permanent');
  return parts.join(' · ');
}

/** The figure at the head of the view: the listed uploads' bytes, or the account's usage before the list arrives. */
export function sharedTotal(uploads: UploadRecord[] | null, storageBytes: number): string {
  return formatSize(uploads ? uploads.reduce((sum, upload) => sum + upload.bytes, 0) : storageBytes);
}
