// The chart header's own controls and badges: the asset's skip switch (it takes the asset out of
// the panic actions, on the phone too), the badge of its trade freshness and, on futures, its
// position figures (net, exposure share, long, short and the grid bots' quantity; on spot the
// held quantity, the grid bots' and their sum).
import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { gridPositionOf } from '../engine';
import { decimalText, exactDecimal, subtractExact, sumExact } from '../shell/exactDecimals';
import { t } from '../shell/i18n';
import { useAppStore } from '../shell/store';
import { readLocal, readLocalJson, readLocalObject, writeLocal } from '../shell/storeSlices/support';
import { accountWebSocketEventBroker, useMarketDataStore } from '../streams';
import { chartBase, quantityText } from './chartData';
import { readChartSpotPositions, syncChartSkip } from './chartSources';

export const SKIP_KEY_PREFIX = 'skip_asset_';
/** Shown while logged out, where no fill has been read. */
export const LOGGED_OUT_FRESHNESS = 1.05;

interface LockInputs {
  ipRestrictionActive: boolean;
  isAuthenticated: boolean;
  binanceEnabled: boolean;
  isAccountWebSocketConnected: boolean;
  accountWebSocketReconnecting: boolean;
  isListenKeyCreating: boolean;
  isWebSocketConnecting: boolean;
}

/** Why the skip switch is locked, as its tooltip says; null when it is free. */
export function skipLock(s: LockInputs): string | null {
  if (s.ipRestrictionActive) return 'Binance IP Restriction - Locked';
  const streamBusy = s.isAccountWebSocketConnected || s.accountWebSocketReconnecting || s.isListenKeyCreating || s.isWebSocketConnecting;
  if (s.isAuthenticated && s.binanceEnabled && !streamBusy) return 'AWS Connection Closed - Locked';
  if (s.isAuthenticated && !s.binanceEnabled) return 'Binance Connection Required - Locked';
  return null;
}

/** The freshness badge of a symbol: its value with one decimal, whether it is the map's largest, and the header's class. */
export function freshnessBadge(map: unknown, symbol: string, loggedIn: boolean): { text: string; max: boolean; cls: string } {
  const values = map !== null && typeof map === 'object' ? (map as Record<string, unknown>) : {};
  const own = Number(values[symbol]);
  const value = !loggedIn ? LOGGED_OUT_FRESHNESS : Number.isFinite(own) ? own : LOGGED_OUT_FRESHNESS;
  const all = Object.values(values).map(Number).filter(Number.isFinite);
  const max = loggedIn && Number.isFinite(own) && all.length > 1 && own >= Math.max(...all) && own > Math.min(...all);
  const cls = value >= 3.2 ? 'freshness-high' : value >= 1.8 ? 'freshness-medium' : 'freshness-low';
  return { text: value.toFixed(1), max, cls };
}

function storedMap(): unknown {
  return readLocalObject('tradeFreshnessMap') ?? {};
}

/** One per symbol: the chart keys it by its symbol, so a new symbol reads its own flag. */
export function ChartSkipSwitch({ symbol }: { symbol: string }) {
  const upper = symbol.toUpperCase();
  const key = `${SKIP_KEY_PREFIX}${upper}`;
  const [skipped, setSkipped] = useState(() => readLocal(key) === 'true');
  const lock = useAppStore((s) => skipLock(s));
  useEffect(() => {
    const onChanged = (e: Event): void => {
      const detail = (e as CustomEvent<{ symbol?: unknown; skipped?: unknown }>).detail;
      if (String(detail?.symbol ?? '').toUpperCase() === upper && typeof detail?.skipped === 'boolean') setSkipped(detail.skipped);
    };
    const onReset = (): void => {
      setSkipped(false);
      writeLocal(key, 'false');
      syncChartSkip(upper, false);
    };
    window.addEventListener('assetSkipStateChanged', onChanged);
    window.addEventListener('resetAllAssetSkips', onReset);
    return () => {
      window.removeEventListener('assetSkipStateChanged', onChanged);
      window.removeEventListener('resetAllAssetSkips', onReset);
    };
  }, [key, upper]);
  const change = (next: boolean): void => {
    setSkipped(next);
    writeLocal(key, String(next));
    window.dispatchEvent(new CustomEvent('assetSkipStateChanged', { detail: { symbol: upper, skipped: next } }));
    syncChartSkip(upper, next);
  };
  return (
    <label className={`chart-skip-switch${lock ? ' locked' : ''}`} title={lock ?? t('skip_asset')}>
      <input type="checkbox" className="asset-skip-checkbox" checked={skipped} disabled={lock !== null} onChange={(e) => change(e.target.checked)} aria-label={t('skip_asset')} />
    </label>
  );
}

