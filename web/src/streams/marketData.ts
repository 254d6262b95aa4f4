// The web part's store of market data and the web-side controller of both exchange
// streams: it opens, replaces and closes the market ticker/kline stream, keeps the latest
// ticker of every streamed symbol and a candle cache per symbol and interval, and answers
// the price look-ups of the whole web part. A watchdog started with the module reconnects
// the market stream when its listeners are lost or its status hangs. The account stream's
// connect sequence lives in accountConnect.ts and is reached through this store.
import { create } from 'zustand';
import { guardedInvoke, isBanRefusal } from '../exchange-guards';
import { hasShell, invoke, listen, shellApi, type UnlistenFn } from '../shell/bridge';
import { useAppStore } from '../shell/store';
import { connectAccountWebSocket, disconnectAccountWebSocket } from './accountConnect';
import { dataFlowMonitor } from './dataFlowMonitor';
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
import {
  dispatchWindowEvent,
  errorMessage,
  isRecord,
  isWindowHidden,
  randomBase36,
  readLocal,
  setWindowValue,
  sleep,
  windowValue,
  writeLocal,
} from './internal';

export type { KlineData } from './klineCache';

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

/** Services of other subsystems this store feeds; the paper-trading simulator plugs in here. */
export interface MarketDataServices {
  paperPriceFeed: ((symbol: string, price: number) => void) | null;
}

const services: MarketDataServices = { paperPriceFeed: null };

export function configureMarketDataServices(partial: Partial<MarketDataServices>): void {
  Object.assign(services, partial);
}

export const ALWAYS_STREAMED = ['BTCUSDT', 'ETHUSDT', 'BNBUSDT'] as const;
const SHELL_CHECKS = 12;
const SHELL_CHECK_GAP_MS = 250;
const DISCONNECT_SETTLE_MS = 100;
const CONNECTED_FALLBACK_MS = 5_000;
const CONNECTING_FRESH_MS = 30_000;
const TICKER_LIMIT_MS = 120_000;
const TICKER_LIMIT_HIDDEN_MS = 600_000;
const MIRROR_WRITE_GAP_MS = 1_000;
const HEADER_PRICE_TICKER_AGE_MS = 10_000;
const HEADER_PRICE_MAX_AGE_MS = 300_000;
const KLINE_LOAD_COOLDOWN_MS = 30_000;
const KLINE_SHELL_WAIT_MS = 500;
export const WATCHDOG_PERIOD_MS = 60_000;
const STALE_ATTEMPT_MS = 20_000;
const DEFAULT_INTERVAL = '15m';

// Window globals of the market stream; other modules (the application root) read them.
const W = {
  token: '__wsConnectToken',
  connectionId: '__tickerWsConnectionId',
  symbols: '__tickerWsSymbols',
  marketType: '__tickerWsMarketType',
  interval: '__tickerWsInterval',
  lastAttempt: '__tickerWsLastConnectAttempt',
  startTime: '__connectionStartTime',
  unlisten: '__marketData_unlisten',
  fallback: '__wsConnectFallbackTimeout',
} as const;

// Module state outside the store.
let lastTickerTime = 0;
const lastMirrorWrite: Record<string, number> = {};
let runningConnect: Promise<void> | null = null;
const runningKlineLoads = new Map<string, Promise<void>>();
const lastKlineLoad = new Map<string, number>();
let watchdogHandle: ReturnType<typeof setInterval> | null = null;

/** Time of the last "market-ticker" event, 0 until the first. */
export function lastTickerReceivedAt(): number {
  return lastTickerTime;
}

function num(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(n) ? n : 0;
}

function pick(payload: Record<string, unknown>, ...keys: string[]): unknown {
  for (const key of keys) if (payload[key] !== undefined && payload[key] !== null) return payload[key];
  return undefined;
}

export function tickerRecord(symbol: string, price: number, fields: Partial<FuturesTickerRecord> = {}): FuturesTickerRecord {
  return {
    symbol,
    price,
    priceChange: 0,
    priceChangePercent: 0,
    highPrice: 0,
    lowPrice: 0,
    volume: 0,
    ...fields,
    quoteVolume: 0,
    openPrice: 0,
    prevClosePrice: 0,
    bidPrice: 0,
    bidQty: 0,
    askPrice: 0,
    askQty: 0,
    openTime: 0,
    closeTime: 0,
    firstId: 0,
    lastId: 0,
    count: 0,
  };
}

