// The page's filled-order statistics: asked in bulk from the native side for the symbols that
// matter, kept per user and market in browser storage and in the user's settings storage,
// counted forward on every fill without waiting for the exchange, and turned into the rows of
// the trade-history snapshot and the average-price tooltip data that other screens read.
// Statistics never outlive a window load: the first refresh after a reload asks the exchange.
import { orderUpdateTimer, saveRealizedTradePrice, useActiveAssetsStore, type EngineClock, systemClock } from '../engine';
import { guardedInvoke } from '../exchange-guards';
import { useGridBotStore } from '../grid/gridStore';
import { storage } from '../shell/storage';
import { STORAGE_KEYS } from '../shell/storageConstants';
import { useAppStore } from '../shell/store';
import { snapshotKey, SNAPSHOT_CACHE_VERSION, type Market, type TradeHistoryRowMetrics } from './tradeMetrics';

export interface FilledOrderStats {
  avgBuyPrice: number | null;
  avgSellPrice: number | null;
  buyQtyTotal: number | null;
  sellQtyTotal: number | null;
  buyQuoteTotal: number | null;
  sellQuoteTotal: number | null;
  oldestBuyTime: number | null;
  oldestSellTime: number | null;
  minQtyTotal: number | null;
  filledOrderCount: number;
}

export interface StatsSnapshot {
  userCode: string;
  marketType: Market;
  updatedAt: number;
  statsBySymbol: Record<string, FilledOrderStats>;
}

export const BULK_THROTTLE_MS = 15_000;
export const FRESH_MS = 600_000;
export const BULK_TIMEOUT_MS = 30_000;
export const LAST_UPDATED_KEY = 'filled_stats_last_updated';
const BULK_LIMIT = 1000;
const PURGE_PATTERNS = [
  'tooltip_cached_data',
  'klines_',
  'futures_orders_data',
  'asset_percentages',
  'last_filled_order_times',
  'norvane_onchain_alerts',
  '_asset_pos_amount',
];

declare global {
  interface Window {
    __refreshFilledStatsSnapshot?: (marketType?: string, force?: boolean) => unknown;
    __lastFillTimeBySymbol?: Record<string, number>;
  }
}

/** Keys that may become object properties; anything else is ignored on write and absent on read. */
export function isSafeKey(key: unknown): key is string {
  return (typeof key === 'string' || typeof key === 'number') && !['__proto__', 'constructor', 'prototype'].includes(String(key));
}

/** A symbol as the exchange writes it; anything else is never asked for nor stored. */
export const SYMBOL = /^[A-Z0-9]{1,32}$/;

export const statsKey = (userCode: string, market: Market): string => `filled_order_stats_${userCode}_${market}`;
export const settingsKey = (market: Market): string => `${STORAGE_KEYS.FILLED_ORDER_STATS_SNAPSHOT}_${market}`;
const tooltipKey = (market: Market): string => `tooltip_cached_data_${market}`;

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const marketOf = (v: unknown): Market => (String(v).toLowerCase() === 'spot' ? 'spot' : 'futures');

function isQuota(error: unknown): boolean {
  const name = (error as { name?: unknown } | null)?.name;
  return name === 'QuotaExceededError' || name === 'NS_ERROR_DOM_QUOTA_REACHED';
}

/** Writes to localStorage; on a full store drops the caches that can be rebuilt and tries once more. */
export function quotaGuardedWrite(key: string, text: string): boolean {
  try {
    window.localStorage.setItem(key, text);
    return true;
  } catch (error) {
    if (!isQuota(error)) return false;
  }
  console.warn(`⚠️ LocalStorage Quota Exceeded for key: ${key}. Purging non-essential data...`);
  try {
    const doomed: string[] = [];
    for (let i = 0; i < window.localStorage.length; i++) {
      const k = window.localStorage.key(i);
      if (k !== null && PURGE_PATTERNS.some((p) => k.includes(p))) doomed.push(k);
    }
    for (const k of doomed) window.localStorage.removeItem(k);
    window.localStorage.setItem(key, text);
    console.log(`✅ Retry successful for key: ${key} after purge.`);
    return true;
  } catch {
    console.error(`❌ Still QuotaExceeded for ${key} after purge!`);
    return false;
  }
}

