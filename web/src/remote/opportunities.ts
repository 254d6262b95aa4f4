// The opportunities the phone lists: the open background opportunity signals, then the long and
// short candidates of the last market scan that no signal covers, best score first.
type Loose = Record<string, unknown>;
const isObj = (v: unknown): v is Loose => !!v && typeof v === 'object' && !Array.isArray(v);
const num = (v: unknown): number | null => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : Number.NaN;
  return Number.isFinite(n) ? n : null;
};

export interface OpportunitySources {
  stored: (key: string) => string | null;
  now: number;
  livePrice: (symbol: string) => number;
  /** The ticker's 24-hour change, null when unknown. */
  tickerChange: (symbol: string) => number | null;
  /** The risk tier of a symbol when a signal carries none. */
  riskTier: (symbol: string) => string;
  /** The interface text of "risk_low", "risk_medium" or "risk_high". */
  riskText: (key: string) => string;
}

export interface Opportunity {
  symbol: string;
  price: number;
  volume24h: number;
  combinedScore: number;
  riskCategory: string;
  timestamp: number;
  direction: 'long' | 'short';
  change: number;
}

const BOUNDS: Record<string, [number, number]> = { low: [25, 75], medium: [20, 80] };
const WIDE: [number, number] = [15, 85];

function parseList(text: string | null): unknown[] {
  if (!text) return [];
  try {
    const v = JSON.parse(text) as unknown;
    return Array.isArray(v) ? v : [];
  } catch (error) {
    console.warn('[DataSync] Unreadable opportunities:', error instanceof Error ? error.name : 'error');
    return [];
  }
}

const riskKey = (risk: string): string => (risk === 'low' || risk === 'medium' ? `risk_${risk}` : 'risk_high');

export function occasionOpportunities(src: OpportunitySources): { occasionOpportunities: Opportunity[]; occasionLastScanTime: number } {
  const byKey = new Map<string, Opportunity>();
  for (const toast of parseList(src.stored('norvane_active_bg_toasts'))) {
    if (!isObj(toast) || typeof toast.symbol !== 'string' || (toast.direction !== 'long' && toast.direction !== 'short')) continue;
    const symbol = toast.symbol.toUpperCase();
    const live = src.livePrice(symbol);
    byKey.set(`${symbol}-${toast.direction}`, {
      symbol,
      price: live > 0 ? live : (num(toast.price) ?? 0),
      volume24h: num(toast.volume24h) ?? 0,
      combinedScore: Math.round(num(toast.score) ?? 0),
      riskCategory: src.riskText(riskKey(typeof toast.risk === 'string' ? toast.risk : src.riskTier(symbol))),
      timestamp: num(toast.timestamp) ?? src.now,
      direction: toast.direction,
      change: src.tickerChange(symbol) ?? 0,
    });
  }
  const level = src.stored('norvane_occasion_risk_level') ?? 'medium';
  const [lower, upper] = BOUNDS[level] ?? WIDE;
  const scanTime = num(src.stored('norvane_occasion_last_scan_time')) ?? src.now;
  for (const asset of parseList(src.stored('norvane_occasion_scanned_assets'))) {
    if (!isObj(asset) || typeof asset.symbol !== 'string') continue;
    const symbol = asset.symbol.toUpperCase();
    const score = num(isObj(asset.indicators) ? asset.indicators.combinedScore : undefined) ?? num(asset.combinedScore) ?? 50;
    const direction = score > upper ? 'long' : score < lower ? 'short' : null;
    if (direction === null || byKey.has(`${symbol}-${direction}`)) continue;
    const live = src.livePrice(symbol);
    byKey.set(`${symbol}-${direction}`, {
      symbol,
      price: live > 0 ? live : (num(asset.price) ?? 0),
      volume24h: num(asset.volume24h) ?? 0,
      combinedScore: Math.round(score),
      riskCategory: src.riskText(riskKey(typeof asset.risk === 'string' ? asset.risk : src.riskTier(symbol))),
      timestamp: scanTime,
      direction,
      change: src.tickerChange(symbol) ?? num(asset.priceChangePercent) ?? 0,
    });
  }
  const list = [...byKey.values()].sort((a, b) => b.combinedScore - a.combinedScore);
  return { occasionOpportunities: list, occasionLastScanTime: list.reduce((m, o) => Math.max(m, o.timestamp), 0) };
}
