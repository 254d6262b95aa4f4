// The page's refresh after a fill: the symbol's trades are read again, the realised prices, the
// executed-orders caches and the fill time follow them, the position is re-read, the order
// opposite the fill is re-priced at once, and the symbol's freshness starts over. At most once per
// symbol a minute; a ban or a failed read frees the symbol for the next fill.
import { checkBanBeforeApiCall, guardedInvoke } from '../exchange-guards';
import { addDebugMessage, useAppStore } from '../shell/store';
import { useActiveAssetsStore } from './activeAssets';
import { systemClock, type EngineClock } from './clock';
import { freshnessStart } from './freshnessTimer';
import { dispatch, readLocalObject, writeLocal } from './internal';
import { positionReader } from './positions';
import { forceUpdateOppositeOrder } from './reconcile';
import { saveRealizedTradePrice } from './strictPriceRule';

export const PAGE_REFRESH_COOLDOWN_MS = 60_000;
export const TRADES_READ_LIMIT = 50;
/** The newest trades a symbol's group of the executed-orders cache keeps after a fill. */
export const CACHED_TRADES_PER_FILL = 10;

type Trade = Record<string, unknown>;

const lastRefreshAt = new Map<string, number>();
let clock: EngineClock = systemClock;

/** The clock the cooldown runs on (tests move a fake one). */
export function configureTradingPageClock(next: EngineClock): void {
  clock = next;
}