/** The symbol's freshness badge, following "tradeFreshnessUpdated". */
export function useFreshnessBadge(symbol: string): { text: string; max: boolean; cls: string } {
  const upper = symbol.toUpperCase();
  const loggedIn = useAppStore((s) => s.isAuthenticated);
  // The map as last announced, for the symbol it was taken for; another symbol reads the stored one.
  const [held, setHeld] = useState<{ symbol: string; map: unknown }>(() => ({ symbol: upper, map: storedMap() }));
  const map = held.symbol === upper ? held.map : storedMap();
  useEffect(() => {
    const onUpdate = (e: Event): void => {
      const next = (e as CustomEvent<{ freshnessMap?: unknown }>).detail?.freshnessMap;
      setHeld({ symbol: upper, map: next !== null && typeof next === 'object' ? next : storedMap() });
    };
    window.addEventListener('tradeFreshnessUpdated', onUpdate);
    return () => window.removeEventListener('tradeFreshnessUpdated', onUpdate);
  }, [upper]);
  return freshnessBadge(map, upper, loggedIn);
}

export function FreshnessBadge({ badge }: { badge: { text: string; max: boolean; cls: string } }) {
  return (
    <span className={`freshness-badge trade-freshness-badge ${badge.cls}${badge.max ? ' max' : ''}`} title="Trade freshness">
      {badge.text}
      {badge.max && <span className="freshness-max">max</span>}
    </span>
  );
}

/** The class of an asset's exposure share by its place among all shares; null when all are equal. */
export function shareClass(own: number, all: readonly number[]): string | null {
  const values = all.filter(Number.isFinite);
  if (values.length === 0 || !Number.isFinite(own)) return null;
  const min = Math.min(...values);
  const max = Math.max(...values);
  if (max === min) return null;
  if (own <= min) return 'percentage-min';
  if (own >= max) return 'percentage-max';
  const place = (own - min) / (max - min);
  return place < 1 / 3 ? 'percentage-low' : place < 2 / 3 ? 'percentage-medium' : 'percentage-high';
}

const finiteOr = (v: unknown, fallback: number): number => {
  const n = typeof v === 'string' && v.trim() === '' ? Number.NaN : Number(v);
  return Number.isFinite(n) ? n : fallback;
};

/** The long and short quantities of the asset: its stored keys (base, then full form), else the last read's snapshot. */
export function storedSides(upper: string): { long: number; short: number } {
  const base = chartBase(upper);
  const key = (side: 'long' | 'short'): number | null => {
    for (const form of [base, upper]) {
      const text = readLocal(`${form}_${side}_qty`);
      if (text !== null && Number.isFinite(Number(text))) return Number(text);
    }
    return null;
  };
  const long = key('long');
  const short = key('short');
  if (long !== null && short !== null) return { long, short };
  const list = readLocalJson('futures_positions_snapshot');
  const entry = Array.isArray(list)
    ? list.find((p): p is Record<string, unknown> => {
        const symbol = p !== null && typeof p === 'object' ? String((p as Record<string, unknown>).symbol ?? '').toUpperCase() : '';
        return symbol === upper || symbol === base;
      })
    : undefined;
  return { long: long ?? finiteOr(entry?.long_qty, 0), short: short ?? finiteOr(entry?.short_qty, 0) };
}

export const POSITION_BADGE_MS = 2_200;
export const POSITION_EVENTS = ['futuresPositionsUpdated', 'positions-updated', 'assetPercentagesUpdated', 'gridPosUpdated'] as const;

export interface PositionFigures {
  long: number;
  short: number;
  grid: number;
  net: number;
  share: { text: string; cls: string | null } | null;
}

/** The header's position figures of a futures asset; logged out the sides are 0. */
export function positionFigures(upper: string, loggedIn: boolean, grid: number): PositionFigures {
  const sides = loggedIn ? storedSides(upper) : { long: 0, short: 0 };
  const net = sumExact([subtractExact(sides.long, sides.short), grid]);
  const shares = readLocalObject('asset_percentages') ?? {};
  const base = chartBase(upper);
  const own = finiteOr(shares[upper] ?? shares[base], Number.NaN);
  const share = Number.isFinite(own) ? { text: `${own.toFixed(1)}%`, cls: shareClass(own, Object.values(shares).map((v) => finiteOr(v, Number.NaN))) } : null;
  return { ...sides, grid, net, share };
}

