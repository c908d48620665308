import { describe, expect, it } from 'vitest';
import { playheadInRender, previewKey, renderOffset } from './renderedPreview';
import { type EditSettings, initialSettings } from './settings';

const selection = (patch: Partial<EditSettings>): EditSettings => ({ ...initialSettings(10), start: 2, end: 6, ...patch });

describe('a preview played from its render', () => {
  // The render holds the selection from its start (or, reversed, from its end) at the
  // chosen speed: a playhead and a time into the render must name the same sound.
  it.each([
    { name: 'forwards at speed 1', patch: {}, playhead: 3, offset: 1 },
    { name: 'forwards at double speed', patch: { speed: 2 }, playhead: 5, offset: 1.5 },
    { name: 'reversed at speed 1', patch: { reverse: true }, playhead: 5, offset: 1 },
    { name: 'reversed at half speed', patch: { reverse: true, speed: 0.5 }, playhead: 3, offset: 6 },
  ])('maps the playhead and the render time both ways: $name', ({ patch, playhead, offset }) => {
    const settings = selection(patch);
    expect(renderOffset(settings, playhead)).toBeCloseTo(offset, 9);
    expect(playheadInRender(settings, offset)).toEqual({ playhead: expect.closeTo(playhead, 9), ended: false });
  });

  it('ends at the selection edge, not at the end of an effect tail', () => {
    expect(playheadInRender(selection({ echo: 0.8 }), 4).ended).toBe(true);
    expect(playheadInRender(selection({ echo: 0.8 }), 3.99).ended).toBe(false);
  });

  it('renders again for any change of the sound, but not for normalising, which the preview never does', () => {
    const base = selection({});
    expect(previewKey({ ...base, normalize: !base.normalize })).toBe(previewKey(base));
    expect(previewKey({ ...base, bass: base.bass + 1 })).not.toBe(previewKey(base));
    expect(previewKey({ ...base, start: 2.5 })).not.toBe(previewKey(base));
  });
});
