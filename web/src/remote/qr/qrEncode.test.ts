import { describe, expect, it } from 'vitest';
import {
  byteCapacity,
  dataCodewords,
  encodeData,
  encodeQr,
  formatBits,
  functionModules,
  gfMul,
  gfPow,
  interleave,
  maskApplies,
  MAX_VERSION,
  linePenalty,
  penalty,
  QrTooLongError,
  rsRemainder,
  totalCodewords,
  versionBits,
} from './qrEncode';

const hamming = (a: number, b: number): number => {
  let x = a ^ b;
  let n = 0;
  for (; x; x &= x - 1) n++;
  return n;
};

/** Evaluates a codeword polynomial (highest power first) at x. */
const evaluate = (poly: ArrayLike<number>, x: number): number => {
  let y = 0;
  for (let i = 0; i < poly.length; i++) y = gfMul(y, x) ^ poly[i];
  return y;
};

describe('Reed–Solomon', () => {
  it.each([
    {
      name: 'the numeric 01234567 example at 1-M',
      data: [0x10, 0x20, 0x0c, 0x56, 0x61, 0x80, 0xec, 0x11, 0xec, 0x11, 0xec, 0x11, 0xec, 0x11, 0xec, 0x11],
      ec: [0xa5, 0x24, 0xd4, 0xc1, 0xed, 0x36, 0xc7, 0x87, 0x2c, 0x55],
    },
    {
      name: 'HELLO WORLD in alphanumeric mode at 1-M',
      data: [32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17],
      ec: [196, 35, 39, 119, 235, 215, 231, 226, 93, 23],
    },
  ])('gives the published remainder for $name', ({ data, ec }) => {
    expect(Array.from(rsRemainder(data, 10))).toEqual(ec);
  });

  it('makes every block a codeword: data and remainder vanish at α^0 … α^(n−1)', () => {
    const data = Array.from({ length: 43 }, (_, i) => (i * 37 + 11) & 0xff);
    for (const degree of [16, 18, 22, 26]) {
      const word = [...data, ...rsRemainder(data, degree)];
      for (let i = 0; i < degree; i++) expect(evaluate(word, gfPow(i))).toBe(0);
      expect(evaluate(word, gfPow(degree))).not.toBe(0);
    }
  });

  it('has a field where every non-zero element has an inverse', () => {
    expect(gfPow(0)).toBe(1);
    expect(gfPow(8)).toBe(0x1d); // α^8 = α^4 + α^3 + α^2 + 1
    expect(gfPow(255)).toBe(1);
    for (let a = 1; a < 256; a++) {
      const inverses = Array.from({ length: 255 }, (_, b) => b + 1).filter((b) => gfMul(a, b) === 1);
      expect(inverses).toHaveLength(1);
    }
  });
});

describe('format and version information', () => {
  it.each([
    { mask: 0, level: 0b00, bits: 0b101010000010010 },
    { mask: 0, level: 0b01, bits: 0b111011111000100 },
    { mask: 5, level: 0b00, bits: 0b100000011001110 },
  ])('level bits $level with mask $mask give the standard format word', ({ mask, level, bits }) => {
    expect(formatBits(mask, level)).toBe(bits);
  });

  it('keeps all 32 format words at least 7 bits apart', () => {
    const words = [0, 1, 2, 3].flatMap((level) => [0, 1, 2, 3, 4, 5, 6, 7].map((mask) => formatBits(mask, level)));
    expect(new Set(words).size).toBe(32);
    for (let i = 0; i < words.length; i++) for (let j = i + 1; j < words.length; j++) expect(hamming(words[i], words[j])).toBeGreaterThanOrEqual(7);
  });

  it('gives version 7 its standard word and keeps the version words 8 bits apart', () => {
    expect(versionBits(7)).toBe(0b000111110010010100);
    const words = Array.from({ length: 34 }, (_, i) => versionBits(i + 7));
    for (let i = 0; i < words.length; i++) {
      expect(words[i] >>> 12).toBe(i + 7);
      for (let j = i + 1; j < words.length; j++) expect(hamming(words[i], words[j])).toBeGreaterThanOrEqual(8);
    }
  });
});

