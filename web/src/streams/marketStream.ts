// The market ticker/kline stream as the market-data store drives it: the connect sequence
// with its single flight and attempt tokens, the listeners of the native stream events, the
// disconnect, and the watchdog that reconnects when the listeners are lost or the status
// hangs. The store binds itself here once it exists (bindMarketStream).
import type { StoreApi } from 'zustand';
import { guardedInvoke } from '../exchange-guards';
import { hasShell, invoke, listen, type UnlistenFn } from '../shell/bridge';
import { useAppStore } from '../shell/store';
import { dataFlowMonitor } from './dataFlowMonitor';
import { clearOldKlinesData, type KlineData } from './klineCache';
import {
  dispatchWindowEvent,
  errorMessage,
  isRecord,
  isWindowHidden,
  randomBase36,
  setWindowValue,
  shellReady,
  sleep,
  toNumber as num,
  windowValue,
  writeLocal,
} from './internal';
import type { FuturesTickerRecord, MarketDataState } from './marketData';

export const ALWAYS_STREAMED = ['BTCUSDT', 'ETHUSDT', 'BNBUSDT'] as const;
const SHELL_CHECKS = 12;
const SHELL_CHECK_GAP_MS = 250;
const DISCONNECT_SETTLE_MS = 100;
const CONNECTED_FALLBACK_MS = 5_000;
const CONNECTING_FRESH_MS = 30_000;
const TICKER_LIMIT_MS = 120_000;
const TICKER_LIMIT_HIDDEN_MS = 600_000;
const MIRROR_WRITE_GAP_MS = 1_000;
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

// Module state of the stream, outside the store.
let lastTickerTime = 0;
const lastMirrorWrite: Record<string, number> = {};
let runningConnect: Promise<void> | null = null;
// The symbols the running connect streams, and the list a call during it asked for beyond them.
let runningSymbols = new Set<string>();
let pendingSymbols: string[] | null = null;
let followUpConnect: Promise<void> | null = null;
let watchdogHandle: ReturnType<typeof setInterval> | null = null;

/** Time of the last "market-ticker" event, 0 until the first. */
export function lastTickerReceivedAt(): number {
  return lastTickerTime;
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

function tickerLimit(): number {
  return isWindowHidden() ? TICKER_LIMIT_HIDDEN_MS : TICKER_LIMIT_MS;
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
  store().getState().updateFuturesTicker(symbol, record);
  if (windowValue(W.marketType) === 'spot') {
    store().setState((s) => ({ tickers: { ...s.tickers, [symbol]: s.futuresTickers[symbol] ?? record } }));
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
  store().getState().updateKlines(symbol, interval, valid);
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
  const set = store().setState;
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
          if (status === 'connecting' && Object.keys(store().getState().futuresTickers).length > 0) {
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

let marketStore: StoreApi<MarketDataState> | null = null;

/** The market-data store this stream feeds; set once when the store is created. */
export function bindMarketStream(store: StoreApi<MarketDataState>): void {
  marketStore = store;
}

function store(): StoreApi<MarketDataState> {
  if (!marketStore) throw new Error('market stream used before the market-data store exists');
  return marketStore;
}

const streamKey = (symbol: unknown): string => String(symbol).toUpperCase().trim();

/**
 * Opens or re-uses the market stream. A call during a running connect shares it when the running
 * one streams every symbol it asks for; otherwise, once the running connect has ended, one more
 * connect streams its symbols and every symbol asked for meanwhile beside those it streamed, so
 * no caller's symbols are lost to a connect that was already under way.
 */
export function connectMarketStream(symbols: string[] = []): Promise<void> {
  const wanted = Array.isArray(symbols) ? symbols : [];
  if (runningConnect) {
    console.log('⏳ connectWebSocket zaten çalışıyor, bitmesi bekleniyor...');
    if (wanted.every((s) => runningSymbols.has(streamKey(s)))) return runningConnect;
    pendingSymbols = [...new Set([...(pendingSymbols ?? []), ...wanted])];
    if (!followUpConnect) {
      followUpConnect = runningConnect
        .catch(() => undefined)
        .then(() => {
          followUpConnect = null;
          // What the ended connect streamed stays, with every symbol asked for meanwhile.
          const next = [...new Set([...runningSymbols, ...(pendingSymbols ?? [])])];
          pendingSymbols = null;
          return connectMarketStream(next);
        });
    }
    return followUpConnect;
  }
  runningSymbols = new Set([...wanted.map(streamKey), ...ALWAYS_STREAMED]);
  const run = runMarketConnect(wanted).finally(() => {
    if (runningConnect === run) runningConnect = null;
  });
  runningConnect = run;
  return run;
}

/** Never rejects; the status ends "disconnected" whatever fails. */
export async function disconnectMarketStream(): Promise<void> {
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
}

function runWatchdog(): void {
  try {
    if (store().getState().isLoading) return;
    const recorded = windowValue<unknown>(W.symbols);
    const symbols =
      Array.isArray(recorded) && recorded.length > 0
        ? (recorded as string[])
        : Object.keys(store().getState().futuresTickers);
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
    connectMarketStream(symbols).catch((error) => console.error('❌ Market Data Listener recovery failed:', error));
  } catch (error) {
    console.error('❌ Market Data Listener health check failed:', error);
  }
}

/** Starts (or restarts) the market-stream watchdog; the store's module starts it on load. */
export function startMarketDataWatchdog(): void {
  if (watchdogHandle !== null) clearInterval(watchdogHandle);
  watchdogHandle = setInterval(runWatchdog, WATCHDOG_PERIOD_MS);
  console.log('✅ Market Data Listener health check başlatıldı (60s interval)');
}

