// A small QR code encoder: byte mode, error-correction level M, versions 1 to 10 (up to 213
// bytes of UTF-8, far more than a pairing code or an app address needs). Reed–Solomon over
// GF(256) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1; the mask is the one with the
// lowest penalty score under the four standard rules.

export interface QrSymbol {
  version: number;
  /** Modules per side: 17 + 4 × version. */
  size: number;
  mask: number;
  /** modules[row][column], true for a dark module. */
  modules: boolean[][];
}

export class QrTooLongError extends Error {
  constructor() {
    super('qr_text_too_long');
  }
}

export const MAX_VERSION = 10;

// Level M block layout per version: EC codewords per block, then the number of blocks with
// that many data codewords ([count, data codewords] pairs, shorter blocks first).
const LEVEL_M: readonly { ec: number; groups: readonly (readonly [number, number])[] }[] = [
  { ec: 10, groups: [[1, 16]] },
  { ec: 16, groups: [[1, 28]] },
  { ec: 26, groups: [[1, 44]] },
  { ec: 18, groups: [[2, 32]] },
  { ec: 24, groups: [[2, 43]] },
  { ec: 16, groups: [[4, 27]] },
  { ec: 18, groups: [[4, 31]] },
  { ec: 22, groups: [[2, 38], [2, 39]] },
  { ec: 22, groups: [[3, 36], [2, 37]] },
  { ec: 26, groups: [[4, 43], [1, 44]] },
];

const ALIGNMENT: readonly (readonly number[])[] = [
  [],
  [6, 18],
  [6, 22],
  [6, 26],
  [6, 30],
  [6, 34],
  [6, 22, 38],
  [6, 24, 42],
  [6, 26, 46],
  [6, 28, 50],
];

/** Level M's two format bits (the standard numbers the levels L=01, M=00, Q=11, H=10). */
const LEVEL_M_BITS = 0b00;

// ---- GF(256) and Reed–Solomon ------------------------------------------------------------------

const EXP = new Uint8Array(512);
const LOG = new Uint8Array(256);
(() => {
  let x = 1;
  for (let i = 0; i < 255; i++) {
    EXP[i] = x;
    LOG[x] = i;
    x <<= 1;
    if (x & 0x100) x ^= 0x11d;
  }
  for (let i = 255; i < 512; i++) EXP[i] = EXP[i - 255];
})();

export function gfMul(a: number, b: number): number {
  return a === 0 || b === 0 ? 0 : EXP[LOG[a] + LOG[b]];
}

/** α^i in the field. */
export function gfPow(i: number): number {
  return EXP[((i % 255) + 255) % 255];
}

/** Coefficients (highest power first, leading 1 dropped) of ∏ (x − α^i) for i < degree. */
export function rsGenerator(degree: number): Uint8Array {
  let poly = [1];
  for (let i = 0; i < degree; i++) {
    const next = new Array<number>(poly.length + 1).fill(0);
    for (let j = 0; j < poly.length; j++) {
      next[j] ^= poly[j];
      next[j + 1] ^= gfMul(poly[j], gfPow(i));
    }
    poly = next;
  }
  return Uint8Array.from(poly.slice(1));
}

/** The remainder of data·x^degree divided by the generator: the block's EC codewords. */
export function rsRemainder(data: ArrayLike<number>, degree: number): Uint8Array {
  const gen = rsGenerator(degree);
  const rem = new Uint8Array(degree);
  for (let i = 0; i < data.length; i++) {
    const factor = data[i] ^ rem[0];
    rem.copyWithin(0, 1);
    rem[degree - 1] = 0;
    for (let j = 0; j < degree; j++) rem[j] ^= gfMul(gen[j], factor);
  }
  return rem;
}

// ---- format and version information ----------------------------------------------------------

/** The 15 format bits for level M and a mask: BCH(15,5) with generator 0x537, XOR 0x5412. */
export function formatBits(mask: number, levelBits = LEVEL_M_BITS): number {
  const data = (levelBits << 3) | mask;
  let rem = data;
  for (let i = 0; i < 10; i++) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
  return ((data << 10) | rem) ^ 0x5412;
}

