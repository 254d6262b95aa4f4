// The multi-chart grid's rules, apart from its drawing: which assets get a chart, which stays
// expanded, and when every chart has reported ready.

export const MAX_GRID_CHARTS = 6;

/** Upper-cased and trimmed, empty ones and repeats dropped, the first six, sorted alphabetically. */
export function gridSymbols(checked: readonly unknown[] | null | undefined): string[] {
  if (!Array.isArray(checked)) return [];
  const seen = new Set<string>();
  for (const item of checked) {
    if (typeof item !== 'string') continue;
    const symbol = item.trim().toUpperCase();
    if (symbol === '' || seen.has(symbol)) continue;
    seen.add(symbol);
    if (seen.size === MAX_GRID_CHARTS) break;
  }
  return [...seen].sort();
}

/** From the grid a chart expands; from the expanded view any expand button returns to the grid. */
export function toggleExpanded(current: string | null, symbol: string | null): string | null {
  if (symbol === null || current !== null) return null;
  return symbol;
}

/** The expanded chart stays only while its asset is still listed. */
export function keepExpanded(current: string | null, symbols: readonly string[]): string | null {
  return current !== null && symbols.includes(current) ? current : null;
}

/**
 * Counts "trading-chart-ready" reports for one market type, interval and list; `report` answers
 * true exactly once, when the last listed chart has reported. A new key starts the count afresh.
 */
export class ChartReadiness {
  private key = '';
  private ready = new Set<string>();
  private announced = false;
  private symbols: readonly string[] = [];
  private interval = '';

  reset(marketType: string, interval: string, symbols: readonly string[]): void {
    const key = `${marketType}|${interval}|${symbols.join(',')}`;
    if (key === this.key) return;
    this.key = key;
    this.symbols = [...symbols];
    this.interval = interval;
    this.ready = new Set();
    this.announced = false;
  }

  report(symbol: unknown, interval: unknown): boolean {
    if (this.announced || interval !== this.interval || typeof symbol !== 'string') return false;
    const upper = symbol.toUpperCase();
    if (!this.symbols.includes(upper)) return false;
    this.ready.add(upper);
    if (this.symbols.length > 0 && this.symbols.every((s) => this.ready.has(s))) {
      this.announced = true;
      return true;
    }
    return false;
  }
}