/**
 * Every 2.2 s (logged in, exchange on) the header's net quantity and its worth at the ticker price
 * are stored for the rest of the page; the badges are drawn again on that beat and on `events`.
 */
function useHeaderPositionBeat(upper: string, netOf: () => number, events: readonly string[]): void {
  const [, setTick] = useState(0);
  const netRef = useRef(netOf);
  useEffect(() => {
    netRef.current = netOf;
  });
  useEffect(() => {
    const bump = (): void => setTick((n) => n + 1);
    const store = (): void => {
      const s = useAppStore.getState();
      if (s.isAuthenticated && s.binanceEnabled) {
        const net = netRef.current();
        const price = Number(useMarketDataStore.getState().getFuturesPrice(upper)) || 0;
        writeLocal(`${upper}_net_position`, decimalText(net));
        writeLocal(`${upper}_asset_pos_amount`, String(Math.abs(net) * price));
      }
      bump();
    };
    for (const name of events) window.addEventListener(name, bump);
    const timer = window.setInterval(store, POSITION_BADGE_MS);
    return () => {
      for (const name of events) window.removeEventListener(name, bump);
      window.clearInterval(timer);
    };
  }, [upper, events]);
}

/** The futures position badges. */
export function ChartPositionBadges({ symbol, stepDecimals }: { symbol: string; stepDecimals?: number }) {
  const upper = symbol.toUpperCase();
  const loggedIn = useAppStore((s) => s.isAuthenticated);
  useHeaderPositionBeat(upper, () => positionFigures(upper, true, gridPositionOf(upper)).net, POSITION_EVENTS);
  const f = positionFigures(upper, loggedIn, gridPositionOf(upper));
  const q = (v: number): string => quantityText(Math.abs(v), stepDecimals);
  return (
    <span className="position-badges chart-positions" data-testid="chart-position-badges">
      <span className={`net-position-badge ${f.net >= 0 ? 'long' : 'short'} pos-badge pos-tot-q ${f.net >= 0 ? 'pos-long' : 'pos-short'}`}>
        <span className="pos-label">Net P:</span> {q(f.net)}
      </span>
      {f.share && <span className={`asset-percentage-badge pos-badge pos-percentage${f.share.cls ? ` ${f.share.cls}` : ''}`}>{f.share.text}</span>}
      <span className="position-qty-badge positive pos-badge pos-long">
        <span className="pos-label">Long:</span> {q(f.long)}
      </span>
      <span className="position-qty-badge negative pos-badge pos-short">
        <span className="pos-label">Short:</span> {q(f.short)}
      </span>
      <span className={`position-qty-badge ${f.grid >= 0 ? 'positive pos-badge pos-grid-positive' : 'negative pos-badge pos-grid-negative'}`}>
        <span className="pos-label">Grid:</span> {q(f.grid)}
      </span>
    </span>
  );
}

/** The held quantity (free + locked) an account stream's balance update tells of the asset; null when it tells of another or nothing readable. */
export function spotBalanceQuantity(payload: unknown, base: string): number | null {
  if (payload === null || typeof payload !== 'object') return null;
  const b = payload as Record<string, unknown>;
  if (String(b.asset ?? '').toUpperCase() !== base) return null;
  // The spot stream names both parts; the futures wallet's update (no free or locked) is no holding.
  if (exactDecimal(b.free) === null || exactDecimal(b.locked) === null) return null;
  return sumExact([b.free, b.locked]);
}

/** The asset's held quantity in a spot read of the positions: its entry's quantity, 0 when the read lists it not; null for an unreadable answer. */
export function spotReadQuantity(answer: unknown, upper: string): number | null {
  if (!Array.isArray(answer)) return null;
  const base = chartBase(upper);
  const entry = answer.find((p): p is Record<string, unknown> => p !== null && typeof p === 'object' && chartBase(String((p as Record<string, unknown>).symbol ?? '').toUpperCase()) === base);
  return entry === undefined ? 0 : finiteOr(entry.long_qty ?? entry.longQty, 0);
}

export const SPOT_EVENTS = ['gridPosUpdated'] as const;