describe('capacities and data codewords', () => {
  it('fills every version exactly: data modules are the codewords plus the remainder bits', () => {
    const remainder = [0, 7, 7, 7, 7, 7, 0, 0, 0, 0];
    for (let v = 1; v <= MAX_VERSION; v++) {
      const free = functionModules(v).flat().filter((f) => !f).length;
      expect(free).toBe(totalCodewords(v) * 8 + remainder[v - 1]);
    }
  });

  it.each([
    [1, 14],
    [2, 26],
    [5, 84],
    [9, 180],
    [10, 213],
  ])('version %i at level M holds %i bytes', (version, bytes) => {
    expect(byteCapacity(version)).toBe(bytes);
  });

  it('writes mode, count, bytes, terminator and alternating pad codewords', () => {
    expect(Array.from(encodeData(new TextEncoder().encode('HELLO'), 1))).toEqual([
      0x40, 0x54, 0x84, 0x54, 0xc4, 0xc4, 0xf0, 0xec, 0x11, 0xec, 0x11, 0xec, 0x11, 0xec, 0x11, 0xec,
    ]);
  });

  it('uses a 16-bit count from version 10 on', () => {
    const data = encodeData(new Uint8Array(200).fill(0x41), 10);
    expect(data).toHaveLength(dataCodewords(10));
    expect([data[0], data[1], data[2]]).toEqual([0x40, 0x0c, 0x84]);
  });

  it('refuses text beyond the largest version', () => {
    expect(() => encodeQr('x'.repeat(213))).not.toThrow();
    expect(() => encodeQr('x'.repeat(214))).toThrow(QrTooLongError);
    // Capacity counts UTF-8 bytes, not characters.
    expect(() => encodeQr('ç'.repeat(107))).toThrow(QrTooLongError);
  });
});

// ---- a reader for the symbols the encoder makes ------------------------------------------------

function readFormat(m: boolean[][]): { first: number; second: number } {
  const n = m.length;
  const bit = (r: number, c: number, i: number): number => (m[r][c] ? 1 << i : 0);
  let first = 0;
  let second = 0;
  for (let i = 0; i <= 5; i++) first |= bit(i, 8, i);
  first |= bit(7, 8, 6) | bit(8, 8, 7) | bit(8, 7, 8);
  for (let i = 9; i < 15; i++) first |= bit(8, 14 - i, i);
  for (let i = 0; i < 8; i++) second |= bit(8, n - 1 - i, i);
  for (let i = 8; i < 15; i++) second |= bit(n - 15 + i, 8, i);
  return { first, second };
}

/** Reads the codewords back in placement order, undoing the mask. */
function readCodewords(m: boolean[][], version: number, mask: number): number[] {
  const n = m.length;
  const fixed = functionModules(version);
  const bits: number[] = [];
  for (let right = n - 1; right >= 1; right -= 2) {
    if (right === 6) right = 5;
    for (let v = 0; v < n; v++) {
      const row = ((right + 1) & 2) === 0 ? n - 1 - v : v;
      for (const col of [right, right - 1]) {
        if (!fixed[row][col]) bits.push(Number(m[row][col] !== maskApplies(mask, row, col)));
      }
    }
  }
  const out: number[] = [];
  for (let i = 0; i + 8 <= bits.length; i += 8) out.push(bits.slice(i, i + 8).reduce((a, b) => (a << 1) | b, 0));
  return out.slice(0, totalCodewords(version));
}

function decodeBytes(data: number[], version: number): string {
  const bits = data.flatMap((b) => Array.from({ length: 8 }, (_, i) => (b >>> (7 - i)) & 1));
  const take = (at: number, len: number): number => bits.slice(at, at + len).reduce((a, b) => a * 2 + b, 0);
  expect(take(0, 4)).toBe(0b0100);
  const countBits = version < 10 ? 8 : 16;
  const count = take(4, countBits);
  const bytes = Uint8Array.from({ length: count }, (_, i) => take(4 + countBits + 8 * i, 8));
  return new TextDecoder().decode(bytes);
}

