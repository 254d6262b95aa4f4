// The price lines of the session form's preview chart: the levels of the session already running
// on the asset, the levels the form would create, and the live price.

export interface PreviewLine {
  price: number;
  color: string;
  lineWidth: 1 | 2 | 3;
  dashed: boolean;
  title: string;
}

const ACTIVE_ABOVE = '#a14646ff';
const ACTIVE_BELOW = '#49a86bff';
const NEW_ABOVE = '#f87171';
const NEW_BELOW = '#4ade80';
export const LIVE_COLOUR = '#facc15';

function usable(price: unknown): price is number {
  return typeof price === 'number' && Number.isFinite(price) && price > 0;
}

/**
 * The lines to draw: the running session's distinct levels dashed and wide, the new rows solid
 * and thin, both red above the live price and green at or below it (green without a live price),
 * and the live price itself on top.
 */
export function previewLines(activeLevels: readonly number[], newRows: readonly number[], live: number): PreviewLine[] {
  const hasLive = usable(live);
  const above = (p: number): boolean => hasLive && p > live;
  const lines: PreviewLine[] = [];
  for (const price of new Set(activeLevels.filter(usable))) {
    lines.push({ price, color: above(price) ? ACTIVE_ABOVE : ACTIVE_BELOW, lineWidth: 3, dashed: true, title: '' });
  }
  for (const price of newRows.filter(usable)) {
    lines.push({ price, color: above(price) ? NEW_ABOVE : NEW_BELOW, lineWidth: 1, dashed: false, title: '' });
  }
  if (hasLive) lines.push({ price: live, color: LIVE_COLOUR, lineWidth: 2, dashed: false, title: 'Live' });
  return lines;
}

/** A stable text of the lines, so the chart redraws only when one of them changed. */
export function previewLinesKey(lines: readonly PreviewLine[]): string {
  return lines.map((l) => `${l.price}:${l.color}:${l.lineWidth}:${l.dashed ? 1 : 0}`).join('|');
}
