// The web part's store of market data and the web-side controller of both exchange
// streams: it opens, replaces and closes the market ticker/kline stream, keeps the latest
// ticker of every streamed symbol and a candle cache per symbol and interval, and answers
// the price look-ups of the whole web part. The market stream's connect sequence and its
// watchdog (started with this module) live in marketStream.ts, the account stream's in
// accountConnect.ts; both are reached through this store.
import { create } from 'zustand';
import { guardedInvoke, isBanRefusal } from '../exchange-guards';
import { connectAccountWebSocket, disconnectAccountWebSocket } from './accountConnect';
import {
  clearOldKlinesData,
  FULL_LOAD_CANDLES,
  loadKlinesFromStorage,
  MAX_CANDLES,
  mergeCandles,
  saveKlinesToStorage,
  symbolBase,
  type KlineData,
} from './klineCache';
import { errorMessage, isRecord, readLocal, setWindowValue, shellReady, sleep, toNumber, windowValue, writeLocal } from './internal';
import {
  bindMarketStream,
  connectMarketStream,
  disconnectMarketStream,
  startMarketDataWatchdog,
  tickerRecord,
} from './marketStream';
import { defineSlots } from '../shell/slots';

export type { KlineData } from './klineCache';
export { ALWAYS_STREAMED, lastTickerReceivedAt, startMarketDataWatchdog, tickerRecord, WATCHDOG_PERIOD_MS } from './marketStream';

export interface FuturesTickerRecord {
  symbol: string;
  price: number;
  priceChange: number;
  priceChangePercent: number;
  highPrice: number;
  lowPrice: number;
  volume: number;
  quoteVolume: number;
  openPrice: number;
  prevClosePrice: number;
  bidPrice: number;
  bidQty: number;
  askPrice: number;
  askQty: number;
  openTime: number;
  closeTime: number;
  firstId: number;
  lastId: number;
  count: number;
  /** Page time (ms) the store received this price; set by `updateFuturesTicker`. */
  receivedAt?: number;
}

export interface MarketDataState {
  futuresTickers: Record<string, FuturesTickerRecord>;
  /** Written only while the streamed market is spot, in the same shape as `futuresTickers`. */
  tickers: Record<string, FuturesTickerRecord>;
  klines: Record<string, Record<string, KlineData[]>>;
  isLoading: boolean;
  error: string | null;
  connectWebSocket: (symbols?: string[]) => Promise<void>;
  disconnectWebSocket: () => Promise<void>;
  updateFuturesTicker: (symbol: string, record: FuturesTickerRecord) => void;
  getFuturesTicker: (symbol: string) => FuturesTickerRecord | null;
  getFuturesPrice: (symbol: string) => number;
  getPriceChange: (symbol: string) => number;
  clearError: () => void;
  getKlines: (symbol: string, interval?: string) => KlineData[];
  updateKlines: (symbol: string, interval: string, candles: KlineData[]) => KlineData[];
  fetchKlines: (symbol: string, interval?: string, limit?: number) => Promise<KlineData[]>;
  fetchFreshKlines: (symbol: string, interval?: string, limit?: number) => Promise<KlineData[]>;
  loadKlines: (symbol: string, interval?: string) => Promise<void>;
  saveKlinesToStorage: (symbol: string, interval: string, candles: KlineData[]) => Promise<void>;
  loadKlinesFromStorage: (symbol: string, interval: string) => KlineData[];
  clearOldKlinesData: () => void;
  connectAccountWebSocket: (userCode?: string) => Promise<void>;
  disconnectAccountWebSocket: () => Promise<void>;
}

/** Services of other subsystems this store feeds (the paper-trading simulator), handed over by the composition root. */
export interface MarketDataServices {
  paperPriceFeed: ((symbol: string, price: number) => void) | null;
}

export const marketDataSlots = defineSlots<MarketDataServices>('marketData', {
  paperPriceFeed: true,
});
const services: MarketDataServices = marketDataSlots.use;

const HEADER_PRICE_TICKER_AGE_MS = 10_000;
const HEADER_PRICE_MAX_AGE_MS = 300_000;
const KLINE_LOAD_COOLDOWN_MS = 30_000;
const KLINE_SHELL_WAIT_MS = 500;
const DEFAULT_INTERVAL = '15m';

const runningKlineLoads = new Map<string, Promise<void>>();
const lastKlineLoad = new Map<string, number>();

function isPaperTradingMode(): boolean {
  return readLocal('paper_trading_mode') === 'true';
}