describe('encodeQr', () => {
  const texts = [
    { text: 'A7K9Q2', version: 1 },
    { text: 'https://app.example.test/pair?device=A7K9Q2', version: 4 },
    { text: 'Çok dilli: 远程控制 — дистанционное', version: 4 },
    { text: 'x'.repeat(150), version: 8 },
    { text: 'y'.repeat(213), version: 10 },
  ];

  it.each(texts)('reads back "$text" from version $version', ({ text, version }) => {
    const symbol = encodeQr(text);
    expect(symbol.version).toBe(version);
    expect(symbol.size).toBe(17 + 4 * version);
    expect(symbol.modules).toHaveLength(symbol.size);
    for (const row of symbol.modules) expect(row).toHaveLength(symbol.size);

    const { first, second } = readFormat(symbol.modules);
    expect(first).toBe(formatBits(symbol.mask));
    expect(second).toBe(first);

    const codewords = readCodewords(symbol.modules, version, symbol.mask);
    const expected = interleave(encodeData(new TextEncoder().encode(text), version), version);
    expect(codewords).toEqual(Array.from(expected));
    const data = Array.from(expected.subarray(0, dataCodewords(version)));
    if (version === 1) expect(decodeBytes(data, version)).toBe(text);
  });

  it('interleaves blocks so each block decodes as a Reed–Solomon codeword', () => {
    // Version 9: three blocks of 36 and two of 37 data codewords, 22 EC codewords each.
    const data = encodeData(new TextEncoder().encode('z'.repeat(170)), 9);
    const all = interleave(data, 9);
    const sizes = [36, 36, 36, 37, 37];
    const blocks = sizes.map(() => [] as number[]);
    let at = 0;
    for (let i = 0; i < 37; i++) for (let b = 0; b < 5; b++) if (i < sizes[b]) blocks[b].push(all[at++]);
    for (let i = 0; i < 22; i++) for (let b = 0; b < 5; b++) blocks[b].push(all[at++]);
    expect(at).toBe(all.length);
    expect(blocks.flatMap((b, i) => b.slice(0, sizes[i]))).toEqual(Array.from(data));
    for (const block of blocks) for (let i = 0; i < 22; i++) expect(evaluate(block, gfPow(i))).toBe(0);
    const text = decodeBytes(blocks.flatMap((b, i) => b.slice(0, sizes[i])), 9);
    expect(text).toBe('z'.repeat(170));
  });

  it('draws the finder, timing, dark module and version areas', () => {
    const { modules: m, size } = encodeQr('v'.repeat(150));
    const finder = (r0: number, c0: number): string =>
      Array.from({ length: 7 }, (_, r) => m[r0 + r].slice(c0, c0 + 7).map((d) => (d ? '#' : '.')).join('')).join('/');
    const expected = '#######/#.....#/#.###.#/#.###.#/#.###.#/#.....#/#######';
    expect([finder(0, 0), finder(0, size - 7), finder(size - 7, 0)]).toEqual([expected, expected, expected]);
    for (let i = 8; i < size - 8; i++) {
      expect(m[6][i]).toBe(i % 2 === 0);
      expect(m[i][6]).toBe(i % 2 === 0);
    }
    expect(m[size - 8][8]).toBe(true);
    let bits = 0;
    for (let i = 0; i < 18; i++) if (m[Math.floor(i / 3)][size - 11 + (i % 3)]) bits |= 1 << i;
    expect(bits).toBe(versionBits(8));
  });

  it('picks the mask with the lowest penalty', () => {
    const text = 'https://app.example.test/pair?device=A7K9Q2';
    const chosen = encodeQr(text);
    const scores = [0, 1, 2, 3, 4, 5, 6, 7].map((mask) => penalty(encodeQr(text, { mask }).modules));
    expect(scores[chosen.mask]).toBe(Math.min(...scores));
    expect(new Set(scores).size).toBeGreaterThan(1);
  });
});

describe('penalty', () => {
  const grid = (n: number, f: (r: number, c: number) => boolean): boolean[][] =>
    Array.from({ length: n }, (_, r) => Array.from({ length: n }, (_, c) => f(r, c)));

  it.each([
    // 42 lines of one 21-run (3 + 16 each), 400 blocks of 2 × 2, 100 % dark.
    { name: 'all dark', m: grid(21, () => true), score: 42 * 19 + 400 * 3 + 100 },
    // No runs, no blocks, no finder-like lines, 221 of 441 dark.
    { name: 'a checkerboard', m: grid(21, (r, c) => (r + c) % 2 === 0), score: 0 },
    // Stripes of two rows: every column alternates in pairs, every row is one run.
    {
      name: 'horizontal stripes two rows high',
      m: grid(20, (r) => Math.floor(r / 2) % 2 === 0),
      score: 20 * 18 + 10 * 19 * 3,
    },
  ])('scores $name', ({ m, score }) => {
    expect(penalty(m)).toBe(score);
  });

  const line = (text: string): boolean[] => [...text].map((ch) => ch === '1');
  it.each([
    { name: 'five dark', text: '11111', score: 3 },
    { name: 'seven light', text: '0000000', score: 5 },
    // Outside the symbol counts as light, so both sides of a lone finder-like run qualify.
    { name: 'a finder-like run at both edges', text: '1011101', score: 80 },
    { name: 'a finder-like run with light on the right only', text: '110111010000', score: 40 },
    { name: 'a finder-like run between dark modules', text: '110111011', score: 0 },
  ])('scores a line with $name', ({ text, score }) => {
    expect(linePenalty(line(text))).toBe(score);
  });
});
