// Writes the dashboard's framed boxes' frames as nine-slice pictures: each holds the box's border
// with its rounded corners and, outside it, the box's shadows, blurred as a style sheet blurs a
// box shadow (a Gaussian with a standard deviation of half the blur radius, the shape grown by the
// spread) and clipped to the outside of the border box.
//
// The boxes draw them as their border image. The web engine's software painter recomputes a
// blurred box shadow whenever anything inside the box is redrawn, which on the live dashboard
// cost most of every frame; a picture is only copied.
//   node scripts/box-frames.mjs          write the pictures
//   node scripts/box-frames.mjs --check  exit 1 when a committed picture is stale, or its style
//                                          sheet does not draw it with the picture's geometry
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));
const src = (path) => resolve(here, '../src', path);

// Each frame: its picture, the style sheet that draws it, the box's corner radius and border, and
// its shadows (offset y, blur radius, spread, alpha; the first is drawn on top) in one colour,
// black unless `shadowRgb` says otherwise. The
// picture reaches `outset` beyond the border box (past the farthest shadow) and each slice is
// `slice` wide, far enough inside that the edges between the corners are uniform; one stretched
// pixel lies between the slices.
export const FRAMES = [
  {
    picture: src('app/panel-shadow.png'), css: src('app/app.css'), url: './panel-shadow.png',
    radius: 8, border: { width: 1, rgb: [0x37, 0x41, 0x51] },
    shadows: [{ dy: 1, blur: 3, spread: 0, alpha: 0.1 }, { dy: 1, blur: 2, spread: 0, alpha: 0.06 }],
  },
  {
    picture: src('market/chart-frame.png'), css: src('market/market.css'), url: './chart-frame.png',
    radius: 8, border: { width: 2, rgb: [0x34, 0x3a, 0x41] },
    shadows: [{ dy: 4, blur: 6, spread: -1, alpha: 0.1 }, { dy: 2, blur: 4, spread: -1, alpha: 0.06 }],
  },
  {
    picture: src('grid/index-view-glow.png'), css: src('grid/grid.css'), url: './index-view-glow.png',
    radius: 8, border: { width: 1, rgb: [0xaa, 0xb0, 0xb9] },
    shadowRgb: [0x00, 0xd4, 0xaa], shadows: [{ dy: 0, blur: 20, spread: 0, alpha: 0.05 }],
  },
];
const SUB = 8; // sub-samples per pixel edge

/** The picture's geometry: how far it reaches outside the box, and its slice width. */
export function geometry(frame) {
  const reach = Math.max(...frame.shadows.map((s) => Math.ceil(1.5 * s.blur + Math.abs(s.dy) + Math.max(s.spread, 0))));
  const outset = reach + 1;
  return { outset, slice: outset + frame.radius + reach };
}

/** The declaration that draws the picture as the box's border image. */
export const declaration = (frame) => {
  const { outset, slice } = geometry(frame);
  return `border-image: url('${frame.url}') ${slice} / ${slice}px / ${outset}px;`;
};

/** Coverage (0..1) of each sub-sample by a rounded rectangle, on a size*SUB square grid. */
function roundedRect(size, x0, y0, x1, y1, r) {
  const n = size * SUB;
  const out = new Float64Array(n * n);
  for (let j = 0; j < n; j += 1) {
    const y = (j + 0.5) / SUB;
    for (let i = 0; i < n; i += 1) {
      const x = (i + 0.5) / SUB;
      if (x < x0 || x > x1 || y < y0 || y > y1) continue;
      const cx = Math.min(Math.max(x, x0 + r), x1 - r);
      const cy = Math.min(Math.max(y, y0 + r), y1 - r);
      if ((x - cx) ** 2 + (y - cy) ** 2 <= r * r) out[j * n + i] = 1;
    }
  }
  return out;
}

