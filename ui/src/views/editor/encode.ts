// Exported files: 16-bit samples, the 44-byte WAV layout and the PCM body the
// native MP3 encoder takes.

/** A float sample as a signed 16-bit integer: clamped, −1 → −32768, 1 → 32767, halves up. */
export function to16Bit(sample: number): number {
  const clamped = Math.max(-1, Math.min(1, sample));
  return Math.floor((clamped < 0 ? clamped * 32768 : clamped * 32767) + 0.5);
}

/** Channels 0 and 1 of a rendered buffer; a one-channel buffer gives its channel twice. */
export function stereoPair(channels: Float32Array[]): [Float32Array, Float32Array] {
  return [channels[0], channels[Math.min(1, channels.length - 1)]];
}

/** Interleaved little-endian 16-bit frames, channel 0 then channel 1. */
export function interleave16(channels: Float32Array[]): Uint8Array<ArrayBuffer> {
  const [left, right] = stereoPair(channels);
  const frames = left.length;
  const bytes = new Uint8Array(frames * 4);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < frames; i++) {
    view.setInt16(i * 4, to16Bit(left[i]), true);
    view.setInt16(i * 4 + 2, to16Bit(right[i]), true);
  }
  return bytes;
}

export const WAV_HEADER_BYTES = 44;

/** A 16-bit stereo 48 kHz WAV file: the 44-byte header and the samples, nothing else. */
export function encodeWav(channels: Float32Array[], rate = 48000): Uint8Array<ArrayBuffer> {
  const pcm = interleave16(channels);
  const out = new Uint8Array(WAV_HEADER_BYTES + pcm.length);
  const view = new DataView(out.buffer);
  const text = (offset: number, value: string) => {
    for (let i = 0; i < value.length; i++) out[offset + i] = value.charCodeAt(i);
  };
  text(0, 'RIFF');
  view.setUint32(4, 36 + pcm.length, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 2, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 2 * 2, true);
  view.setUint16(32, 4, true);
  view.setUint16(34, 16, true);
  text(36, 'data');
  view.setUint32(40, pcm.length, true);
  out.set(pcm, WAV_HEADER_BYTES);
  return out;
}
