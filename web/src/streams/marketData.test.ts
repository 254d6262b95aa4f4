import { afterEach, describe, expect, it, vi } from 'vitest';
import type { FakeShell } from '../shell/testing/fakeShell';
import { mergeCandles, KLINE_STORAGE_TTL_MS, type KlineData } from './klineCache';
import { candles, commandsNamed, endStreamTest, START, startStreamTest, type Modules, wireMarketDataForTest } from './testSupport';

let m: Modules;
let shell: FakeShell;

async function begin(): Promise<void> {
  const started = await startStreamTest();
  m = started.m;
  shell = started.shell!;
}

async function streaming(marketType: 'futures' | 'spot' = 'futures'): Promise<void> {
  m.useAppStore.setState({ marketType });
  const run = m.market().connectWebSocket([]);
  await vi.advanceTimersByTimeAsync(200);
  await run;
}

function recordWindowEvents(...names: string[]): { name: string; detail: unknown }[] {
  const seen: { name: string; detail: unknown }[] = [];
  for (const name of names) {
    const handler = (e: Event): void => {
      seen.push({ name, detail: (e as CustomEvent).detail });
    };
    window.addEventListener(name, handler);
    cleanups.push(() => window.removeEventListener(name, handler));
  }
  return seen;
}

const cleanups: (() => void)[] = [];
afterEach(() => {
  for (const c of cleanups.splice(0)) c();
  endStreamTest();
});

describe('tickers', () => {
  it('fill futuresTickers from the stream, price from "price" else "lastPrice"', async () => {
    await begin();
    await streaming();
    shell.emitNative('market-ticker', {
      symbol: 'btcusdt',
      price: 50000.5,
      priceChange: 100,
      priceChangePercent: 0.2,
      high: 51000,
      low: 49000,
      volume: 12,
      timestamp: '2026-01-05T12:00:00Z',
    });
    shell.emitNative('market-ticker', { symbol: 'ETHUSDT', lastPrice: '2000', price_change_percent: -1.5, highPrice: 2100 });
    const { BTCUSDT, ETHUSDT } = m.market().futuresTickers;
    expect(BTCUSDT).toMatchObject({ symbol: 'BTCUSDT', price: 50000.5, priceChange: 100, priceChangePercent: 0.2, highPrice: 51000, lowPrice: 49000, volume: 12, quoteVolume: 0, count: 0 });
    expect(ETHUSDT).toMatchObject({ price: 2000, priceChangePercent: -1.5, highPrice: 2100, lowPrice: 0 });
    expect(m.market().tickers).toEqual({});
    expect(m.app().connectionStatus).toBe('connected');
    expect(m.monitor.getMetrics().tickerCount).toBe(2);
  });

  it('on spot also fill tickers, in the same shape', async () => {
    await begin();
    await streaming('spot');
    shell.emitNative('market-ticker', { symbol: 'BTCUSDT', price: 50000 });
    expect(m.market().tickers.BTCUSDT).toEqual(m.market().futuresTickers.BTCUSDT);
  });

  it('write the BTC, ETH and BNB mirrors at most once per second while their events go out every tick', async () => {
    await begin();
    await streaming();
    const events = recordWindowEvents('btcPriceUpdated', 'bnbPriceUpdated', 'market-ticker');
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    const btcWrites = (): unknown[] => setItem.mock.calls.filter((c) => c[0] === 'btc_price').map((c) => c[1]);
    shell.emitNative('market-ticker', { symbol: 'BTCUSDT', price: 100, priceChangePercent: 1 });
    vi.advanceTimersByTime(500);
    shell.emitNative('market-ticker', { symbol: 'BTCUSDT', price: 101, priceChangePercent: 2 });
    expect(btcWrites()).toEqual(['100']);
    vi.advanceTimersByTime(600);
    shell.emitNative('market-ticker', { symbol: 'BTCUSDT', price: 102, priceChangePercent: 3 });
    expect(btcWrites()).toEqual(['100', '102']);
    expect(window.localStorage.getItem('btc_price_change_24h')).toBe('3');
    shell.emitNative('market-ticker', { symbol: 'BNBUSDT', price: 600, priceChangePercent: 5 });
    expect(window.localStorage.getItem('bnb_price')).toBe('600');
    expect(events.filter((e) => e.name === 'btcPriceUpdated').map((e) => e.detail)).toEqual([
      { price: '100', priceChangePercent: 1 },
      { price: '101', priceChangePercent: 2 },
      { price: '102', priceChangePercent: 3 },
    ]);
    expect(events.filter((e) => e.name === 'bnbPriceUpdated').map((e) => e.detail)).toEqual([{ price: '600' }]);
    expect(events.filter((e) => e.name === 'market-ticker').at(-1)?.detail).toEqual({ symbol: 'BNBUSDT', price: 600, priceChangePercent: 5 });
  });

  it('feed the paper-trading simulator in paper mode only', async () => {
    await begin();
    const feed = vi.fn();
    wireMarketDataForTest({ paperPriceFeed: feed });
    await streaming();
    shell.emitNative('market-ticker', { symbol: 'BTCUSDT', price: 100 });
    window.localStorage.setItem('paper_trading_mode', 'true');
    shell.emitNative('market-ticker', { symbol: 'BTCUSDT', price: 101 });
    expect(feed.mock.calls).toEqual([['BTCUSDT', 101]]);
  });
});

