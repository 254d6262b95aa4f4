// Pictures of the X display for the end-to-end tests. WebDriver's own screenshot request hangs
// under Xvfb, so the display is read with xwd (x11-apps), decoded here and written as PNG; the
// window list comes from xwininfo. Every call is bounded in time and needs DISPLAY set.
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';

function run(cmd, args, { timeout = 10000, binary = false } = {}) {
  return new Promise((resolve, reject) => {
    execFile(cmd, args, { timeout, maxBuffer: 64 * 1024 * 1024, encoding: binary ? 'buffer' : 'utf8' },
      (error, stdout, stderr) => {
        if (error) reject(new Error(`${cmd} ${args.join(' ')}: ${error.message} ${String(stderr).trim()}`));
        else resolve(stdout);
      });
  });
}

const shiftOf = (mask) => {
  let s = 0;
  while (mask && !(mask & 1)) { mask >>>= 1; s += 1; }
  return s;
};

// Decodes an xwd dump of a TrueColor visual (ZPixmap, 24 or 32 bits a pixel) into {width, height, rgb}.
export function decodeXwd(buf) {
  const h = (i) => buf.readUInt32BE(i * 4);
  const headerSize = h(0);
  if (h(1) !== 7) throw new Error(`xwd: file version ${h(1)}, expected 7`);
  const format = h(2);
  const width = h(4);
  const height = h(5);
  const byteOrder = h(7);
  const bpp = h(11);
  const bytesPerLine = h(12);
  const masks = [h(14), h(15), h(16)];
  const ncolors = h(19);
  if (format !== 2 || (bpp !== 32 && bpp !== 24)) throw new Error(`xwd: format ${format}, ${bpp} bits a pixel unsupported`);
  const start = headerSize + ncolors * 12;
  const shifts = masks.map(shiftOf);
  const step = bpp / 8;
  const rgb = Buffer.alloc(width * height * 3);
  if (step === 4 && byteOrder === 0 && masks[0] === 0xff0000 && masks[1] === 0xff00 && masks[2] === 0xff) {
    // The usual Xvfb layout: bytes B, G, R, pad.
    for (let y = 0; y < height; y += 1) {
      let at = start + y * bytesPerLine;
      let o = y * width * 3;
      for (let x = 0; x < width; x += 1, at += 4, o += 3) {
        rgb[o] = buf[at + 2];
        rgb[o + 1] = buf[at + 1];
        rgb[o + 2] = buf[at];
      }
    }
    return { width, height, rgb };
  }
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const at = start + y * bytesPerLine + x * step;
      const p = step === 4
        ? (byteOrder === 0 ? buf.readUInt32LE(at) : buf.readUInt32BE(at))
        : (byteOrder === 0 ? buf.readUIntLE(at, 3) : buf.readUIntBE(at, 3));
      const o = (y * width + x) * 3;
      for (let c = 0; c < 3; c += 1) rgb[o + c] = ((p & masks[c]) >>> shifts[c]) & 0xff;
    }
  }
  return { width, height, rgb };
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
  return Buffer.concat([head, data, crc]);
}

export function encodePng({ width, height, rgb }) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 2; // RGB
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    rgb.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/** The whole display, or only the window with X id `window` (faster), as {width, height, rgb}. */
export async function grabScreen(window) {
  const dir = mkdtempSync(join(tmpdir(), 'norvane-xwd-'));
  try {
    await run('xwd', [...(window ? ['-id', window] : ['-root']), '-silent', '-out', join(dir, 'screen.xwd')]);
    return decodeXwd(readFileSync(join(dir, 'screen.xwd')));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export function savePng(image, path) {
  writeFileSync(path, encodePng(image));
}

/** A part of an image (clipped to it). */
export function crop(image, { x, y, width, height }) {
  const x0 = Math.max(0, x);
  const y0 = Math.max(0, y);
  const x1 = Math.min(image.width, x + width);
  const y1 = Math.min(image.height, y + height);
  const w = Math.max(0, x1 - x0);
  const hgt = Math.max(0, y1 - y0);
  const rgb = Buffer.alloc(w * hgt * 3);
  for (let row = 0; row < hgt; row += 1) {
    image.rgb.copy(rgb, row * w * 3, ((y0 + row) * image.width + x0) * 3, ((y0 + row) * image.width + x1) * 3);
  }
  return { width: w, height: hgt, rgb };
}

/** How many different colours the image has (stops counting at limit). */
export function distinctColours(image, limit = 1000) {
  const seen = new Set();
  for (let i = 0; i < image.rgb.length && seen.size < limit; i += 3) {
    seen.add((image.rgb[i] << 16) | (image.rgb[i + 1] << 8) | image.rgb[i + 2]);
  }
  return seen.size;
}

/**
 * The top-level window titled exactly `title`: {viewable, x, y, width, height}, or null when
 * there is none. Without a window manager the program's windows are children of the root.
 */
export async function findWindow(title) {
  let tree;
  try {
    tree = await run('xwininfo', ['-root', '-children']);
  } catch {
    return null;
  }
  const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const line = tree.split('\n').find((l) => new RegExp(`^\\s*0x[0-9a-f]+ "${escaped}"`).test(l));
  if (!line) return null;
  const id = line.trim().split(/\s+/)[0];
  let info;
  try {
    info = await run('xwininfo', ['-id', id]);
  } catch {
    return null; // gone between the two calls
  }
  const num = (label) => Number((info.match(new RegExp(`${label}:\\s+(-?\\d+)`)) || [])[1]);
  return {
    id,
    viewable: /Map State: IsViewable/.test(info),
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
  };
}

// How many pixels of the image lie within `tolerance` of the colour `rgb` ([r, g, b]) on every channel.
export function countColour(image, rgb, tolerance = 3) {
  let hits = 0;
  for (let i = 0; i < image.rgb.length; i += 3) {
    if (Math.abs(image.rgb[i] - rgb[0]) <= tolerance && Math.abs(image.rgb[i + 1] - rgb[1]) <= tolerance &&
      Math.abs(image.rgb[i + 2] - rgb[2]) <= tolerance) hits += 1;
  }
  return hits;
}