/**
 * The spot badges: Tot.Q (held + grid), Spot (free + locked of the asset, from the account
 * stream's balance updates after a first read of the spot positions) and Grid.
 */
export function ChartSpotBadges({ symbol, stepDecimals }: { symbol: string; stepDecimals?: number }) {
  const upper = symbol.toUpperCase();
  const base = chartBase(upper);
  const userCode = useAppStore((s) => (s.isAuthenticated ? String(s.loggedInUser?.userCode ?? '') : ''));
  const startupActive = useAppStore((s) => s.isStartupProcessActive === true);
  // The held quantity with the asset and user it was taken for; another asset or user starts from 0.
  const [held, setHeld] = useState<{ key: string; qty: number }>({ key: '', qty: 0 });
  const key = `${upper}|${userCode}`;
  const spot = userCode && held.key === key ? held.qty : 0;
  useEffect(() => {
    if (!userCode) return undefined;
    let live = true;
    // A balance update heard while the first read is out is newer than its answer.
    let streamed = false;
    const id = accountWebSocketEventBroker.subscribeBalanceUpdate((payload) => {
      const qty = spotBalanceQuantity(payload, base);
      if (qty === null) return;
      streamed = true;
      setHeld({ key, qty });
    });
    if (!startupActive)
      void readChartSpotPositions(userCode).then((answer) => {
        const qty = spotReadQuantity(answer, upper);
        if (live && !streamed && qty !== null) setHeld({ key, qty });
      });
    return () => {
      live = false;
      accountWebSocketEventBroker.unsubscribe(id);
    };
  }, [key, upper, base, userCode, startupActive]);
  useHeaderPositionBeat(upper, () => sumExact([spot, gridPositionOf(upper)]), SPOT_EVENTS);
  const grid = gridPositionOf(upper);
  const total = sumExact([spot, grid]);
  const q = (v: number): string => quantityText(Math.abs(v), stepDecimals);
  return (
    <span className="position-badges" data-testid="chart-spot-badges">
      <span className={`net-position-badge ${total >= 0 ? 'long' : 'short'}`}>Tot.Q: {q(total)}</span>
      <span className="position-qty-badge positive">Spot: {q(spot)}</span>
      <span className={`position-qty-badge ${grid >= 0 ? 'positive' : 'negative'}`}>Grid: {q(grid)}</span>
    </span>
  );
}

export interface ChartStats {
  totalPnl: number | null;
  buyQty: number | null;
  avgBuy: number | null;
  sellQty: number | null;
  avgSell: number | null;
}

const figure = (v: unknown): number | null => {
  if (v === null || v === undefined || (typeof v === 'string' && v.trim() === '')) return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
};

function rowStats(row: unknown): ChartStats | null {
  if (row === null || typeof row !== 'object') return null;
  const r = row as Record<string, unknown>;
  const stats = { totalPnl: figure(r.totalPnl), buyQty: figure(r.buyQtyTotal), avgBuy: figure(r.avgBuyPrice), sellQty: figure(r.sellQtyTotal), avgSell: figure(r.avgSellPrice) };
  // A row that has read no fill yet (its figures all empty) tells nothing.
  return Object.values(stats).every((v) => v === null) ? null : stats;
}

/**
 * The asset's trade statistics: its row of the user's trade-history snapshot of the market (by the
 * full symbol, the base, or any row of that base), else its open position's figures at the header
 * price (total = (price − average buy) × buy quantity + (average sell − price) × sell quantity).
 * Only this user's snapshot of this market is read: another's, or the other market's, is not its figures.
 */
export function chartStats(upper: string, userCode: string, market: 'futures' | 'spot', headerPrice: number): ChartStats | null {
  const base = chartBase(upper);
  // An unreadable snapshot counts as none.
  const rows = userCode ? readLocalObject(`tradeHistory:snapshot:${userCode}:${market}`)?.rowMetricsBySymbol : null;
  if (rows !== null && rows !== undefined && typeof rows === 'object') {
    const byKey = rows as Record<string, unknown>;
    const key = [upper, base].find((k) => Object.hasOwn(byKey, k)) ?? Object.keys(byKey).find((k) => chartBase(k) === base);
    const found = key === undefined ? null : rowStats(byKey[key]);
    if (found) return found;
  }
  const stored = (key: string): number => figure(readLocal(`${base}_${key}`) ?? readLocal(`${upper}_${key}`)) ?? 0;
  const buyQty = stored('long_qty');
  const sellQty = stored('short_qty');
  if (!(buyQty > 0) && !(sellQty > 0)) return null;
  const avgBuy = stored('long_entry_price');
  const avgSell = stored('short_entry_price');
  const price = headerPrice > 0 ? headerPrice : 0;
  const total = price > 0 ? (price - avgBuy) * buyQty + (avgSell - price) * sellQty : null;
  return { totalPnl: total, buyQty, avgBuy: avgBuy > 0 ? avgBuy : null, sellQty, avgSell: avgSell > 0 ? avgSell : null };
}

