import { describe, expect, it } from 'vitest';
import { baseName, exportFileName, resultText } from './exports';

const created_at = new Date(2026, 11, 5, 14, 3).getTime();

describe('export names', () => {
  it.each<[string, string, string]>([
    ['the typed title', 'Raid win', 'Raid win'],
    ['without surrounding spaces', '  Raid win \t', 'Raid win'],
    ['the display name when the field is empty', '', 'Clip 5 Dec, 14:03'],
    ['the display name when the field holds only spaces', '   ', 'Clip 5 Dec, 14:03'],
  ])('base name is %s', (_name, typed, base) => {
    expect(baseName(typed, { title: '', created_at })).toBe(base);
  });

  it.each<['board' | 'copy' | 'save', 'mp3' | 'wav', string]>([
    ['board', 'wav', 'Raid (soundboard).mp3'],
    ['copy', 'mp3', 'Raid.mp3'],
    ['save', 'wav', 'Raid.wav'],
  ])('%s as %s is named %s', (kind, format, name) => {
    expect(exportFileName(kind, 'Raid', format)).toBe(name);
  });
});

describe('result lines', () => {
  it.each<[Parameters<typeof resultText>[0], string]>([
    [{ kind: 'board', size: 82_000 }, 'Soundboard file ready and copied · 80 KB. In Discord: Server Settings → Soundboard → Upload, or paste it.'],
    [{ kind: 'copy', size: 1_572_864 }, 'Copied · 1.5 MB. Press Ctrl+V in Discord to send it.'],
    [{ kind: 'save', size: 1023 }, 'Saved · 1023 B.'],
    [{ kind: 'save' }, 'Saved.'],
    [{ kind: 'upload', size: 2048 }, 'Uploaded · 2 KB. Link copied to your clipboard.'],
  ])('%o', (result, text) => {
    expect(resultText(result)).toBe(text);
  });
});