describe('price look-ups', () => {
  const headerPriceAt = (symbol: string, price: number, ageMs: number): void => {
    window.localStorage.setItem(`${symbol}_header_price`, String(price));
    window.localStorage.setItem(`${symbol}_header_price_ts`, String(Date.now() - ageMs));
  };

  it('find a ticker under base+USDT, base, upper-cased and given spellings', async () => {
    await begin();
    const { tickerRecord } = await import('./marketData');
    m.market().updateFuturesTicker('SOLUSDT', tickerRecord('SOLUSDT', 150));
    for (const asked of ['SOLUSDT', 'sol', ' solusdt ', 'SOL']) expect(m.market().getFuturesTicker(asked)?.price).toBe(150);
    expect(m.market().getFuturesPrice('solusdt')).toBe(150);
    expect(m.market().getFuturesTicker('ADA')).toBeNull();
  });

  it.each([
    ['9 s', 9_000, 42, 42],
    ['11 s', 11_000, null, 42],
    ['299 s', 299_000, null, 42],
    ['301 s', 301_000, null, 0],
  ])('a header price written %s ago: ticker %s, price %s', async (_age, ageMs, tickerPrice, price) => {
    await begin();
    headerPriceAt('ADAUSDT', 42, ageMs);
    const ticker = m.market().getFuturesTicker('ada');
    expect(ticker?.price ?? null).toBe(tickerPrice);
    if (ticker) expect(ticker).toMatchObject({ symbol: 'ADAUSDT', volume: 0 });
    expect(m.market().getFuturesPrice('ADAUSDT')).toBe(price);
  });

  it('a held ticker without a price takes a fresh header price', async () => {
    await begin();
    await streaming();
    shell.emitNative('market-ticker', { symbol: 'XRPUSDT', price: 0, volume: 9 });
    headerPriceAt('XRPUSDT', 0.5, 1_000);
    expect(m.market().getFuturesTicker('XRPUSDT')).toMatchObject({ price: 0.5, volume: 9 });
  });

  it('the chart header event writes the header price and updates a held ticker', async () => {
    await begin();
    await streaming();
    shell.emitNative('market-ticker', { symbol: 'BTCUSDT', price: 100 });
    window.dispatchEvent(new CustomEvent('chartHeaderPriceUpdated', { detail: { symbol: 'btcusdt', price: 105 } }));
    expect(window.localStorage.getItem('BTCUSDT_header_price')).toBe('105');
    expect(window.localStorage.getItem('BTCUSDT_header_price_ts')).toBe(String(Date.now()));
    expect(m.market().getFuturesPrice('BTCUSDT')).toBe(105);
  });
});

