import { describe, expect, it } from 'vitest';
import { encodeWav, interleave16, to16Bit } from './encode';

describe('to 16-bit', () => {
  it.each([
    [1.0, 32767],
    [-1.0, -32768],
    [1.7, 32767],
    [-3, -32768],
    [0.5, 16384],
    [-0.5, -16384],
    [0, 0],
    [1 / 65534, 1],
    [-1 / 65536, 0],
  ])('%d → %d', (sample, value) => {
    expect(to16Bit(sample)).toBe(value);
  });
});

describe('WAV file', () => {
  it('is 192,044 bytes for one second and 345,644 for 1.8 s', () => {
    expect(encodeWav([new Float32Array(48000), new Float32Array(48000)]).length).toBe(192044);
    expect(encodeWav([new Float32Array(86400), new Float32Array(86400)]).length).toBe(345644);
  });

  it('has the 44-byte header and the frames channel 0 then 1', () => {
    const bytes = encodeWav([Float32Array.from([0.5, -1]), Float32Array.from([1, 0])]);
    const head = Array.from(bytes.slice(0, 44));
    expect(head).toEqual([
      0x52, 0x49, 0x46, 0x46, 44, 0, 0, 0, 0x57, 0x41, 0x56, 0x45,
      0x66, 0x6d, 0x74, 0x20, 16, 0, 0, 0, 1, 0, 2, 0,
      0x80, 0xbb, 0, 0, 0x00, 0xee, 0x02, 0, 4, 0, 16, 0,
      0x64, 0x61, 0x74, 0x61, 8, 0, 0, 0,
    ]);
    expect(Array.from(bytes.slice(44))).toEqual([0x00, 0x40, 0xff, 0x7f, 0x00, 0x80, 0x00, 0x00]);
  });

  it('writes a one-channel buffer on both channels', () => {
    expect(Array.from(interleave16([Float32Array.from([-0.5])]))).toEqual([0x00, 0xc0, 0x00, 0xc0]);
  });
});