function cleanStats(value: unknown): FilledOrderStats | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  return {
    avgBuyPrice: num(v.avgBuyPrice),
    avgSellPrice: num(v.avgSellPrice),
    buyQtyTotal: num(v.buyQtyTotal),
    sellQtyTotal: num(v.sellQtyTotal),
    buyQuoteTotal: num(v.buyQuoteTotal),
    sellQuoteTotal: num(v.sellQuoteTotal),
    oldestBuyTime: num(v.oldestBuyTime),
    oldestSellTime: num(v.oldestSellTime),
    minQtyTotal: num(v.minQtyTotal),
    filledOrderCount: Math.max(0, Math.trunc(num(v.filledOrderCount) ?? 0)),
  };
}

function cleanStatsMap(value: unknown): Record<string, FilledOrderStats> {
  const out: Record<string, FilledOrderStats> = Object.create(null) as Record<string, FilledOrderStats>;
  if (!value || typeof value !== 'object') return out;
  for (const [key, entry] of Object.entries(value as Record<string, unknown>)) {
    const stats = isSafeKey(key) ? cleanStats(entry) : null;
    if (stats) out[key.toUpperCase()] = stats;
  }
  return out;
}

export function readFilledOrderStats(userCode: string, market: Market): StatsSnapshot | null {
  try {
    const parsed = JSON.parse(window.localStorage.getItem(statsKey(userCode, market)) ?? 'null') as Partial<StatsSnapshot> | null;
    if (!parsed || typeof parsed !== 'object') return null;
    return { userCode, marketType: market, updatedAt: num(parsed.updatedAt) ?? 0, statsBySymbol: cleanStatsMap(parsed.statsBySymbol) };
  } catch {
    return null;
  }
}

function writeStats(snapshot: StatsSnapshot): void {
  quotaGuardedWrite(statsKey(snapshot.userCode, snapshot.marketType), JSON.stringify(snapshot));
  void storage.set(settingsKey(snapshot.marketType), snapshot, snapshot.userCode).catch(() => undefined);
}

function removeStats(userCode: string, market: Market): void {
  try {
    window.localStorage.removeItem(statsKey(userCode, market));
  } catch {
    // Nothing stored, nothing to remove.
  }
  void storage.delete(settingsKey(market), userCode).catch(() => undefined);
}

function mergeTooltip(market: Market, field: 'avgPrices' | 'assetHeaderStats', entries: Record<string, unknown>): void {
  try {
    const raw = window.localStorage.getItem(tooltipKey(market));
    const parsed: unknown = raw ? JSON.parse(raw) : {};
    const data = parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
    data[field] = entries;
    quotaGuardedWrite(tooltipKey(market), JSON.stringify(data));
  } catch {
    // The tooltip data is a cache; the next sync writes it again.
  }
}

function mergeTooltipEntries(market: Market, stats: Record<string, FilledOrderStats>): void {
  const avg: Record<string, unknown> = {};
  const header: Record<string, unknown> = {};
  for (const [symbol, s] of Object.entries(stats)) {
    avg[symbol] = { buy: s.avgBuyPrice, sell: s.avgSellPrice };
    header[symbol] = { avgBuyPrice: s.avgBuyPrice, avgSellPrice: s.avgSellPrice, minQtyTotal: s.minQtyTotal, filledOrderCount: s.filledOrderCount };
  }
  mergeTooltip(market, 'avgPrices', avg);
  mergeTooltip(market, 'assetHeaderStats', header);
}

function emit(type: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(type, { detail }));
}

