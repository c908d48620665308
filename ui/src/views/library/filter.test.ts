import { describe, expect, it } from 'vitest';
import { makeClip } from '../../test/fixtures';
import { filterClips, type LibraryFilter } from './filter';

const raid = makeClip({ title: 'Raid wipe', app: 'Discord', starred: true });
const song = makeClip({ title: 'Karaoke', app: 'TeamSpeak 3', url: 'https://share.example/x' });
const plain = makeClip({ title: '', app: 'Desktop audio', url: '' });
const clips = [raid, song, plain];

describe('library filter', () => {
  it.each<[LibraryFilter, string, string[]]>([
    ['all', '', [raid.id, song.id, plain.id]],
    ['starred', '', [raid.id]],
    ['shared', '', [song.id]],
    ['all', 'discord', [raid.id]],
    ['all', 'DISCORD', [raid.id]],
    ['all', 'kara', [song.id]],
    ['all', 'clip ', [plain.id]],
    ['starred', 'karaoke', []],
    ['all', 'nothing like this', []],
  ])('filter %s with search %j shows the right clips in list order', (filter, search, expected) => {
    expect(filterClips(clips, filter, search).map((clip) => clip.id)).toEqual(expected);
  });

  it('does not count an absent link as shared', () => {
    const withoutUrl = makeClip();
    delete withoutUrl.url;
    expect(filterClips([withoutUrl], 'shared', '')).toEqual([]);
  });
});