export function moneyText(v: number | null): string {
  if (v === null || !Number.isFinite(v)) return '--';
  return v < 0 ? `-$${Math.abs(v).toFixed(2)}` : `$${v.toFixed(2)}`;
}

export const STATS_BOX = { width: 200, height: 120, gap: 8, edge: 2 } as const;

/** The statistics box beside the name: right of it, left when it would leave the window, 2 px inside, centred on it. */
export function statsBoxPlace(name: { left: number; right: number; top: number; height: number }, winWidth: number, winHeight: number): { left: number; top: number } {
  const { width, height, gap, edge } = STATS_BOX;
  let left = name.right + gap;
  if (left + width > winWidth - edge) left = name.left - gap - width;
  left = Math.max(edge, Math.min(left, winWidth - width - edge));
  const top = Math.max(edge, Math.min(name.top + name.height / 2 - height / 2, winHeight - height - edge));
  return { left, top };
}

/**
 * The asset's name, coloured by its total profit, with its statistics box while the pointer rests
 * on it. The box stands on the page's body: the chart's own boxes would clip or move it.
 */
export function ChartSymbolName({ symbol, base, headerPrice, stepDecimals }: { symbol: string; base: string; headerPrice: number; stepDecimals?: number }) {
  const upper = symbol.toUpperCase();
  const userCode = useAppStore((s) => String(s.loggedInUser?.userCode ?? ''));
  const market = useAppStore((s) => (s.marketType === 'spot' ? 'spot' : 'futures'));
  const [box, setBox] = useState<{ left: number; top: number } | null>(null);
  const [, setTick] = useState(0);
  useEffect(() => {
    const bump = (): void => setTick((n) => n + 1);
    window.addEventListener('tradeHistorySnapshotUpdated', bump);
    return () => window.removeEventListener('tradeHistorySnapshotUpdated', bump);
  }, []);
  const stats = chartStats(upper, userCode, market, headerPrice);
  const pnl = stats?.totalPnl ?? null;
  const tone = pnl === null || pnl === 0 ? '' : pnl > 0 ? ' pnl-positive' : ' pnl-negative';
  const qty = (v: number | null): string => (v === null ? '--' : quantityText(v, stepDecimals));
  return (
    <span
      className={`symbol-name${tone}`}
      data-testid="chart-symbol-name"
      onMouseEnter={(e) => {
        const r = e.currentTarget.getBoundingClientRect();
        setBox(statsBoxPlace({ left: r.left, right: r.right, top: r.top, height: r.height }, window.innerWidth, window.innerHeight));
      }}
      onMouseLeave={() => setBox(null)}
    >
      {base}
      {box &&
        createPortal(
          <span
            className="chart-stats-box symbol-stats-tooltip"
            data-testid="chart-stats-box"
            style={{ left: box.left, top: box.top, width: STATS_BOX.width, height: STATS_BOX.height }}
          >
            {stats ? (
              <>
                <span className={`stats-row stats-total symbol-stats-tooltip-header${tone}`}>
                  <span className="k">Total PnL</span> <b className="symbol-stats-tooltip-pnl">{moneyText(pnl)}</b>
                </span>
                <span className="symbol-stats-tooltip-body">
                  {(
                    [
                      ['Total BUY Qty', qty(stats.buyQty)],
                      ['We.Avg. BUY', moneyText(stats.avgBuy)],
                      ['Total SELL Qty', qty(stats.sellQty)],
                      ['We.Avg. SELL', moneyText(stats.avgSell)],
                    ] as const
                  ).map(([label, value]) => (
                    <span key={label} className="stats-row row">
                      <span className="k">{label}</span> <b className="v">{value}</b>
                    </span>
                  ))}
                </span>
              </>
            ) : (
              <span className="stats-row symbol-stats-tooltip-empty">No history stats</span>
            )}
          </span>,
          document.body,
        )}
    </span>
  );
}