/** The rows of the trade-history snapshot from the statistics; rows that already know more keep their totals. */
export function syncDerivedStats(snapshot: StatsSnapshot, now: number): void {
  const { userCode, marketType: market } = snapshot;
  if (!userCode || !market) return;
  const symbols = Object.keys(snapshot.statsBySymbol);
  console.log(`📊 App: syncDerivedStats starting for ${market}. New stats for ${symbols.length} symbols.`);
  const key = snapshotKey(userCode, market);
  let stored: Record<string, unknown> = {};
  let rows: Record<string, TradeHistoryRowMetrics> = {};
  try {
    const parsed = JSON.parse(window.localStorage.getItem(key) ?? 'null') as Record<string, unknown> | null;
    if (parsed && typeof parsed === 'object') {
      stored = parsed;
      if (parsed.rowMetricsBySymbol && typeof parsed.rowMetricsBySymbol === 'object') {
        for (const [s, r] of Object.entries(parsed.rowMetricsBySymbol as Record<string, unknown>)) {
          if (isSafeKey(s) && r && typeof r === 'object') rows[s] = r as TradeHistoryRowMetrics;
        }
      }
    }
  } catch {
    rows = {};
  }
  for (const symbol of symbols) {
    const s = snapshot.statsBySymbol[symbol];
    const r: TradeHistoryRowMetrics = { ...(rows[symbol] ?? {}) };
    const times = [s.oldestBuyTime, s.oldestSellTime].filter((t): t is number => t !== null && t > 0);
    const t = times.length > 0 ? Math.max(...times) : 0;
    const pnl = s.avgSellPrice !== null && s.avgBuyPrice !== null && s.minQtyTotal !== null ? (s.avgSellPrice - s.avgBuyPrice) * s.minQtyTotal : null;
    if (t > 0) r.lastTime = Math.max(num(r.lastTime) ?? 0, t);
    if (times.length > 0) r.firstTradeTime = Math.min(num(r.firstTradeTime) ?? now, ...times);
    const knowsMore = (num(r.buyQtyTotal) ?? 0) > (s.buyQtyTotal ?? 0) || (num(r.sellQtyTotal) ?? 0) > (s.sellQtyTotal ?? 0);
    if (!knowsMore) {
      Object.assign(r, {
        oldestBuyTime: s.oldestBuyTime,
        oldestSellTime: s.oldestSellTime,
        buyAmount: s.buyQuoteTotal,
        buyQtyTotal: s.buyQtyTotal,
        avgBuyPrice: s.avgBuyPrice,
        sellAmount: s.sellQuoteTotal,
        sellQtyTotal: s.sellQtyTotal,
        avgSellPrice: s.avgSellPrice,
        totalPnl: pnl,
      });
    }
    rows[symbol] = r;
  }
  try {
    const written = quotaGuardedWrite(key, JSON.stringify({ ...stored, cacheVersion: SNAPSHOT_CACHE_VERSION, rowMetricsBySymbol: rows, updatedAt: now }));
    if (!written) throw new Error('storage refused the snapshot');
    emit('controlPanelSymbolsChanged', {});
    console.log(`📊 App: syncDerivedStats completed. tradeHistoryKey updated with ${symbols.length} symbols.`);
  } catch (error) {
    console.error('❌ App: Error saving tradeHistory snapshot:', error);
  }
  mergeTooltipEntries(market, snapshot.statsBySymbol);
  emit('filledOrderStatsUpdated', { marketType: market });
  emit('tradeHistorySnapshotUpdated', { marketType: market });
  console.log(`📊 App: Events dispatched: filledOrderStatsUpdated, tradeHistorySnapshotUpdated (${market})`);
}

interface Session {
  userCode: string;
  market: Market;
  auto: boolean;
}

function session(): Session | null {
  const s = useAppStore.getState();
  const userCode = s.loggedInUser?.userCode;
  if (!s.isAuthenticated || !s.binanceEnabled || typeof userCode !== 'string' || userCode === '') return null;
  return { userCode, market: marketOf(s.marketType), auto: s.autoReconnectEnabled };
}

