import { describe, expect, it } from 'vitest';
import { encodeWav, pcm16, WAV_HEADER_BYTES } from './wav';

const ascii = (bytes: Uint8Array, at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));

describe('encodeWav', () => {
  it.each([
    [0, 48_000],
    [1, 48_000],
    [7, 22_050],
    [24_960, 48_000],
  ])('writes the header of %i mono 16-bit samples at %i Hz', (count, rate) => {
    const bytes = encodeWav(new Float64Array(count), rate);
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    expect(bytes.length).toBe(WAV_HEADER_BYTES + count * 2);
    expect([ascii(bytes, 0), ascii(bytes, 8), ascii(bytes, 12), ascii(bytes, 36)]).toEqual(['RIFF', 'WAVE', 'fmt ', 'data']);
    expect({
      riffBytes: view.getUint32(4, true),
      formatBytes: view.getUint32(16, true),
      format: view.getUint16(20, true),
      channels: view.getUint16(22, true),
      rate: view.getUint32(24, true),
      bytesPerSecond: view.getUint32(28, true),
      blockAlign: view.getUint16(32, true),
      bits: view.getUint16(34, true),
      dataBytes: view.getUint32(40, true),
    }).toEqual({
      // The RIFF size counts everything after its own field.
      riffBytes: bytes.length - 8,
      formatBytes: 16,
      format: 1,
      channels: 1,
      rate,
      bytesPerSecond: rate * 2,
      blockAlign: 2,
      bits: 16,
      dataBytes: count * 2,
    });
  });

  it('writes the samples after the header as little-endian signed integers, in order', () => {
    const bytes = encodeWav([0, 1, -1, 0.5, -0.25], 8_000);
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const written = Array.from({ length: 5 }, (_, i) => view.getInt16(WAV_HEADER_BYTES + 2 * i, true));
    expect(written).toEqual([0, 32767, -32767, 16384, -8192]);
    expect(Array.from(bytes.subarray(WAV_HEADER_BYTES + 2, WAV_HEADER_BYTES + 4))).toEqual([0xff, 0x7f]);
  });

  it.each([0, -1, 44_100.5, Number.NaN])('refuses a sample rate of %s', (rate) => {
    expect(() => encodeWav([0], rate)).toThrow(RangeError);
  });
});

describe('pcm16', () => {
  it.each([
    [0, 0],
    [1e-6, 0],
    [-1e-6, -0],
    [1 / 32767, 1],
    [1, 32767],
    [-1, -32767],
    // Clipped, never wrapped around.
    [1.5, 32767],
    [-7, -32767],
    [Number.POSITIVE_INFINITY, 32767],
    [Number.NaN, 0],
  ])('turns %s into %s', (sample, expected) => {
    expect(pcm16(sample)).toBe(expected);
  });
});