/** The 18 version bits (versions 7 and up): BCH(18,6) with generator 0x1F25. */
export function versionBits(version: number): number {
  let rem = version;
  for (let i = 0; i < 12; i++) rem = (rem << 1) ^ ((rem >> 11) * 0x1f25);
  return (version << 12) | rem;
}

// ---- sizes -----------------------------------------------------------------------------------

export function dataCodewords(version: number): number {
  return LEVEL_M[version - 1].groups.reduce((sum, [count, n]) => sum + count * n, 0);
}

export function totalCodewords(version: number): number {
  const { ec, groups } = LEVEL_M[version - 1];
  return groups.reduce((sum, [count, n]) => sum + count * (n + ec), 0);
}

/** Bytes a version holds in byte mode at level M. */
export function byteCapacity(version: number): number {
  const countBits = version < 10 ? 8 : 16;
  return Math.floor((dataCodewords(version) * 8 - 4 - countBits) / 8);
}

// ---- data codewords --------------------------------------------------------------------------

class BitBuffer {
  readonly bits: number[] = [];
  put(value: number, length: number): void {
    for (let i = length - 1; i >= 0; i--) this.bits.push((value >>> i) & 1);
  }
}

/** Mode, count, data, terminator and padding, as the version's data codewords. */
export function encodeData(bytes: Uint8Array, version: number): Uint8Array {
  const capacity = dataCodewords(version);
  const buf = new BitBuffer();
  buf.put(0b0100, 4);
  buf.put(bytes.length, version < 10 ? 8 : 16);
  for (const b of bytes) buf.put(b, 8);
  buf.put(0, Math.min(4, capacity * 8 - buf.bits.length));
  buf.put(0, (8 - (buf.bits.length % 8)) % 8);
  const out = new Uint8Array(capacity);
  for (let i = 0; i < buf.bits.length; i++) out[i >>> 3] |= buf.bits[i] << (7 - (i & 7));
  for (let i = buf.bits.length / 8, pad = 0xec; i < capacity; i++, pad ^= 0xec ^ 0x11) out[i] = pad;
  return out;
}

/** Splits the data into blocks, adds each block's EC codewords and interleaves them. */
export function interleave(data: Uint8Array, version: number): Uint8Array {
  const { ec, groups } = LEVEL_M[version - 1];
  const blocks: Uint8Array[] = [];
  let at = 0;
  for (const [count, n] of groups) {
    for (let i = 0; i < count; i++) {
      blocks.push(data.subarray(at, at + n));
      at += n;
    }
  }
  const ecBlocks = blocks.map((b) => rsRemainder(b, ec));
  const out: number[] = [];
  const longest = Math.max(...blocks.map((b) => b.length));
  for (let i = 0; i < longest; i++) for (const b of blocks) if (i < b.length) out.push(b[i]);
  for (let i = 0; i < ec; i++) for (const b of ecBlocks) out.push(b[i]);
  return Uint8Array.from(out);
}

// ---- the matrix ------------------------------------------------------------------------------

class Matrix {
  readonly dark: boolean[][];
  readonly fixed: boolean[][];
  constructor(readonly size: number) {
    this.dark = Array.from({ length: size }, () => new Array<boolean>(size).fill(false));
    this.fixed = Array.from({ length: size }, () => new Array<boolean>(size).fill(false));
  }
  set(row: number, col: number, dark: boolean): void {
    this.dark[row][col] = dark;
    this.fixed[row][col] = true;
  }
}

function drawFinder(m: Matrix, row: number, col: number): void {
  for (let dr = -1; dr <= 7; dr++) {
    for (let dc = -1; dc <= 7; dc++) {
      const r = row + dr;
      const c = col + dc;
      if (r < 0 || c < 0 || r >= m.size || c >= m.size) continue;
      const ring = Math.max(Math.abs(dr - 3), Math.abs(dc - 3));
      m.set(r, c, ring !== 2 && ring !== 4);
    }
  }
}

