// Draws a QR code as one SVG path on white, with the standard four-module quiet zone. The text
// is only ever encoded, never placed in the markup, and one that does not fit draws nothing.
import { useMemo } from 'react';
import { encodeQr, type QrSymbol } from './qrEncode';

const QUIET = 4;

/** The SVG path of the dark modules, one unit square each, offset by the quiet zone. */
export function qrPath(symbol: QrSymbol): string {
  const parts: string[] = [];
  symbol.modules.forEach((row, r) => {
    let c = 0;
    while (c < row.length) {
      if (!row[c]) {
        c++;
        continue;
      }
      const start = c;
      while (c < row.length && row[c]) c++;
      parts.push(`M${start + QUIET} ${r + QUIET}h${c - start}v1h${start - c}z`);
    }
  });
  return parts.join('');
}

export interface QrCodeProps {
  text: string;
  /** Side length in CSS pixels. */
  size: number;
  className?: string;
  title?: string;
}

export function QrCode({ text, size, className, title }: QrCodeProps) {
  const symbol = useMemo(() => {
    try {
      return text ? encodeQr(text) : null;
    } catch {
      return null;
    }
  }, [text]);
  if (!symbol) return null;
  const side = symbol.size + 2 * QUIET;
  return (
    <svg
      className={className}
      width={size}
      height={size}
      viewBox={`0 0 ${side} ${side}`}
      shapeRendering="crispEdges"
      role="img"
      aria-label={title ?? 'QR code'}
      data-qr-version={symbol.version}
    >
      <rect width={side} height={side} fill="#fff" />
      <path d={qrPath(symbol)} fill="#000" />
    </svg>
  );
}