function isPaperTradingMode(): boolean {
  return readLocal('paper_trading_mode') === 'true';
}

function listenersInstalled(): boolean {
  return typeof windowValue(W.unlisten) === 'function';
}

function removeMarketListeners(): void {
  const unlisten = windowValue<() => void>(W.unlisten);
  setWindowValue(W.unlisten, undefined);
  if (typeof unlisten === 'function') {
    try {
      unlisten();
    } catch {
      // A listener the shell already dropped needs no removal.
    }
  }
}

function clearFallback(): void {
  const handle = windowValue<ReturnType<typeof setTimeout>>(W.fallback);
  if (handle !== undefined && handle !== null) clearTimeout(handle);
  setWindowValue(W.fallback, null);
}

function shellReady(): boolean {
  const api = shellApi() as { core?: { invoke?: unknown }; event?: { listen?: unknown } } | undefined;
  return typeof api?.core?.invoke === 'function' && typeof api?.event?.listen === 'function';
}

function tickerLimit(): number {
  return isWindowHidden() ? TICKER_LIMIT_HIDDEN_MS : TICKER_LIMIT_MS;
}

function headerPrice(symbol: string, maxAgeMs: number): number {
  const price = num(readLocal(`${symbol}_header_price`));
  const at = num(readLocal(`${symbol}_header_price_ts`));
  return price > 0 && at > 0 && Date.now() - at < maxAgeMs ? price : 0;
}

function streamedSymbols(requested: string[]): string[] {
  const out: string[] = [];
  for (const s of [...requested, ...ALWAYS_STREAMED]) {
    if (typeof s !== 'string') continue;
    const symbol = s.trim().toUpperCase();
    if (symbol !== '' && !out.includes(symbol)) out.push(symbol);
  }
  return out;
}

function writeMirror(name: 'btc' | 'eth' | 'bnb', price: number, changePercent: number): void {
  const now = Date.now();
  if (now - (lastMirrorWrite[name] ?? 0) > MIRROR_WRITE_GAP_MS) {
    lastMirrorWrite[name] = now;
    writeLocal(`${name}_price`, String(price));
    if (name !== 'bnb') writeLocal(`${name}_price_change_24h`, String(changePercent));
  }
  const detail = name === 'bnb' ? { price: String(price) } : { price: String(price), priceChangePercent: changePercent };
  dispatchWindowEvent(`${name}PriceUpdated`, detail);
}

const MIRRORS: Record<string, 'btc' | 'eth' | 'bnb'> = { BTCUSDT: 'btc', ETHUSDT: 'eth', BNBUSDT: 'bnb' };

function onTicker(payload: unknown): void {
  if (!isRecord(payload) || typeof payload.symbol !== 'string') return;
  const symbol = payload.symbol.toUpperCase();
  const price = num(pick(payload, 'price', 'lastPrice'));
  lastTickerTime = Date.now();
  const app = useAppStore.getState();
  if (price > 0) {
    dataFlowMonitor.recordTickerData(symbol, price);
    if (app.connectionStatus !== 'connected') {
      console.log('✅ İlk ticker verisi alındı, status: connected');
      app.setConnectionStatus('connected');
    }
    setWindowValue(W.startTime, null);
  }
  const record = tickerRecord(symbol, price, {
    priceChange: num(pick(payload, 'priceChange', 'price_change')),
    priceChangePercent: num(pick(payload, 'priceChangePercent', 'price_change_percent')),
    highPrice: num(pick(payload, 'high', 'highPrice')),
    lowPrice: num(pick(payload, 'low', 'lowPrice')),
    volume: num(payload.volume),
  });
  const store = useMarketDataStore.getState();
  store.updateFuturesTicker(symbol, record);
  if (windowValue(W.marketType) === 'spot') {
    useMarketDataStore.setState((s) => ({ tickers: { ...s.tickers, [symbol]: record } }));
  }
  try {
    const mirror = MIRRORS[symbol];
    if (mirror) writeMirror(mirror, price, record.priceChangePercent);
    dispatchWindowEvent('market-ticker', { symbol, price, priceChangePercent: record.priceChangePercent });
  } catch {
    // The record is stored; a mirror or window event that fails costs only its listeners a tick.
  }
}