/** Forgets every symbol's cooldown (tests, and a fresh login). */
export function resetTradingPageRefresh(): void {
  lastRefreshAt.clear();
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function msTime(value: unknown): number {
  const n = Number(value);
  if (!Number.isFinite(n) || n <= 0) return 0;
  return n < 1e12 ? n * 1_000 : n;
}

function tradeTime(trade: Trade): number {
  return msTime(trade.time ?? trade.transactionTime ?? trade.T);
}

function tradeSide(trade: Trade): 'BUY' | 'SELL' {
  const side = String(trade.side ?? '').toUpperCase().trim();
  if (side === 'BUY' || side === 'SELL') return side;
  return trade.isBuyer === true || trade.buyer === true ? 'BUY' : 'SELL';
}

function sameSymbol(entry: unknown, symbol: string): boolean {
  return entry !== null && typeof entry === 'object' && String((entry as Trade).symbol ?? '').toUpperCase().trim() === symbol;
}

/** The symbol's group becomes its newest trades; the market's cache also lists them first. */
function updateExecutedCaches(symbol: string, marketType: string, newest: Trade[]): void {
  const marketKey = `tooltip_cached_data_${marketType}`;
  const market = readLocalObject(marketKey) ?? { filledOrders: [], assetGroups: {}, avgPrices: {}, cacheVersion: 2, maxOrdersPerAsset: 300 };
  const others = (Array.isArray(market.filledOrders) ? (market.filledOrders as unknown[]) : []).filter((o) => !sameSymbol(o, symbol));
  const groups = { ...((market.assetGroups as Record<string, unknown>) ?? {}), [symbol]: newest };
  writeLocal(marketKey, JSON.stringify({ ...market, assetGroups: groups, filledOrders: [...newest, ...others], updatedAt: clock.now() }));
  const shared = readLocalObject('tooltip_cached_data');
  if (shared !== null) {
    const sharedGroups = { ...((shared.assetGroups as Record<string, unknown>) ?? {}), [symbol]: newest };
    writeLocal('tooltip_cached_data', JSON.stringify({ ...shared, assetGroups: sharedGroups }));
  }
}

function writeFillTime(symbol: string, time: number): void {
  const times = (readLocalObject('last_filled_order_times') ?? {}) as Record<string, unknown>;
  times[symbol] = time;
  writeLocal('last_filled_order_times', JSON.stringify(times));
}

function writeNewestFillTime(): void {
  const times = readLocalObject('last_filled_order_times') ?? {};
  const newest = Math.max(0, ...Object.values(times).map((t) => (Number(t) > 0 ? Number(t) : 0)));
  if (newest > 0) writeLocal('freshness_last_filled_at', String(newest));
}

function resetFreshness(symbol: string): number {
  const value = freshnessStart();
  const map = readLocalObject('tradeFreshnessMap') ?? {};
  map[symbol] = value;
  writeLocal('tradeFreshnessMap', JSON.stringify(map));
  dispatch('tradeFreshnessUpdated', { freshnessMap: map });
  addDebugMessage('info', `✅ ${symbol} freshness → ${value} (fill sonrası reset)`);
  return value;
}

/**
 * Refreshes what the page knows of one symbol after a fill. With `filledDirection` the working
 * order on the other side is re-priced at once; a caller whose counter order already priced that
 * side for this fill leaves it out.
 */
export async function updateTradingPageForSymbol(symbolArg: string, filledDirection?: string): Promise<void> {
  const symbol = String(symbolArg).toUpperCase().trim();
  if (!symbol) return;
  const now = clock.now();
  const last = lastRefreshAt.get(symbol);
  if (last !== undefined && now - last < PAGE_REFRESH_COOLDOWN_MS) {
    console.log(`⏭️ updateTradingPageForSymbol atlandı - Cooldown (${symbol}, ${Math.ceil((PAGE_REFRESH_COOLDOWN_MS - (now - last)) / 1_000)}sn kaldı)`);
    return;
  }
  lastRefreshAt.set(symbol, now);
  try {
    if (!checkBanBeforeApiCall()) {
      lastRefreshAt.delete(symbol);
      return;
    }
    const state = useAppStore.getState();
    const userCode = state.loggedInUser?.userCode;
    if (!userCode) {
      lastRefreshAt.delete(symbol);
      return;
    }
    const marketType = state.marketType === 'spot' ? 'spot' : 'futures';
    let answer: unknown;
    try {
      answer = await guardedInvoke('get_merged_user_trades', { userCode: String(userCode), symbol, limit: TRADES_READ_LIMIT });
    } catch (error) {
      // The limiter's refusal, a ban or a failed read: the next fill may try again at once.
      lastRefreshAt.delete(symbol);
      throw error;
    }
    const trades = (Array.isArray(answer) ? (answer as unknown[]) : []).filter(
      (t): t is Trade => t !== null && typeof t === 'object',
    );
    const sorted = [...trades].sort((a, b) => tradeTime(b) - tradeTime(a));
    const newestTime = sorted.length > 0 ? tradeTime(sorted[0] as Trade) : 0;
    for (const side of ['BUY', 'SELL'] as const) {
      // Newest first, and of two trades at one time the later one in the answer wins.
      let best: Trade | undefined;
      for (const trade of trades) {
        if (tradeSide(trade) !== side) continue;
        if (best === undefined || tradeTime(trade) >= tradeTime(best)) best = trade;
      }
      const price = best ? Number(best.price) : 0;
      if (best && Number.isFinite(price) && price > 0) saveRealizedTradePrice(symbol, side, price, tradeTime(best) || undefined);
    }
    updateExecutedCaches(symbol, marketType, sorted.slice(0, CACHED_TRADES_PER_FILL));
    writeFillTime(symbol, newestTime);

    try {
      await positionReader.updatePositionForAsset(symbol);
      addDebugMessage('info', `✅ ${symbol} pozisyon güncellendi`);
    } catch (error) {
      addDebugMessage('warning', `⚠️ ${symbol} pozisyon güncelleme hatası: ${errorText(error)}`);
    }

    if (filledDirection && useActiveAssetsStore.getState().isChecked(symbol, marketType)) {
      await forceUpdateOppositeOrder(symbol, filledDirection);
    }

    resetFreshness(symbol);
    dispatch('updateTradingPage', { force: true, affectedAssets: [symbol], filledOrdersCount: 1 });
    writeNewestFillTime();
    dispatch('filledOrderDetected', { symbol });
  } catch (error) {
    addDebugMessage('error', `❌ ${symbol} trade sayfası güncelleme hatası: ${errorText(error)}`);
  }
}