function drawFunctionPatterns(m: Matrix, version: number): void {
  const n = m.size;
  for (let i = 0; i < n; i++) {
    m.set(6, i, i % 2 === 0);
    m.set(i, 6, i % 2 === 0);
  }
  drawFinder(m, 0, 0);
  drawFinder(m, 0, n - 7);
  drawFinder(m, n - 7, 0);
  const centres = ALIGNMENT[version - 1];
  const last = centres.length - 1;
  for (let i = 0; i <= last; i++) {
    for (let j = 0; j <= last; j++) {
      // The three corners held by finder patterns get none.
      if ((i === 0 && j === 0) || (i === 0 && j === last) || (i === last && j === 0)) continue;
      for (let dr = -2; dr <= 2; dr++) {
        for (let dc = -2; dc <= 2; dc++) m.set(centres[i] + dr, centres[j] + dc, Math.max(Math.abs(dr), Math.abs(dc)) !== 1);
      }
    }
  }
  drawFormat(m, 0); // reserves the format areas; redrawn with the chosen mask
  if (version >= 7) {
    const bits = versionBits(version);
    for (let i = 0; i < 18; i++) {
      const dark = ((bits >>> i) & 1) === 1;
      const a = n - 11 + (i % 3);
      const b = Math.floor(i / 3);
      m.set(b, a, dark);
      m.set(a, b, dark);
    }
  }
}

function drawFormat(m: Matrix, mask: number): void {
  const n = m.size;
  const bits = formatBits(mask);
  const bit = (i: number): boolean => ((bits >>> i) & 1) === 1;
  // Around the top-left finder: bits 0-7 down column 8, bits 8-14 leftwards along row 8.
  for (let i = 0; i <= 5; i++) m.set(i, 8, bit(i));
  m.set(7, 8, bit(6));
  m.set(8, 8, bit(7));
  m.set(8, 7, bit(8));
  for (let i = 9; i < 15; i++) m.set(8, 14 - i, bit(i));
  // The second copy: bits 0-7 along row 8 from the right, bits 8-14 up column 8 from the bottom.
  for (let i = 0; i < 8; i++) m.set(8, n - 1 - i, bit(i));
  for (let i = 8; i < 15; i++) m.set(n - 15 + i, 8, bit(i));
  m.set(n - 8, 8, true); // the dark module
}

function drawCodewords(m: Matrix, codewords: Uint8Array): void {
  const n = m.size;
  let i = 0;
  for (let right = n - 1; right >= 1; right -= 2) {
    if (right === 6) right = 5; // the vertical timing column is skipped
    const upward = ((right + 1) & 2) === 0;
    for (let v = 0; v < n; v++) {
      const row = upward ? n - 1 - v : v;
      for (let j = 0; j < 2; j++) {
        const col = right - j;
        if (m.fixed[row][col]) continue;
        if (i < codewords.length * 8) m.dark[row][col] = ((codewords[i >>> 3] >>> (7 - (i & 7))) & 1) === 1;
        i++;
      }
    }
  }
}

export function maskApplies(mask: number, row: number, col: number): boolean {
  switch (mask) {
    case 0:
      return (row + col) % 2 === 0;
    case 1:
      return row % 2 === 0;
    case 2:
      return col % 3 === 0;
    case 3:
      return (row + col) % 3 === 0;
    case 4:
      return (Math.floor(row / 2) + Math.floor(col / 3)) % 2 === 0;
    case 5:
      return ((row * col) % 2) + ((row * col) % 3) === 0;
    case 6:
      return (((row * col) % 2) + ((row * col) % 3)) % 2 === 0;
    case 7:
      return (((row + col) % 2) + ((row * col) % 3)) % 2 === 0;
    default:
      throw new RangeError('qr_mask');
  }
}