describe('receive times', () => {
  it('every price the store takes is stamped with the page time it arrived, a copied record included', async () => {
    await begin();
    await streaming();
    const t0 = Date.now();
    shell.emitNative('market-ticker', { symbol: 'BTCUSDT', price: 100 });
    expect(m.market().getFuturesTicker('BTCUSDT')?.receivedAt).toBe(t0);
    vi.advanceTimersByTime(2_000);
    window.dispatchEvent(new CustomEvent('chartHeaderPriceUpdated', { detail: { symbol: 'BTCUSDT', price: 99 } }));
    expect(m.market().getFuturesTicker('BTCUSDT')).toMatchObject({ price: 99, receivedAt: t0 + 2_000 });
  });

  it("a header price standing in for a missing ticker carries the header price's own time", async () => {
    await begin();
    window.localStorage.setItem('ADAUSDT_header_price', '42');
    window.localStorage.setItem('ADAUSDT_header_price_ts', String(Date.now() - 3_000));
    expect(m.market().getFuturesTicker('ADA')).toMatchObject({ price: 42, receivedAt: Date.now() - 3_000 });
  });
});

describe('candle merge', () => {
  const min = 60_000;
  const cached = candles(100, START, min) as unknown as KlineData[];
  const lastOpen = START + 99 * min;

  it.each([
    ['a small batch far after the cache resets it', candles(40, lastOpen + 101 * min), 40, lastOpen + 101 * min, true],
    ['a small batch just inside the gap limit merges', candles(40, lastOpen + 100 * min), 140, START, false],
    ['an overlapping small batch merges by openTime', candles(40, lastOpen - 19 * min, min, 7), 120, START, false],
    ['a full load replaces the cache', candles(60, START + 5 * min), 60, START + 5 * min, false],
    ['a load of 1200 keeps the last 1000', candles(1200, START), 1000, START + 200 * min, false],
  ])('%s', (_name, incoming, length, firstOpen, gap) => {
    const result = mergeCandles(cached, incoming as unknown as KlineData[], '1m');
    expect(result.candles).toHaveLength(length);
    expect(result.candles[0].openTime).toBe(firstOpen);
    expect(result.gapBars !== undefined).toBe(gap);
    const opens = result.candles.map((c) => c.openTime);
    expect(opens).toEqual([...opens].sort((a, b) => a - b));
  });

  it('replaces a cached candle with the new one of the same openTime and caps the merged list at 1000', () => {
    const full = candles(1000, START, min) as unknown as KlineData[];
    const result = mergeCandles(full, candles(2, START + 999 * min, min, 9) as unknown as KlineData[], '1m');
    expect(result.candles).toHaveLength(1000);
    expect(result.candles.at(-2)).toMatchObject({ openTime: START + 999 * min, close: 9 });
    expect(result.candles[0].openTime).toBe(START + min);
  });

  it('counts unknown intervals as 15 minutes', () => {
    const hour = candles(10, START, 3_600_000) as unknown as KlineData[];
    // 30 hours after the last cached candle = 120 fifteen-minute bars: a reset under "3d".
    const later = candles(1, START + 9 * 3_600_000 + 30 * 3_600_000) as unknown as KlineData[];
    expect(mergeCandles(hour, later, '3d').gapBars).toBe(120);
    expect(mergeCandles(hour, later, '1h').gapBars).toBeUndefined();
  });
});