function onKlines(payload: unknown): void {
  let symbol: string;
  let interval: string;
  let candles: unknown[];
  if (isRecord(payload) && Array.isArray(payload.klines) && payload.klines.length > 0) {
    symbol = typeof payload.symbol === 'string' ? payload.symbol.toUpperCase() : '';
    interval = typeof payload.interval === 'string' && payload.interval !== '' ? payload.interval : DEFAULT_INTERVAL;
    candles = payload.klines;
  } else if (Array.isArray(payload) && payload.length > 0) {
    const first: unknown = payload[0];
    symbol = isRecord(first) && typeof first.symbol === 'string' ? first.symbol.toUpperCase() : '';
    interval = DEFAULT_INTERVAL;
    candles = payload;
  } else {
    return;
  }
  if (symbol === '') return;
  const valid = candles.filter((c): c is KlineData => isRecord(c) && typeof c.openTime === 'number');
  if (valid.length === 0) return;
  dataFlowMonitor.recordKlineData(symbol, interval);
  useMarketDataStore.getState().updateKlines(symbol, interval, valid);
}

function connectionIdOf(payload: unknown): unknown {
  return isRecord(payload) && payload.connectionId !== undefined && payload.connectionId !== null
    ? payload.connectionId
    : null;
}

async function installMarketListeners(token: string): Promise<UnlistenFn> {
  const current = (): boolean => windowValue(W.token) === token;
  const handles: UnlistenFn[] = [];
  const removeAll: UnlistenFn = () => {
    for (const unlisten of handles.splice(0)) {
      try {
        unlisten();
      } catch {
        // See removeMarketListeners.
      }
    }
  };
  try {
    handles.push(await listen('market-ticker', (e) => onTicker(e.payload)));
    handles.push(await listen('market-klines', (e) => onKlines(e.payload)));
    handles.push(
      await listen('ws-connecting', (e) => {
        if (!current()) return;
        const id = connectionIdOf(e.payload);
        if (id !== null) setWindowValue(W.connectionId, id);
        const now = Date.now();
        setWindowValue(W.lastAttempt, now);
        setWindowValue(W.startTime, now);
        useAppStore.getState().setConnectionStatus('connecting');
      }),
    );
    handles.push(
      await listen('ws-connected', (e) => {
        if (!current()) return;
        const id = connectionIdOf(e.payload);
        if (id !== null) setWindowValue(W.connectionId, id);
        useAppStore.getState().setConnectionStatus('connected');
        setWindowValue(W.startTime, null);
      }),
    );
    handles.push(
      await listen('ws-disconnected', (e) => {
        if (!current()) return;
        const id = connectionIdOf(e.payload);
        if (id !== null) {
          const held = windowValue(W.connectionId);
          if (held === null || held === undefined) setWindowValue(W.connectionId, id);
          else if (held !== id) return;
        }
        useAppStore.getState().setConnectionStatus('disconnected');
        setWindowValue(W.startTime, null);
      }),
    );
  } catch (error) {
    console.warn('⚠️ Market listeners could not all be installed:', error);
  }
  return removeAll;
}

