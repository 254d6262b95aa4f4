import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { QrCode, qrPath } from './QrCode';
import { encodeQr } from './qrEncode';

/** Paints the path's rectangles back into a grid (quiet zone included). */
function paint(d: string, side: number): boolean[][] {
  const grid = Array.from({ length: side }, () => new Array<boolean>(side).fill(false));
  for (const m of d.matchAll(/M(\d+) (\d+)h(\d+)v1h-(\d+)z/g)) {
    const [x, y, w, back] = m.slice(1).map(Number);
    expect(back).toBe(w);
    for (let i = 0; i < w; i++) {
      expect(grid[y][x + i]).toBe(false);
      grid[y][x + i] = true;
    }
  }
  return grid;
}

describe('QrCode', () => {
  it('paints exactly the dark modules inside a four-module quiet zone', () => {
    const symbol = encodeQr('K3X9P1');
    const side = symbol.size + 8;
    const grid = paint(qrPath(symbol), side);
    for (let r = 0; r < side; r++) {
      for (let c = 0; c < side; c++) {
        const inside = r >= 4 && c >= 4 && r < side - 4 && c < side - 4;
        expect(grid[r][c]).toBe(inside ? symbol.modules[r - 4][c - 4] : false);
      }
    }
  });

  it.each([
    { name: 'a pairing code', text: 'K3X9P1', drawn: true },
    { name: 'markup-like text, which is only encoded', text: '<img src=x onerror=alert(1)>', drawn: true },
    { name: 'an empty text', text: '', drawn: false },
    { name: 'a text too long for any version', text: 'x'.repeat(400), drawn: false },
  ])('with $name draws ' + '$drawn', ({ text, drawn }) => {
    const container = document.createElement('div');
    container.innerHTML = renderToStaticMarkup(<QrCode text={text} size={110} />);
    const svg = container.querySelector('svg');
    expect(svg !== null).toBe(drawn);
    if (svg) {
      expect(svg.getAttribute('width')).toBe('110');
      expect(container.innerHTML).not.toContain('<img');
      expect(container.querySelectorAll('path')).toHaveLength(1);
    }
  });
});