function headerPrice(symbol: string, maxAgeMs: number): number {
  const price = toNumber(readLocal(`${symbol}_header_price`));
  const at = toNumber(readLocal(`${symbol}_header_price_ts`));
  return price > 0 && at > 0 && Date.now() - at < maxAgeMs ? price : 0;
}

function lookupKlines(klines: MarketDataState['klines'], symbol: string, interval: string): KlineData[] | undefined {
  const base = symbolBase(symbol);
  for (const key of [`${base}USDT`, base, symbol.toUpperCase(), symbol]) {
    const list = klines[key]?.[interval];
    if (list) return list;
  }
  return undefined;
}

function candleList(answer: unknown): KlineData[] {
  return Array.isArray(answer) ? (answer.filter((c) => isRecord(c) && typeof c.openTime === 'number') as KlineData[]) : [];
}

export const useMarketDataStore = create<MarketDataState>()((set, get) => ({
  futuresTickers: {},
  tickers: {},
  klines: {},
  isLoading: false,
  error: null,

  connectWebSocket: (symbols = []) => connectMarketStream(symbols),
  disconnectWebSocket: () => disconnectMarketStream(),

  updateFuturesTicker: (symbol, record) => {
    if (services.paperPriceFeed && record.price > 0 && isPaperTradingMode()) {
      try {
        services.paperPriceFeed(symbol, record.price);
      } catch (error) {
        console.warn('⚠️ Paper-trading price feed failed:', error);
      }
    }
    // Every price that reaches the store is stamped here, so a record copied with a new price
    // never keeps the old one's time.
    const stamped = { ...record, receivedAt: Date.now() };
    set((s) => ({ futuresTickers: { ...s.futuresTickers, [symbol]: stamped } }));
  },

  getFuturesTicker: (symbol) => {
    if (typeof symbol !== 'string') return null;
    const tickers = get().futuresTickers;
    const upper = symbol.trim().toUpperCase();
    const base = upper.replace('USDT', '');
    let found: FuturesTickerRecord | null = null;
    for (const key of [`${base}USDT`, base, symbol.toUpperCase(), symbol]) {
      const record = Object.hasOwn(tickers, key) ? tickers[key] : undefined;
      if (!record) continue;
      if (record.price > 0) return record;
      found ??= record;
    }
    for (const key of [`${base}USDT`, base, symbol.toUpperCase()]) {
      const price = headerPrice(key, HEADER_PRICE_TICKER_AGE_MS);
      if (price <= 0) continue;
      const receivedAt = toNumber(readLocal(`${key}_header_price_ts`));
      return { ...(found ?? tickerRecord(`${base}USDT`, price)), price, receivedAt };
    }
    return found;
  },

  getFuturesPrice: (symbol) => {
    if (typeof symbol !== 'string') return 0;
    const tickers = get().futuresTickers;
    const upper = symbol.toUpperCase();
    for (const key of [upper, symbol]) {
      const price = Object.hasOwn(tickers, key) ? tickers[key].price : 0;
      if (price > 0) return price;
    }
    return headerPrice(upper, HEADER_PRICE_MAX_AGE_MS);
  },

  getPriceChange: (symbol) => {
    const tickers = get().futuresTickers;
    const record = typeof symbol === 'string' && Object.hasOwn(tickers, symbol) ? tickers[symbol] : undefined;
    return record?.priceChangePercent ?? 0;
  },

  clearError: () => set({ error: null }),

  getKlines: (symbol, interval = DEFAULT_INTERVAL) =>
    typeof symbol === 'string' ? (lookupKlines(get().klines, symbol, interval) ?? []) : [],

  updateKlines: (symbol, interval, candles) => {
    const cached = get().klines[symbol]?.[interval] ?? [];
    const { candles: merged, gapBars } = mergeCandles(cached, candles, interval);
    if (gapBars !== undefined) {
      console.warn(`⚠️ updateKlines: Huge gap detected (${gapBars} bars), resetting data for ${symbol} ${interval}`);
    }
    set((s) => ({ klines: { ...s.klines, [symbol]: { ...s.klines[symbol], [interval]: merged } } }));
    if (candles.length >= FULL_LOAD_CANDLES) void saveKlinesToStorage(symbol, interval, candles);
    return merged;
  },

  fetchKlines: async (symbol, interval = '2h', limit = MAX_CANDLES) => {
    const cached = get().getKlines(symbol, interval);
    if (cached.length >= limit) return cached;
    try {
      const answer = candleList(await guardedInvoke('get_binance_klines', { symbol, interval, limit }));
      if (answer.length > 0) get().updateKlines(symbol, interval, answer);
      return answer;
    } catch (error) {
      console.error(`Klines çekme hatası ${symbol}:`, error);
      return get().getKlines(symbol, interval);
    }
  },

  fetchFreshKlines: async (symbol, interval = '2h', limit = MAX_CANDLES) => {
    try {
      const answer = candleList(await guardedInvoke('get_binance_klines', { symbol, interval, limit }));
      if (answer.length > 0) {
        get().updateKlines(symbol, interval, answer);
        console.log(`🔄 Fresh Kline data fetched for ${symbol} (${answer.length} candles)`);
      }
      return answer;
    } catch (error) {
      console.error(`Klines çekme hatası ${symbol}:`, error);
      return [];
    }
  },

  loadKlines: (symbol, interval = DEFAULT_INTERVAL) => {
    const key = `${symbol}:${interval}`;
    const running = runningKlineLoads.get(key);
    if (running) {
      console.log(`⏳ loadKlines: Duplicate request for ${key} is already in flight. Waiting...`);
      return running;
    }
    const last = lastKlineLoad.get(key) ?? 0;
    const since = Date.now() - last;
    if (last > 0 && since < KLINE_LOAD_COOLDOWN_MS && get().getKlines(symbol, interval).length > FULL_LOAD_CANDLES) {
      console.log(`⏳ loadKlines: ${key} loaded ${Math.round(since / 1000)}s ago, cool-down ${Math.ceil((KLINE_LOAD_COOLDOWN_MS - since) / 1000)}s`);
      return Promise.resolve();
    }
    const load = (async () => {
      try {
        const stored = loadKlinesFromStorage(symbol, interval);
        if (stored.length > 0) get().updateKlines(symbol, interval, stored);
        set({ isLoading: true, error: null });
        if (!shellReady()) {
          await sleep(KLINE_SHELL_WAIT_MS);
          if (!shellReady()) {
            set({ error: 'Shell command interface could not be loaded; chart data cannot be retrieved' });
            return;
          }
        }
        let answer: KlineData[];
        try {
          answer = candleList(await guardedInvoke('get_binance_klines', { symbol, interval, limit: MAX_CANDLES }));
        } catch (error) {
          if (isBanRefusal(error)) {
            console.warn(`Chart fetch blocked: ${errorMessage(error)}`);
            return;
          }
          set({ error: `Chart data could not be loaded: ${errorMessage(error)}` });
          return;
        }
        if (answer.length > 0) {
          get().updateKlines(symbol, interval, answer);
          lastKlineLoad.set(key, Date.now());
        } else {
          set({ error: `Chart data not found: ${symbol}` });
        }
      } finally {
        set({ isLoading: false });
        runningKlineLoads.delete(key);
      }
    })();
    runningKlineLoads.set(key, load);
    return load;
  },

  saveKlinesToStorage: (symbol, interval, candles) => saveKlinesToStorage(symbol, interval, candles),
  loadKlinesFromStorage: (symbol, interval) => loadKlinesFromStorage(symbol, interval),
  clearOldKlinesData: () => clearOldKlinesData(),
  connectAccountWebSocket: (userCode) => connectAccountWebSocket(userCode),
  disconnectAccountWebSocket: () => disconnectAccountWebSocket(),
}));

function installChartHeaderBridge(): void {
  if (typeof window === 'undefined' || windowValue('__chartHeaderPriceBridgeInstalled') === true) return;
  setWindowValue('__chartHeaderPriceBridgeInstalled', true);
  window.addEventListener('chartHeaderPriceUpdated', (event) => {
    try {
      const detail = (event as CustomEvent).detail;
      if (!isRecord(detail) || typeof detail.symbol !== 'string' || detail.symbol.trim() === '') return;
      const price = toNumber(detail.price);
      if (price <= 0) return;
      const symbol = detail.symbol.trim().toUpperCase();
      writeLocal(`${symbol}_header_price`, String(price));
      writeLocal(`${symbol}_header_price_ts`, String(Date.now()));
      const store = useMarketDataStore.getState();
      const held = Object.hasOwn(store.futuresTickers, symbol) ? store.futuresTickers[symbol] : undefined;
      if (held && held.price !== price) store.updateFuturesTicker(symbol, { ...held, price });
    } catch {
      // A malformed header event changes nothing.
    }
  });
}

bindMarketStream(useMarketDataStore);
installChartHeaderBridge();
startMarketDataWatchdog();