/** "last1000TradesWeightInPrice" read as a whole number of 0 or less turns the automatic refreshes off. */
function weightOff(): boolean {
  const raw = window.localStorage.getItem(STORAGE_KEYS.LAST_1000_TRADES_WEIGHT_IN_PRICE);
  if (raw === null) return false;
  const n = Number.parseInt(raw, 10);
  return Number.isFinite(n) && n <= 0;
}

function banned(error: unknown): boolean {
  return String(error instanceof Error ? error.message : error).includes('BAN ACTIVE');
}

/** The symbols that matter for a bulk read: grids, recent fills, held positions, checked and charted symbols. */
function scanSymbols(market: Market): string[] {
  const out: string[] = [];
  for (const g of useGridBotStore.getState().sessions) if (g?.params?.symbol) out.push(g.params.symbol);
  try {
    const fills = JSON.parse(window.localStorage.getItem('last_filled_order_times') ?? 'null') as unknown;
    if (fills && typeof fills === 'object') out.push(...Object.keys(fills));
  } catch {
    // No recent fills to add.
  }
  try {
    const positions = JSON.parse(window.localStorage.getItem('futures_positions_snapshot') ?? 'null') as unknown;
    if (Array.isArray(positions)) {
      for (const p of positions as Record<string, unknown>[]) {
        if (typeof p?.symbol === 'string' && (Number(p.long_qty) > 0 || Number(p.short_qty) > 0)) out.push(p.symbol);
      }
    }
  } catch {
    // No positions to add.
  }
  out.push(...useActiveAssetsStore.getState().getCheckedSymbols(market));
  out.push(...(useAppStore.getState().chartWindowSymbols?.[market] ?? []));
  return clean(out);
}

const clean = (list: readonly unknown[]): string[] =>
  [...new Set(list.map((s) => String(s ?? '').trim().toUpperCase()).filter((s) => SYMBOL.test(s)))];

const emptyStats = (): FilledOrderStats => ({
  avgBuyPrice: null,
  avgSellPrice: null,
  buyQtyTotal: null,
  sellQtyTotal: null,
  buyQuoteTotal: null,
  sellQuoteTotal: null,
  oldestBuyTime: null,
  oldestSellTime: null,
  minQtyTotal: null,
  filledOrderCount: 0,
});

/**
 * The bulk answer's usable entries. A symbol whose read failed carries `error` and keeps its
 * previous figures: answers `undefined` for it so callers leave it alone.
 */
function answerEntry(answer: Record<string, unknown>, symbol: string): FilledOrderStats | null | undefined {
  const hit = Object.entries(answer).find(([k]) => isSafeKey(k) && k.toUpperCase() === symbol);
  if (!hit) return null;
  const entry = hit[1] as Record<string, unknown> | null;
  if (entry && typeof entry === 'object' && typeof entry.error === 'string') return undefined;
  return cleanStats(entry);
}

export class FilledStatsCache {
  private lastBulkStart = 0;
  private inFlight = false;
  private snapshotRequest = 0;
  private symbolsRequest = 0;
  private lastMarket: { userCode: string; market: Market } | null = null;

  constructor(private readonly clock: EngineClock = systemClock) {}

  private stamp(): void {
    try {
      window.localStorage.setItem(LAST_UPDATED_KEY, String(this.clock.now()));
    } catch {
      // Only a record of the attempt.
    }
  }

  private bulk(userCode: string, symbols: string[], market: Market, fresh = false): Promise<Record<string, unknown>> {
    return guardedInvoke(
      'get_filled_order_stats_bulk',
      { userCode, symbols, limit: BULK_LIMIT, marketType: market },
      { weight: Math.max(10, 5 * symbols.length), fresh },
    ) as Promise<Record<string, unknown>>;
  }

