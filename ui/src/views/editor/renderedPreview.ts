// A preview played from its render. The web view's Web Audio output pushes 375 small
// buffers a second through a clock of its own, which costs several times what a media
// element costs to play the same sound. So a preview plays the offline render of its
// settings (the one an export writes) as a WAV in a media element whenever that render
// is ready in time, and falls back to Web Audio, at once, while it is not.
import { channelsOf, type LoadedTracks, render } from './audio';
import { encodeWav } from './encode';
import { dryMixOffset, playheadAfter, type PlayheadStep } from './preview';
import type { EditSettings } from './settings';

/** A start waits this long for its render; a slower one starts on Web Audio instead. */
export const RENDER_WAIT_MS = 250;

/** A finished render of some settings, as a media address. */
export interface RenderedPreview {
  key: string;
  url: string;
}

/**
 * A preview sounds as Web Audio plays it, which never normalises (that is for what is
 * written), so that a preview sounds the same from either.
 */
function asPreviewed(settings: EditSettings): EditSettings {
  return { ...settings, normalize: false };
}

/** What a preview's render depends on besides the tracks. */
export function previewKey(settings: EditSettings): string {
  return JSON.stringify(asPreviewed(settings));
}

/** Renders `settings` as the preview plays them and makes the result playable by a media element. */
export async function renderPreview(tracks: LoadedTracks, settings: EditSettings): Promise<RenderedPreview> {
  const rendered = await render(tracks, asPreviewed(settings));
  const wav = encodeWav(channelsOf(rendered));
  return { key: previewKey(settings), url: URL.createObjectURL(new Blob([wav], { type: 'audio/wav' })) };
}

/** Seconds into the render at which the clip's time `playhead` is heard. */
export function renderOffset(settings: EditSettings, playhead: number): number {
  return dryMixOffset(settings, playhead) / settings.speed;
}

/** The playhead when the render has played `seconds`; `ended` at the selection's edge. */
export function playheadInRender(settings: EditSettings, seconds: number): PlayheadStep {
  return playheadAfter(settings, settings.reverse ? settings.end : settings.start, seconds);
}
