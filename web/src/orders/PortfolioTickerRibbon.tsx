// The strip at the bottom of the dashboard: every untracked asset the account holds or has
// orders for, its live price or open profit alternating, the total in front, and the
// take-profit watch that sounds the alarm and, with automatic closing on, closes a position
// once the fresh exchange checks confirm the profit.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useActiveAssetsStore } from '../engine';
import { AssetAnalysisPopup } from '../market';
import { useAppStore } from '../shell/store';
import { userCodeOf } from '../shell/storeSlices/support';
import { useTickerPrices } from '../streams';
import { assetPopupPosition, playTakeProfitAlert, useHoldingsStore, useSignalsStore } from '../supervision';
import {
  buildRow,
  filledOrderCount,
  itemText,
  money,
  positionProfit,
  publishedPnls,
  ribbonCandidates,
  sortRows,
  storedSnapshots,
  symbolClass,
  totalTitle,
  uncovered,
  type PublishedPnl,
  type RibbonHolding,
  type RibbonOrder,
  type RibbonRow,
  type RibbonSignal,
} from './ribbon';
import { ALARM_REPEAT_MS, autoCloseAtTarget, reachedTarget, RELEASE_AFTER_MS } from './takeProfit';

declare global {
  interface Window {
    __desktopRibbonPnLs?: Record<string, PublishedPnl>;
    __lastFillTimeBySymbol?: Record<string, number>;
  }
}

export const SWITCH_EVERY_MS = 10_000;
export const FADE_MS = 900;
export const HOVER_OPEN_MS = 1_000;
const SHOWN = 12;

export interface PortfolioTickerRibbonProps {
  portfolioHoldings: readonly RibbonHolding[];
  activeOrders: readonly RibbonOrder[];
  bgToasts?: readonly RibbonSignal[];
  showOccasionSignals?: boolean;
  autoCloseEnabled: boolean;
  setAutoCloseEnabled: (v: boolean) => void;
  hoveredSymbol?: string | null;
  setHoveredSymbol?: (symbol: string | null) => void;
  onShowTickerChange?: (show: boolean) => void;
  now?: () => number;
}

function storedUserCode(): string | null {
  try {
    return window.localStorage.getItem('norvane_user_code') || window.localStorage.getItem('userCode') || null;
  } catch {
    return null;
  }
}

function lastFillAt(base: string): number | null {
  const map = window.__lastFillTimeBySymbol;
  if (!map) return null;
  const t = map[base] ?? map[`${base}USDT`];
  return typeof t === 'number' && Number.isFinite(t) ? t : null;
}

function safeStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function PortfolioTickerRibbon({
  portfolioHoldings,
  activeOrders,
  bgToasts = [],
  showOccasionSignals = false,
  autoCloseEnabled,
  setAutoCloseEnabled,
  hoveredSymbol = null,
  setHoveredSymbol,
  onShowTickerChange,
  now = Date.now,
}: PortfolioTickerRibbonProps) {
  const authenticated = useAppStore((s) => s.isAuthenticated);
  const market: 'futures' | 'spot' = useAppStore((s) => (s.marketType === 'spot' ? 'spot' : 'futures'));
  const language = useAppStore((s) => s.settings?.language || 'TR');
  const target = useAppStore((s) => Number(s.tradingParams?.pnlPercentage ?? 15) || 15);
  const user = useAppStore((s) => s.loggedInUser);
  const precisions = useActiveAssetsStore((s) => s.symbolPrecisions);
  const tracked = useActiveAssetsStore((s) => s.checked[market]);
  const nonchecked = useActiveAssetsStore((s) => s.nonchecked[market]);

  const [showProfit, setShowProfit] = useState(false);
  const [faded, setFaded] = useState(false);
  const [, setClock] = useState(0);
  // Assets being closed: the ref guards the effect against a second start, the state shows it.
  const closingRef = useRef(new Set<string>());
  const [closing, setClosing] = useState<ReadonlySet<string>>(new Set());
  const [frozen, setFrozen] = useState<RibbonRow[] | null>(null);
  const hoverTimer = useRef<number | null>(null);
  const [snapshotVersion, setSnapshotVersion] = useState(0);

  const userCode = userCodeOf(user) ?? null;
  const storage = safeStorage();

  const candidates = useMemo(
    () =>
      authenticated
        ? ribbonCandidates({ market, holdings: portfolioHoldings, orders: activeOrders, nonchecked, tracked, signals: bgToasts, showOccasionSignals })
        : [],
    [authenticated, market, portfolioHoldings, activeOrders, nonchecked, tracked, bgToasts, showOccasionSignals],
  );
  // Only the prices of the ribbon's own rows (and of the shown signals) render it again.
  const priceSymbols = useMemo(
    () => (showOccasionSignals ? [...candidates, ...bgToasts.map((s) => `${s.symbol.toUpperCase().replace(/USDT$/, '')}USDT`)] : candidates),
    [candidates, bgToasts, showOccasionSignals],
  );
  const tickers = useTickerPrices(priceSymbols, market);

  const rows = useMemo(() => {
    if (!authenticated) return [];
    const signals = bgToasts;
    const input = {
      market,
      holdings: portfolioHoldings,
      orders: activeOrders,
      signals,
      showOccasionSignals,
      livePrice: (s: string) => {
        const p = Number(tickers[s]);
        return Number.isFinite(p) && p > 0 ? p : null;
      },
      precision: (s: string) => precisions[s],
    };
    const built = candidates.map((s) => buildRow(s, input));
    return sortRows(built, (r) => (storage && userCode ? filledOrderCount(storage, userCode, market, r) : 0));
  }, [authenticated, market, portfolioHoldings, activeOrders, bgToasts, showOccasionSignals, candidates, tickers, precisions, storage, userCode]);

  const shownRows = frozen ?? rows;
  const trackedBases = useMemo(() => new Set(tracked.map((s) => s.replace(/USDT$/, ''))), [tracked]);
  const t = now();
  const reached = rows.filter((r) =>
    reachedTarget(
      { base: r.base, pnl: r.hasPnL ? r.totalPnL : null, livePrice: r.livePrice, activeSide: r.activeSide, activeQty: r.activeQty, entry: r.activeSide === 'long' ? r.longEntry : r.shortEntry },
      target,
      t,
      lastFillAt(r.base),
      trackedBases.has(r.base),
      closing.has(r.base),
    ),
  );
  const reachedKey = reached.map((r) => `${r.base}:${r.activeSide}`).join(',');

  useEffect(() => {
    onShowTickerChange?.(rows.length > 0);
  }, [rows.length, onShowTickerChange]);

  // The quiet time after a fill passes without any other change: look again each second.
  useEffect(() => {
    if (rows.length === 0) return undefined;
    const h = window.setInterval(() => setClock((c) => c + 1), 1_000);
    return () => window.clearInterval(h);
  }, [rows.length]);

  useEffect(() => {
    let fade: number | null = null;
    const h = window.setInterval(() => {
      setFaded(true);
      fade = window.setTimeout(() => {
        setShowProfit((p) => !p);
        setFaded(false);
      }, FADE_MS);
    }, SWITCH_EVERY_MS);
    return () => {
      window.clearInterval(h);
      if (fade !== null) window.clearTimeout(fade);
    };
  }, []);

  useEffect(() => {
    const onSnapshot = (): void => setSnapshotVersion((v) => v + 1);
    window.addEventListener('tradeHistorySnapshotUpdated', onSnapshot);
    return () => window.removeEventListener('tradeHistorySnapshotUpdated', onSnapshot);
  }, []);

  useEffect(() => {
    const docs = storage && userCode ? storedSnapshots(storage, userCode, market) : [];
    window.__desktopRibbonPnLs = publishedPnls(docs, rows);
  }, [rows, market, storage, userCode, snapshotVersion]);

  // The alarm: once when a row reaches the target; with automatic closing off, again every 1.2 s.
  const anyReached = reachedKey !== '';
  useEffect(() => {
    if (!anyReached) return undefined;
    playTakeProfitAlert();
    if (autoCloseEnabled) return undefined;
    const h = window.setInterval(() => playTakeProfitAlert(), ALARM_REPEAT_MS);
    return () => window.clearInterval(h);
  }, [anyReached, autoCloseEnabled]);

  useEffect(() => {
    if (!autoCloseEnabled || !anyReached) return;
    for (const row of reached) {
      if (closingRef.current.has(row.base) || row.activeSide === null) continue;
      closingRef.current.add(row.base);
      setClosing(new Set(closingRef.current));
      void autoCloseAtTarget({ userCode: userCode ?? storedUserCode(), base: row.base, side: row.activeSide, marketType: market, targetPercent: target }).finally(() => {
        window.setTimeout(() => {
          closingRef.current.delete(row.base);
          setClosing(new Set(closingRef.current));
        }, RELEASE_AFTER_MS);
      });
    }
    // `reached` is summed up by its key.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [reachedKey, autoCloseEnabled, market, target, userCode]);

  useEffect(() => {
    const close = (): void => setHoveredSymbol?.(null);
    window.addEventListener('norvane:close-occasion-popup', close);
    return () => window.removeEventListener('norvane:close-occasion-popup', close);
  }, [setHoveredSymbol]);

  useEffect(
    () => () => {
      if (hoverTimer.current !== null) window.clearTimeout(hoverTimer.current);
    },
    [],
  );

  if (!authenticated || rows.length === 0) return null;

  let total = 0;
  for (const row of rows) total += positionProfit(portfolioHoldings, market, row.base, row.livePrice);
  if (showOccasionSignals) {
    const shown = new Set(rows.map((r) => r.base));
    for (const s of bgToasts) {
      const b = s.symbol.toUpperCase().replace(/USDT$/, '');
      if (shown.has(b) || trackedBases.has(b)) continue;
      shown.add(b);
      const p = Number(tickers[`${b}USDT`]);
      total += positionProfit(portfolioHoldings, market, b, Number.isFinite(p) && p > 0 ? p : null);
    }
  }

  const enter = (row: RibbonRow): void => {
    setFrozen(shownRows);
    if (hoverTimer.current !== null) window.clearTimeout(hoverTimer.current);
    hoverTimer.current = window.setTimeout(() => setHoveredSymbol?.(row.symbol), HOVER_OPEN_MS);
  };
  const leave = (): void => {
    setFrozen(null);
    if (hoverTimer.current !== null) window.clearTimeout(hoverTimer.current);
    hoverTimer.current = null;
  };
  const popupAt = assetPopupPosition(window.innerWidth, window.innerHeight);

  return (
    <div className="bottom-ticker-ribbon">
      <label className="ribbon-autoclose" title={`Position OtoClose (Take Profit with %${target} PnL)`}>
        <input type="checkbox" checked={autoCloseEnabled} onChange={(e) => setAutoCloseEnabled(e.target.checked)} />%{target} TP
      </label>
      <span className={`ribbon-total ${total >= 0 ? 'ribbon-green' : 'ribbon-red'}`} title={totalTitle(language)}>
        {money(total)}
      </span>
      <div className={`ribbon-items${faded ? ' ribbon-faded' : ''}`}>
        {shownRows.slice(0, SHOWN).map((row) => {
          const isReached =
            !closing.has(row.base) &&
            row.hasPnL &&
            row.activeSide !== null &&
            row.totalPnL >= (row.activeQty * ((row.activeSide === 'long' ? row.longEntry : row.shortEntry) || (row.livePrice ?? 0)) * target) / 100;
          const classes = ['ribbon-item', 'ticker-item'];
          if (row.isAnyOrderNear) classes.push('toast-order-flicker');
          if (uncovered(row)) classes.push('ribbon-uncovered');
          else if (row.occasionDirection === 'long' || row.occasionDirection === 'short') classes.push(`ticker-occasion-${row.occasionDirection}`);
          const showsProfit = showProfit && row.hasPnL && row.totalPnL !== 0;
          return (
            <div
              key={row.base}
              className={classes.join(' ')}
              onMouseEnter={() => enter(row)}
              onMouseLeave={leave}
              onClick={() => window.dispatchEvent(new CustomEvent('openDetailedReport', { detail: { symbol: row.symbol, marketType: market } }))}
            >
              <span className={`ribbon-symbol ${symbolClass(row, isReached)}`}>{row.base}:</span>
              <span className={showsProfit ? (row.totalPnL >= 0 ? 'ribbon-green' : 'ribbon-red') : 'ribbon-price'}>{itemText(row, showProfit)}</span>
            </div>
          );
        })}
      </div>
      {hoveredSymbol !== null && rows.some((r) => r.symbol === hoveredSymbol) && (
        <AssetAnalysisPopup symbol={hoveredSymbol} position={popupAt} onClose={() => setHoveredSymbol?.(null)} />
      )}
    </div>
  );
}

/** The ribbon as the dashboard mounts it, fed from the holdings, signals and settings stores. */
export function DashboardRibbon() {
  const holdings = useHoldingsStore((s) => s.holdings);
  const orders = useHoldingsStore((s) => s.activeOrders);
  const signals = useSignalsStore((s) => s.signals);
  const showOccasionSignals = useAppStore((s) => s.showOccasionSignals);
  const autoClose = useAppStore((s) => s.positionAutoClose);
  const [hovered, setHovered] = useState<string | null>(null);
  return (
    <PortfolioTickerRibbon
      portfolioHoldings={holdings}
      activeOrders={orders}
      bgToasts={signals}
      showOccasionSignals={showOccasionSignals}
      autoCloseEnabled={autoClose}
      setAutoCloseEnabled={(v) => useAppStore.getState().setPositionAutoClose(v)}
      hoveredSymbol={hovered}
      setHoveredSymbol={setHovered}
    />
  );
}