  async refreshSnapshot(marketType?: string, force = false): Promise<void> {
    const s = session();
    if (!s) return;
    const market = marketType ? marketOf(marketType) : s.market;
    console.log(`📊 App: refreshFilledStatsSnapshot starting... Market: ${market}, Force: ${force}, User: ${s.userCode}`);
    if (this.clock.now() - this.lastBulkStart < BULK_THROTTLE_MS) {
      console.log('⏭️ App: refreshFilledStatsSnapshot throttled (Son 15sn içinde bulk tarama yapıldı, API weight koruması active)');
      return;
    }
    if (!force) {
      if (weightOff()) return;
      const cached = readFilledOrderStats(s.userCode, market);
      if (cached && this.clock.now() - cached.updatedAt < FRESH_MS) {
        console.log(`📊 App: refreshFilledStatsSnapshot cache hit for ${market}. Re-syncing derived stats.`);
        syncDerivedStats(cached, this.clock.now());
        this.stamp();
        return;
      }
      if (this.inFlight) {
        console.log('📊 App: refreshFilledStatsSnapshot already in flight, skipping.');
        return;
      }
    }
    this.lastBulkStart = this.clock.now();
    const symbols = scanSymbols(market);
    console.log(`📊 App: Scanning stats for ${symbols.length} symbols:`, symbols);
    const id = ++this.snapshotRequest;
    this.inFlight = true;
    try {
      let timer: ReturnType<EngineClock['setTimeout']> | undefined;
      const timeout = new Promise<never>((_, reject) => {
        timer = this.clock.setTimeout(() => reject(new Error('filled stats timeout')), BULK_TIMEOUT_MS);
      });
      let answer: Record<string, unknown>;
      try {
        answer = (await Promise.race([this.bulk(s.userCode, symbols, market, force), timeout])) ?? {};
      } catch (error) {
        if (banned(error)) console.log('📊 App: get_filled_order_stats_bulk skipped due to active ban');
        throw error;
      } finally {
        if (timer !== undefined) this.clock.clearTimeout(timer);
      }
      console.log(`📊 App: Received stats for ${Object.keys(answer).length} symbols. requestId: ${id}, current: ${this.snapshotRequest}`);
      if (id !== this.snapshotRequest) {
        console.log(`📊 App: requestId mismatch (${id} !== ${this.snapshotRequest}). A more recent request is in-flight. Returning.`);
        return;
      }
      const previous = readFilledOrderStats(s.userCode, market)?.statsBySymbol ?? {};
      const statsBySymbol: Record<string, FilledOrderStats> = {};
      for (const symbol of symbols) {
        const entry = answerEntry(answer, symbol);
        if (entry) statsBySymbol[symbol] = entry;
        else if (entry === undefined && previous[symbol]) statsBySymbol[symbol] = previous[symbol];
      }
      const snapshot: StatsSnapshot = { userCode: s.userCode, marketType: market, updatedAt: this.clock.now(), statsBySymbol };
      writeStats(snapshot);
      syncDerivedStats(snapshot, this.clock.now());
      console.log('🔄 App: refreshFilledStatsSnapshot sonrası Timer 2 başlatılıyor...');
      try {
        const st = useAppStore.getState();
        await orderUpdateTimer.startOrderUpdateTimer(st.isAuthenticated && st.binanceEnabled && st.autoReconnectEnabled);
      } catch (error) {
        console.error('❌ App: refreshFilledStatsSnapshot sonrası Timer 2 başlatma hatası:', error);
      }
    } catch {
      // A failed or refused bulk read leaves the stored statistics as they were.
    } finally {
      this.stamp();
      if (id === this.snapshotRequest) this.inFlight = false;
    }
  }

