// Turning the edited clip into a file: the kinds of export, their file names and
// encodings, and the texts of their results.
import { serviceMessage } from '../../cloud/service';
import { uploadClip } from '../../cloud/upload';
import { encodeMp3, errorText, invoke, saveExport } from '../../shared/bridge';
import { displayName, formatSize } from '../../shared/format';
import type { Clip } from '../../shared/types';
import { channelsOf, render } from './audio';
import { autoPick } from './autoPick';
import type { Tracks } from './dsp';
import { encodeWav, interleave16 } from './encode';
import type { EditSettings } from './settings';

export type ExportFormat = 'mp3' | 'wav';
export type ExportKind = 'board' | 'copy' | 'save' | 'upload';

export interface ExportResult {
  kind: ExportKind;
  path?: string;
  url?: string;
  size?: number;
  error?: string;
}

/** The title being typed, else the clip's display name, without surrounding spaces. */
export function baseName(title: string, clip: Pick<Clip, 'title' | 'created_at'>): string {
  const typed = title.trim();
  return typed !== '' ? typed : displayName(clip).trim();
}

export function exportFileName(kind: ExportKind, base: string, format: ExportFormat): string {
  return kind === 'board' ? `${base} (soundboard).mp3` : `${base}.${format}`;
}

/** The settings a soundboard export renders: the auto-pick, always normalised. */
export function boardSettings(tracks: Tracks, settings: EditSettings): EditSettings {
  return autoPick(tracks, { ...settings, normalize: true });
}

/** The line shown after a successful export. */
export function resultText(result: ExportResult): string {
  const size = result.size !== undefined ? ` · ${formatSize(result.size)}` : '';
  switch (result.kind) {
    case 'board':
      return `Soundboard file ready and copied${size}. In Discord: Server Settings → Soundboard → Upload, or paste it.`;
    case 'copy':
      return `Copied${size}. Press Ctrl+V in Discord to send it.`;
    case 'save':
      return `Saved${size}.`;
    case 'upload':
      return `Uploaded${size}. Link copied to your clipboard.`;
  }
}

async function encode(channels: Float32Array[], format: ExportFormat, bitRate: 128 | 192): Promise<Uint8Array<ArrayBuffer>> {
  if (format === 'wav') return encodeWav(channels);
  return new Uint8Array(await encodeMp3(interleave16(channels), bitRate));
}

/**
 * Renders, encodes, saves into the clip's exports folder and, for the board and
 * copy kinds, puts the file on the clipboard. Failures become the result's error.
 */
export async function runExport(
  kind: 'board' | 'copy' | 'save',
  clip: Pick<Clip, 'id'>,
  tracks: Tracks,
  settings: EditSettings,
  format: ExportFormat,
  base: string,
): Promise<ExportResult> {
  try {
    const rendered = await render(tracks, settings);
    const bytes = await encode(channelsOf(rendered), kind === 'board' ? 'mp3' : format, kind === 'board' ? 128 : 192);
    const path = await saveExport(clip.id, exportFileName(kind, base, kind === 'board' ? 'mp3' : format), bytes);
    if (kind !== 'save') await invoke('copy_file', { path });
    return { kind, path, size: bytes.length };
  } catch (error) {
    return { kind, error: errorText(error) };
  }
}

/**
 * Renders, encodes an MP3 at 192 kbit/s and uploads it with the base name as its
 * title. Every failure, also of rendering or encoding, reads as the Service's message.
 */
export async function runUpload(
  clip: Pick<Clip, 'id'>,
  tracks: Tracks,
  settings: EditSettings,
  base: string,
): Promise<ExportResult> {
  try {
    const rendered = await render(tracks, settings);
    const channels = channelsOf(rendered);
    const bytes = await encode(channels, 'mp3', 192);
    const url = await uploadClip(clip.id, bytes, base, (rendered.length / rendered.sampleRate) * 1000, channels);
    return { kind: 'upload', url, size: bytes.length };
  } catch (error) {
    return { kind: 'upload', error: serviceMessage(error) };
  }
}