/** A separable Gaussian blur of a sub-sample grid, sigma in CSS pixels. */
function blur(size, grid, sigma) {
  const n = size * SUB;
  const s = sigma * SUB;
  const reach = Math.ceil(3 * s);
  const kernel = [];
  for (let k = -reach; k <= reach; k += 1) kernel.push(Math.exp(-(k * k) / (2 * s * s)));
  const total = kernel.reduce((a, b) => a + b, 0);
  const pass = (src, horizontal) => {
    const dst = new Float64Array(n * n);
    for (let j = 0; j < n; j += 1) {
      for (let i = 0; i < n; i += 1) {
        let acc = 0;
        for (let k = -reach; k <= reach; k += 1) {
          const a = horizontal ? i + k : i;
          const b = horizontal ? j : j + k;
          if (a >= 0 && a < n && b >= 0 && b < n) acc += src[b * n + a] * kernel[k + reach];
        }
        dst[j * n + i] = acc / total;
      }
    }
    return dst;
  };
  return pass(pass(grid, true), false);
}

/** A frame's picture: RGBA pixels (straight alpha), square. */
export function drawFrame(frame) {
  const { outset, slice } = geometry(frame);
  const size = 2 * slice + 1;
  const n = size * SUB;
  const lo = outset;
  const hi = size - outset;
  const { radius, border } = frame;
  const shadowRgb = frame.shadowRgb ?? [0, 0, 0];
  const box = roundedRect(size, lo, lo, hi, hi, radius);
  const inner = roundedRect(size, lo + border.width, lo + border.width, hi - border.width, hi - border.width, Math.max(0, radius - border.width));
  const shadows = frame.shadows.map(({ dy, blur: b, spread, alpha }) => ({
    alpha,
    grid: blur(size, roundedRect(size, lo - spread, lo + dy - spread, hi + spread, hi + dy + spread, Math.max(0, radius + spread)), b / 2),
  }));
  const rgba = new Uint8Array(size * size * 4);
  for (let y = 0; y < size; y += 1) {
    for (let x = 0; x < size; x += 1) {
      let shadow = 0; // the shadows' colour, alpha
      let line = 0; // the border colour, coverage
      for (let v = 0; v < SUB; v += 1) {
        for (let u = 0; u < SUB; u += 1) {
          const at = (y * SUB + v) * n + x * SUB + u;
          // Lower shadows first, each later one drawn over it.
          let a = 0;
          for (let k = shadows.length - 1; k >= 0; k -= 1) {
            const s = shadows[k].alpha * shadows[k].grid[at];
            a = s + a * (1 - s);
          }
          shadow += a * (1 - box[at]);
          line += box[at] - inner[at];
        }
      }
      shadow /= SUB * SUB;
      line /= SUB * SUB;
      // The border over the shadow.
      const alpha = line + shadow * (1 - line);
      const o = (y * size + x) * 4;
      if (alpha > 0) {
        for (let c = 0; c < 3; c += 1) rgba[o + c] = Math.round((border.rgb[c] * line + shadowRgb[c] * shadow * (1 - line)) / alpha);
      }
      rgba[o + 3] = Math.round(alpha * 255);
    }
  }
  return { width: size, height: size, rgba };
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

/** An RGBA picture as PNG bytes. */
export function encodePng({ width, height, rgba }) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per channel
  header[9] = 6; // RGBA
  const rows = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y += 1) Buffer.from(rgba.subarray(y * width * 4, (y + 1) * width * 4)).copy(rows, y * (width * 4 + 1) + 1);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const check = process.argv.includes('--check');
  let stale = false;
  for (const frame of FRAMES) {
    const png = encodePng(drawFrame(frame));
    if (check) {
      let current = null;
      try { current = readFileSync(frame.picture); } catch { /* missing */ }
      if (!current || !current.equals(png)) {
        console.error(`${frame.picture} is stale: run node scripts/box-frames.mjs`);
        stale = true;
      }
      const css = readFileSync(frame.css, 'utf8');
      if (![declaration(frame), declaration(frame).replace(/;$/, ' !important;')].some((d) => css.includes(d))) {
        console.error(`${frame.css} does not draw ${frame.url} as "${declaration(frame)}"`);
        stale = true;
      }
    } else {
      writeFileSync(frame.picture, png);
      console.log(`wrote ${frame.picture} (${png.length} bytes); draw it with: ${declaration(frame)}`);
    }
  }
  if (stale) process.exit(1);
}