  async refreshSymbols(symbols: readonly unknown[], marketType?: string): Promise<void> {
    const s = session();
    if (!s || weightOff()) return;
    const list = clean(symbols);
    if (list.length === 0) return;
    const market = marketType ? marketOf(marketType) : s.market;
    const id = ++this.symbolsRequest;
    try {
      let answer: Record<string, unknown>;
      try {
        answer = (await this.bulk(s.userCode, list, market)) ?? {};
      } catch (error) {
        if (banned(error)) console.log('refreshFilledStatsForSymbols skipped due to active ban');
        throw error;
      }
      if (id !== this.symbolsRequest) return;
      const snapshot = readFilledOrderStats(s.userCode, market) ?? { userCode: s.userCode, marketType: market, updatedAt: 0, statsBySymbol: {} };
      for (const symbol of list) {
        const entry = answerEntry(answer, symbol);
        if (entry) snapshot.statsBySymbol[symbol] = entry;
        else if (entry === null) delete snapshot.statsBySymbol[symbol];
      }
      snapshot.updatedAt = this.clock.now();
      writeStats(snapshot);
      syncDerivedStats(snapshot, this.clock.now());
      emit('filledOrderStatsUpdated', { marketType: market });
    } catch {
      // The stored statistics stay as they were.
    } finally {
      this.stamp();
    }
  }

  /** One fill counted into the stored statistics at once; the trade-history rows wait for the next sync. */
  onFill(detail: Record<string, unknown> | null | undefined): void {
    const symbol = typeof detail?.symbol === 'string' ? detail.symbol.trim().toUpperCase() : '';
    const price = Number(detail?.price);
    const qty = Number(detail?.filledQuantity);
    if (!SYMBOL.test(symbol) || !(price > 0) || !(qty > 0)) return;
    const sideText = String(detail?.side ?? '');
    const fillTime = num(detail?.filledTime);
    saveRealizedTradePrice(symbol, sideText, price, fillTime ?? undefined);
    const now = this.clock.now();
    const base = symbol.replace(/USDT$/, '');
    window.__lastFillTimeBySymbol = { ...(window.__lastFillTimeBySymbol ?? {}), [base]: now, [`${base}USDT`]: now };
    const s = session();
    if (!s) return;
    const m = String(detail?.marketType ?? '').toLowerCase();
    const market: Market = m === 'spot' || m === 'futures' ? m : s.market;
    // "ALIŞ"/"SATIŞ" come from the orders panel's echo of a fill the broker already announced.
    const side = sideText.toLowerCase() === 'buy' || sideText === 'alış' ? 'buy' : sideText.toLowerCase() === 'sell' || sideText === 'satış' ? 'sell' : null;
    if (side === null) return;
    const snapshot = readFilledOrderStats(s.userCode, market) ?? { userCode: s.userCode, marketType: market, updatedAt: now, statsBySymbol: {} };
    const st = { ...(snapshot.statsBySymbol[symbol] ?? emptyStats()) };
    const qtyKey = side === 'buy' ? 'buyQtyTotal' : 'sellQtyTotal';
    const quoteKey = side === 'buy' ? 'buyQuoteTotal' : 'sellQuoteTotal';
    const timeKey = side === 'buy' ? 'oldestBuyTime' : 'oldestSellTime';
    const q = (st[qtyKey] ?? 0) + qty;
    const a = (st[quoteKey] ?? 0) + qty * price;
    st[qtyKey] = q > 0 ? q : null;
    st[quoteKey] = a > 0 ? a : null;
    st.avgBuyPrice = st.buyQtyTotal ? (st.buyQuoteTotal ?? 0) / st.buyQtyTotal : null;
    st.avgSellPrice = st.sellQtyTotal ? (st.sellQuoteTotal ?? 0) / st.sellQtyTotal : null;
    st.minQtyTotal = (st.buyQtyTotal ?? 0) > 0 && (st.sellQtyTotal ?? 0) > 0 ? Math.min(st.buyQtyTotal!, st.sellQtyTotal!) : null;
    const at = fillTime ?? now;
    const stored = st[timeKey];
    st[timeKey] = stored !== null && stored > 0 ? Math.min(stored, at) : at;
    st.filledOrderCount += 1;
    snapshot.statsBySymbol[symbol] = st;
    snapshot.updatedAt = now;
    writeStats(snapshot);
    mergeTooltipEntries(market, snapshot.statsBySymbol);
    emit('filledOrderStatsUpdated', { marketType: market });
  }