function applyMask(m: Matrix, mask: number): void {
  for (let r = 0; r < m.size; r++) {
    for (let c = 0; c < m.size; c++) if (!m.fixed[r][c] && maskApplies(mask, r, c)) m.dark[r][c] = !m.dark[r][c];
  }
}

// ---- penalty ---------------------------------------------------------------------------------

const FINDER_LIKE = [
  [true, false, true, true, true, false, true, false, false, false, false],
  [false, false, false, false, true, false, true, true, true, false, true],
];

/** Rules 1 and 3 along one row or column. */
export function linePenalty(line: readonly boolean[]): number {
  let score = 0;
  // Rule 1: five or more equal modules in a row score 3, and 1 more per module beyond five.
  let run = 1;
  for (let i = 1; i <= line.length; i++) {
    if (i < line.length && line[i] === line[i - 1]) {
      run++;
      continue;
    }
    if (run >= 5) score += run - 2;
    run = 1;
  }
  // Rule 3: 1:1:3:1:1 with four light modules on one side scores 40; outside the symbol is light.
  const padded = [...new Array<boolean>(4).fill(false), ...line, ...new Array<boolean>(4).fill(false)];
  for (let i = 0; i + 11 <= padded.length; i++) {
    for (const pattern of FINDER_LIKE) if (pattern.every((p, k) => padded[i + k] === p)) score += 40;
  }
  return score;
}

/** The standard penalty score of a finished symbol (lower is better). */
export function penalty(modules: readonly (readonly boolean[])[]): number {
  const n = modules.length;
  let score = 0;
  let dark = 0;
  for (let r = 0; r < n; r++) {
    score += linePenalty(modules[r]);
    score += linePenalty(modules.map((row) => row[r]));
    for (let c = 0; c < n; c++) {
      if (modules[r][c]) dark++;
      // Rule 2: every 2 × 2 block of one colour scores 3.
      if (r + 1 < n && c + 1 < n) {
        const v = modules[r][c];
        if (modules[r][c + 1] === v && modules[r + 1][c] === v && modules[r + 1][c + 1] === v) score += 3;
      }
    }
  }
  // Rule 4: 10 for every full 5 % the dark share lies away from one half.
  score += 10 * Math.floor(Math.abs((dark * 100) / (n * n) - 50) / 5);
  return score;
}

// ---- the encoder -----------------------------------------------------------------------------

export function smallestVersion(byteLength: number): number {
  for (let v = 1; v <= MAX_VERSION; v++) if (byteLength <= byteCapacity(v)) return v;
  throw new QrTooLongError();
}

/** Encodes the text's UTF-8 bytes; `mask` forces a mask (tests), else the lowest penalty wins. */
export function encodeQr(text: string, options: { mask?: number } = {}): QrSymbol {
  const bytes = new TextEncoder().encode(text);
  const version = smallestVersion(bytes.length);
  const size = 17 + 4 * version;
  const base = new Matrix(size);
  drawFunctionPatterns(base, version);
  drawCodewords(base, interleave(encodeData(bytes, version), version));

  const build = (mask: number): Matrix => {
    const m = new Matrix(size);
    for (let r = 0; r < size; r++) {
      m.dark[r] = base.dark[r].slice();
      m.fixed[r] = base.fixed[r].slice();
    }
    applyMask(m, mask);
    drawFormat(m, mask);
    return m;
  };

  let best = options.mask ?? 0;
  if (options.mask === undefined) {
    let bestScore = Infinity;
    for (let mask = 0; mask < 8; mask++) {
      const score = penalty(build(mask).dark);
      if (score < bestScore) {
        bestScore = score;
        best = mask;
      }
    }
  }
  return { version, size, mask: best, modules: build(best).dark };
}

/** Modules that hold no data: finders, separators, timing, alignment, format and version areas. */
export function functionModules(version: number): boolean[][] {
  const m = new Matrix(17 + 4 * version);
  drawFunctionPatterns(m, version);
  return m.fixed;
}
