// Pure readings of the header toolbar: price texts and directions, RSI classes, the
// market mode from the weighted RSI, the opportunity switch's colours and the total PnL.

export type Direction = 'up' | 'down' | 'same';

export function formatPrice(symbol: 'BTC' | 'ETH' | 'BNB', value: number): string {
  const digits = symbol === 'BNB' ? 1 : 0;
  return value.toLocaleString('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits });
}

/** The new direction for a price after `last`; null keeps the current one (first or equal price). */
export function nextDirection(last: number, price: number): Direction | null {
  if (!(last > 0) || price === last) return null;
  return price > last ? 'up' : 'down';
}

export function priceClass(direction: Direction): string {
  if (direction === 'up') return 'price-red';
  if (direction === 'down') return 'price-green';
  return 'text-yellow-600 dark:text-yellow-400';
}

export function rsiClass(rsi: number): string {
  if (rsi > 65) return 'rsi-overbought';
  if (rsi < 35) return 'rsi-oversold';
  return 'rsi-neutral';
}

export function marketModeFromRsi(btc: number, eth: number): 'bear' | 'bull' | 'neutral' {
  const weighted = 0.6 * btc + 0.4 * eth;
  if (weighted > 65) return 'bear';
  if (weighted < 35) return 'bull';
  return 'neutral';
}

export function occasionColours(level: number): { colour: string; tint: string } {
  if (level >= 10) return { colour: '#f87171', tint: 'rgba(239, 68, 68, 0.15)' };
  if (level === 8) return { colour: '#fbbf24', tint: 'rgba(251, 191, 36, 0.15)' };
  return { colour: '#34d399', tint: 'rgba(52, 211, 153, 0.15)' };
}

/** The 24-hour change of a ticker payload, from the first field present. */
export function tickerChange(payload: Record<string, unknown>): number {
  for (const key of ['priceChangePercent', 'price_change_percent', 'changePercent', 'change_percent']) {
    if (payload[key] !== undefined && payload[key] !== null) {
      const value = Number(payload[key]);
      return Number.isFinite(value) ? value : 0;
    }
  }
  return 0;
}

/** Sum of `totalPnl` over both markets' snapshot records; null when nothing was found. */
export function totalPnl(userCode: string | undefined, read: (key: string) => string | null): number | null {
  if (!userCode) return null;
  let sum = 0;
  let found = false;
  for (const market of ['futures', 'spot']) {
    try {
      const record = JSON.parse(read(`tradeHistory:snapshot:${userCode}:${market}`) ?? 'null') as {
        rowMetricsBySymbol?: Record<string, { totalPnl?: unknown }>;
      } | null;
      const rows = record?.rowMetricsBySymbol;
      if (!rows || typeof rows !== 'object') continue;
      for (const row of Object.values(rows)) {
        const value = row && typeof row === 'object' ? row.totalPnl : undefined;
        if (typeof value === 'number' && Number.isFinite(value)) {
          sum += value;
          found = true;
        }
      }
    } catch {
      // An unreadable record contributes nothing.
    }
  }
  return found ? sum : null;
}

export function money(value: number, digits: number): string {
  return value.toLocaleString('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits });
}