  /** A market switch drops the statistics of the market left. */
  onMarketChange(): void {
    const s = session();
    if (!s) {
      this.lastMarket = null;
      return;
    }
    const previous = this.lastMarket;
    this.lastMarket = { userCode: s.userCode, market: s.market };
    if (!previous || previous.userCode !== s.userCode || previous.market === s.market) return;
    removeStats(s.userCode, previous.market);
    try {
      window.localStorage.removeItem(tooltipKey(previous.market));
    } catch {
      // Already gone.
    }
  }

  onUnload(): void {
    const userCode = useAppStore.getState().loggedInUser?.userCode;
    if (typeof userCode !== 'string' || !userCode) return;
    for (const market of ['futures', 'spot'] as const) {
      removeStats(userCode, market);
      try {
        window.localStorage.removeItem(tooltipKey(market));
      } catch {
        // Already gone.
      }
    }
    try {
      window.localStorage.removeItem('tooltip_cached_data');
    } catch {
      // Already gone.
    }
  }

  /** The window hook, the triggers and the market watch; answers the function that removes them. */
  install(): () => void {
    const autoOn = (): boolean => session()?.auto === true;
    const assetsOf = (e: Event): unknown[] => {
      const d = (e as CustomEvent<Record<string, unknown> | null>).detail;
      const list = d?.assets ?? d?.affectedAssets;
      return Array.isArray(list) ? list : [];
    };
    const onUpdate = (e: Event): void => {
      const d = ((e as CustomEvent<Record<string, unknown> | null>).detail ?? {}) as Record<string, unknown>;
      const force = d.force === true;
      if (!force && !autoOn()) return;
      if (d.isTimer1 === true) {
        console.log('⏭️ App: Skipping stats recalculation for Timer 1 event (will be handled by Timer 2)');
        return;
      }
      const assets = Array.isArray(d.affectedAssets) ? d.affectedAssets : [];
      if (force || Number(d.filledOrdersCount) > 0) void this.refreshSymbols(assets);
    };
    const onInitial = (e: Event): void => {
      const d = (e as CustomEvent<Record<string, unknown> | null>).detail;
      if (!autoOn() || d?.isTimer1 === true) return;
      const assets = assetsOf(e);
      if (assets.length > 0) void this.refreshSymbols(assets);
    };
    const onRefresh = (e: Event): void => {
      if (!autoOn()) return;
      const assets = assetsOf(e);
      if (assets.length > 0) void this.refreshSymbols(assets);
    };
    const onFilled = (e: Event): void => this.onFill((e as CustomEvent<Record<string, unknown> | null>).detail);
    const onUnload = (): void => this.onUnload();
    window.__refreshFilledStatsSnapshot = (marketType, force) => this.refreshSnapshot(marketType, force === true);
    window.addEventListener('updateTradingPage', onUpdate);
    window.addEventListener('updateTradingPageInitial', onInitial);
    window.addEventListener('refreshFilledOrders', onRefresh);
    window.addEventListener('orderFilled', onFilled);
    window.addEventListener('beforeunload', onUnload);
    this.onMarketChange();
    const unsubscribe = useAppStore.subscribe(() => this.onMarketChange());
    return () => {
      unsubscribe();
      if (window.__refreshFilledStatsSnapshot) delete window.__refreshFilledStatsSnapshot;
      window.removeEventListener('updateTradingPage', onUpdate);
      window.removeEventListener('updateTradingPageInitial', onInitial);
      window.removeEventListener('refreshFilledOrders', onRefresh);
      window.removeEventListener('orderFilled', onFilled);
      window.removeEventListener('beforeunload', onUnload);
    };
  }
}