async function runMarketConnect(requested: string[]): Promise<void> {
  const set = useMarketDataStore.setState;
  const app = useAppStore.getState();
  if (!app.isAuthenticated) {
    console.log('⏸️ WebSocket connection blocked - Login required');
    set({ isLoading: false, error: 'Login required' });
    return;
  }
  const { marketType, connectionStatus, isReconnecting, selectedInterval } = app;
  const symbols = streamedSymbols(requested);
  const interval = selectedInterval || DEFAULT_INTERVAL;

  const recordedSymbols = windowValue<unknown>(W.symbols);
  const covered =
    windowValue(W.marketType) === marketType &&
    windowValue(W.interval) === interval &&
    Array.isArray(recordedSymbols) &&
    symbols.every((s) => recordedSymbols.includes(s));
  const now = Date.now();
  const startTime = windowValue<number | null>(W.startTime);
  const healthy =
    connectionStatus === 'connected' ||
    (connectionStatus === 'connecting' && typeof startTime === 'number' && now - startTime < CONNECTING_FRESH_MS) ||
    (lastTickerTime > 0 && now - lastTickerTime < tickerLimit());

  if (!isReconnecting && listenersInstalled() && covered && healthy) {
    console.log('✅ WebSocket already covers requested symbols and is healthy. Skipping reconnect.');
    set({ isLoading: false });
    return;
  }

  set({ isLoading: true, error: null });
  const token = `${Date.now()}_${randomBase36(9)}`;
  setWindowValue(W.token, token);
  setWindowValue(W.connectionId, null);
  const superseded = (): boolean => {
    if (windowValue(W.token) === token) return false;
    set({ isLoading: false });
    return true;
  };

  clearOldKlinesData();

  let ready = shellReady();
  for (let check = 1; !ready && check < SHELL_CHECKS; check += 1) {
    await sleep(SHELL_CHECK_GAP_MS);
    ready = shellReady();
  }
  if (!ready) {
    const text = `Shell command interface could not be loaded after ${SHELL_CHECKS} attempts`;
    set({ isLoading: false, error: text });
    useAppStore.getState().setConnectionStatus('error');
    useAppStore.getState().addEvent({ type: 'error', message: text });
    throw new Error(text);
  }
  if (superseded()) return;

  // A reconnect always replaces the stream, even one that looks healthy.
  const keep = !isReconnecting && (connectionStatus === 'connected' || connectionStatus === 'connecting') && covered && healthy;
  if (!keep) {
    removeMarketListeners();
    try {
      await invoke('disconnect_binance_websocket');
    } catch {
      // Nothing was running, or it has stopped anyway; the connect replaces it.
    }
    await sleep(DISCONNECT_SETTLE_MS);
    if (superseded()) return;
  }
  if (keep && listenersInstalled()) {
    set({ isLoading: false });
    return;
  }
  if (!keep) {
    const at = Date.now();
    setWindowValue(W.lastAttempt, at);
    setWindowValue(W.startTime, at);
    useAppStore.getState().setConnectionStatus('connecting');
  }

  const removeMine = await installMarketListeners(token);
  if (superseded()) {
    removeMine();
    return;
  }
  removeMarketListeners();
  setWindowValue(W.unlisten, removeMine);

  try {
    setWindowValue(W.marketType, marketType);
    setWindowValue(W.symbols, [...symbols].sort());
    setWindowValue(W.interval, interval);
    try {
      await guardedInvoke('test_binance_connection');
    } catch {
      // Only a probe: the stream connect below reports the real outcome.
    }
    if (superseded()) return;
    if (!keep) {
      try {
        await guardedInvoke('set_market_type', { marketType });
      } catch (error) {
        console.warn('Market type set edilemedi:', error);
      }
      if (superseded()) return;
      await guardedInvoke('connect_binance_websocket', { symbols, interval });
      if (superseded()) return;
      dataFlowMonitor.stopMonitoring();
      dataFlowMonitor.startMonitoring();
    }
    set({ isLoading: false });
    if (!keep) {
      clearFallback();
      setWindowValue(
        W.fallback,
        setTimeout(() => {
          const status = useAppStore.getState().connectionStatus;
          if (status === 'connecting' && Object.keys(useMarketDataStore.getState().futuresTickers).length > 0) {
            console.log('⚠️ FALLBACK: Backend bağlı ama ws-connected event gelmedi, status: connected');
            useAppStore.getState().setConnectionStatus('connected');
          }
        }, CONNECTED_FALLBACK_MS),
      );
    }
  } catch (error) {
    const message = errorMessage(error);
    set({ isLoading: false, error: message });
    useAppStore.getState().setConnectionStatus('error');
    useAppStore.getState().addEvent({ type: 'error', message: `WebSocket connection error: ${message}` });
  }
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

  connectWebSocket: (symbols = []) => {
    if (runningConnect) {
      console.log('⏳ connectWebSocket zaten çalışıyor, bitmesi bekleniyor...');
      return runningConnect;
    }
    const run = runMarketConnect(Array.isArray(symbols) ? symbols : []).finally(() => {
      if (runningConnect === run) runningConnect = null;
    });
    runningConnect = run;
    return run;
  },

  disconnectWebSocket: async () => {
    try {
      dataFlowMonitor.stopMonitoring();
      clearFallback();
      removeMarketListeners();
      setWindowValue(W.symbols, null);
      setWindowValue(W.marketType, null);
      if (hasShell()) await invoke('disconnect_binance_websocket');
    } catch (error) {
      console.warn('⚠️ disconnect_binance_websocket failed:', error);
    } finally {
      useAppStore.getState().setConnectionStatus('disconnected');
    }
  },

  updateFuturesTicker: (symbol, record) => {
    if (services.paperPriceFeed && record.price > 0 && isPaperTradingMode()) {
      try {
        services.paperPriceFeed(symbol, record.price);
      } catch (error) {
        console.warn('⚠️ Paper-trading price feed failed:', error);
      }
    }
    set((s) => ({ futuresTickers: { ...s.futuresTickers, [symbol]: record } }));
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
      if (price > 0) return found ? { ...found, price } : tickerRecord(`${base}USDT`, price);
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

function runWatchdog(): void {
  try {
    if (useMarketDataStore.getState().isLoading) return;
    const recorded = windowValue<unknown>(W.symbols);
    const symbols =
      Array.isArray(recorded) && recorded.length > 0
        ? (recorded as string[])
        : Object.keys(useMarketDataStore.getState().futuresTickers);
    const now = Date.now();
    const lastAttempt = windowValue<number>(W.lastAttempt);
    const attemptAge = typeof lastAttempt === 'number' && lastAttempt > 0 ? now - lastAttempt : 0;
    const app = useAppStore.getState();
    const status = app.connectionStatus;
    const listeners = listenersInstalled();
    const tickerAge = lastTickerTime > 0 ? now - lastTickerTime : null;
    const attemptStale = attemptAge > STALE_ATTEMPT_MS;
    const needsLook = status === 'disconnected' || status === 'error' || status === 'connecting' || !listeners;
    if (!app.isAuthenticated || symbols.length === 0 || !needsLook) return;
    const reason =
      (!listeners && (status !== 'connecting' || attemptStale)) ||
      (tickerAge !== null && tickerAge > tickerLimit()) ||
      (status === 'connecting' && attemptStale) ||
      ((status === 'disconnected' || status === 'error') && tickerAge === null && attemptStale);
    if (!reason) return;
    console.warn('⚠️ Market Data Listener recovery: Listener kayıp veya ticker gelmiyor, reconnect deneniyor...', {
      hidden: isWindowHidden(),
      listeners,
      status,
      tickerAgeMs: tickerAge,
      attemptAgeMs: attemptAge,
    });
    useMarketDataStore
      .getState()
      .connectWebSocket(symbols)
      .catch((error) => console.error('❌ Market Data Listener recovery failed:', error));
  } catch (error) {
    console.error('❌ Market Data Listener health check failed:', error);
  }
}

/** Starts (or restarts) the market-stream watchdog; the module starts it on load. */
export function startMarketDataWatchdog(): void {
  if (watchdogHandle !== null) clearInterval(watchdogHandle);
  watchdogHandle = setInterval(runWatchdog, WATCHDOG_PERIOD_MS);
  console.log('✅ Market Data Listener health check başlatıldı (60s interval)');
}

function installChartHeaderBridge(): void {
  if (typeof window === 'undefined' || windowValue('__chartHeaderPriceBridgeInstalled') === true) return;
  setWindowValue('__chartHeaderPriceBridgeInstalled', true);
  window.addEventListener('chartHeaderPriceUpdated', (event) => {
    try {
      const detail = (event as CustomEvent).detail;
      if (!isRecord(detail) || typeof detail.symbol !== 'string' || detail.symbol.trim() === '') return;
      const price = num(detail.price);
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

installChartHeaderBridge();
startMarketDataWatchdog();