describe('candle cache', () => {
  it('saves only a batch of at least 50 candles, and saves the batch itself', async () => {
    await begin();
    m.market().updateKlines('BTCUSDT', '1m', candles(40, START) as never);
    expect(window.localStorage.getItem('klines_BTCUSDT_1m')).toBeNull();
    m.market().updateKlines('BTCUSDT', '1m', candles(40, START + 40 * 60_000) as never);
    expect(m.market().getKlines('btc', '1m')).toHaveLength(80);
    m.market().updateKlines('BTCUSDT', '1m', candles(50, START + 80 * 60_000) as never);
    const saved = JSON.parse(window.localStorage.getItem('klines_BTCUSDT_1m')!);
    expect(saved).toMatchObject({ symbol: 'BTCUSDT', interval: '1m', timestamp: START });
    expect(saved.klines).toHaveLength(50);
  });

  it('loads stored candles younger than 720 hours and clears older and unreadable entries', async () => {
    await begin();
    const store = (key: string, ageMs: number): void =>
      window.localStorage.setItem(key, JSON.stringify({ klines: candles(3, START), timestamp: START - ageMs }));
    store('klines_ETHUSDT_1h', KLINE_STORAGE_TTL_MS - 1);
    store('klines_SOLUSDT_1h', KLINE_STORAGE_TTL_MS + 1);
    window.localStorage.setItem('klines_XRPUSDT_1h', '{not json');
    window.localStorage.setItem('other_key', '{not json');
    expect(m.market().loadKlinesFromStorage('eth', '1h')).toHaveLength(3);
    expect(m.market().loadKlinesFromStorage('SOLUSDT', '1h')).toEqual([]);
    m.market().clearOldKlinesData();
    expect(Object.keys(window.localStorage).sort()).toEqual(['klines_ETHUSDT_1h', 'other_key']);
  });

  it('fetchKlines answers from a full cache and otherwise asks the exchange; a failure gives the cache', async () => {
    await begin();
    shell.onCommand('get_binance_klines', () => candles(60, START));
    expect(await m.market().fetchKlines('BTCUSDT', '1m', 60)).toHaveLength(60);
    expect(await m.market().fetchKlines('BTCUSDT', '1m', 60)).toHaveLength(60);
    expect(commandsNamed(shell, 'get_binance_klines')).toEqual([{ symbol: 'BTCUSDT', interval: '1m', limit: 60 }]);
    shell.onCommand('get_binance_klines', () => {
      throw 'down';
    });
    expect(await m.market().fetchKlines('BTCUSDT', '1m')).toHaveLength(60);
    expect(await m.market().fetchFreshKlines('BTCUSDT', '1m')).toEqual([]);
  });
});

describe('chart loader', () => {
  it('shares a running load, then rests 30 s once it holds more than 50 candles', async () => {
    await begin();
    let answer: () => void = () => undefined;
    shell.onCommand(
      'get_binance_klines',
      () => new Promise((resolve) => (answer = () => resolve(candles(60, START)))),
    );
    const first = m.market().loadKlines('BTCUSDT', '1m');
    const second = m.market().loadKlines('BTCUSDT', '1m');
    expect(second).toBe(first);
    await vi.advanceTimersByTimeAsync(0);
    answer();
    await first;
    expect(m.market().getKlines('BTCUSDT', '1m')).toHaveLength(60);
    expect(commandsNamed(shell, 'get_binance_klines')).toEqual([{ symbol: 'BTCUSDT', interval: '1m', limit: 1000 }]);

    vi.advanceTimersByTime(29_000);
    await m.market().loadKlines('BTCUSDT', '1m');
    expect(commandsNamed(shell, 'get_binance_klines')).toHaveLength(1);
    vi.advanceTimersByTime(1_000);
    shell.onCommand('get_binance_klines', () => candles(60, START));
    await m.market().loadKlines('BTCUSDT', '1m');
    expect(commandsNamed(shell, 'get_binance_klines')).toHaveLength(2);
    expect(m.market().isLoading).toBe(false);
  });

  it.each([
    ['an empty answer', () => [], 'Chart data not found: BTCUSDT'],
    ['a failure', () => Promise.reject('timeout'), 'Chart data could not be loaded: timeout'],
  ])('reports %s', async (_name, handler, error) => {
    await begin();
    shell.onCommand('get_binance_klines', handler);
    await m.market().loadKlines('BTCUSDT', '1m');
    expect(m.market().error).toBe(error);
    expect(m.market().isLoading).toBe(false);
  });

  it('during a ban stops with a warning and reaches nothing', async () => {
    await begin();
    m.useAppStore.setState({ accountWebSocketBanUntil: Date.now() + 60_000 });
    await m.market().loadKlines('BTCUSDT', '1m');
    expect(commandsNamed(shell, 'get_binance_klines')).toEqual([]);
    expect(console.warn).toHaveBeenCalledWith(expect.stringMatching(/^Chart fetch blocked: .*BAN ACTIVE/));
    expect(m.market().error).toBeNull();
  });
});
