import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CompositeIndicators } from '../analysis';
import { apiRateLimiter } from '../exchange-guards';
import { endGuardTest, startGuardTest } from '../exchange-guards/testSupport';
import { useAppStore } from '../shell/store';
import { FakeShell, installFakeShell } from '../shell/testing/fakeShell';
import {
  guardedScanReads,
  holdingStatus,
  rankings,
  readHoldings,
  readThresholdLevel,
  readTickers,
  runTierScan,
  scanVolume,
  type Holding,
  type ScanPorts,
  type ScanResult,
} from './occasionScan';

function candles(n: number) {
  return Array.from({ length: n }, (_, i) => {
    const close = 100 + Math.sin(i / 2) * 3;
    return { openTime: i * 14_400_000, closeTime: (i + 1) * 14_400_000 - 1, open: close - 0.2, high: close + 1, low: close - 1, close, volume: 500 + i };
  });
}

interface Fake {
  ports: ScanPorts;
  klineCalls: string[];
  events: [string, string][];
  pauses: number[];
  cancel: () => void;
}

function fakePorts(
  tickers: Record<string, { price: number; volume: number }>,
  klines: (symbol: string) => unknown = () => candles(100),
  refuse: string[] = [],
): Fake {
  const klineCalls: string[] = [];
  const events: [string, string][] = [];
  const pauses: number[] = [];
  let cancelled = false;
  const ports: ScanPorts = {
    getTickers: async () => tickers,
    getKlines: async (symbol) => {
      // The guarded road refuses before anything is sent.
      if (refuse.includes(symbol)) throw new Error('🚫 BAN ACTIVE: API call blocked. cooldown');
      klineCalls.push(symbol);
      return klines(symbol);
    },
    sleep: async (ms) => {
      pauses.push(ms);
    },
    event: (type, message) => events.push([type, message]),
    isCancelled: () => cancelled,
    progress: () => undefined,
  };
  return { ports, klineCalls, events, pauses, cancel: () => (cancelled = true) };
}

const noHoldings = async (): Promise<Holding[]> => [];

describe('page scan of a tier', () => {
  it('scans the tier\'s symbols with a ticker whose volume reaches the minimum, two at a time', async () => {
    // volume is base volume; the scanner multiplies by price (1 here).
    const f = fakePorts({
      BTCUSDT: { price: 1, volume: 15_000_000 },
      ETHUSDT: { price: 1, volume: 14_999_999 },
      SOLUSDT: { price: 1, volume: 20_000_000 },
      PEPEUSDT: { price: 1, volume: 99_000_000 }, // medium tier
    });
    const out = await runTierScan('low', undefined, f.ports, noHoldings, 8);
    expect(out.results.map((r) => r.symbol).sort()).toEqual(['BTCUSDT', 'SOLUSDT']);
    expect(f.klineCalls.sort()).toEqual(['BTCUSDT', 'SOLUSDT']);
    expect(out.minVolume).toBe(15_000_000);
    expect(f.pauses.every((ms) => ms === 350)).toBe(true);
    expect(f.pauses).toHaveLength(2); // three candidates: two batches
    expect(out.results[0].klines).toHaveLength(30);
    expect(f.events[0]).toEqual(['info', 'Starting LOW risk market opportunity analysis...']);
    expect(f.events.at(-1)).toEqual(['success', 'Opportunity scan (LOW) finished! Found 2 active pairs. Errors: 0']);
  });

  it('reports short and invalid answers and failures as skipped; a limiter refusal skips silently', async () => {
    const answers: Record<string, () => unknown> = {
      BTCUSDT: () => candles(24),
      ETHUSDT: () => ({ code: -1 }),
      SOLUSDT: () => {
        throw new Error('socket closed');
      },
    };
    const f = fakePorts(
      { BTCUSDT: { price: 1, volume: 1e9 }, ETHUSDT: { price: 1, volume: 1e9 }, SOLUSDT: { price: 1, volume: 1e9 }, BNBUSDT: { price: 1, volume: 1e9 } },
      (s) => answers[s](),
      ['BNBUSDT'],
    );
    const out = await runTierScan('low', undefined, f.ports, noHoldings, 8);
    expect(out.results).toEqual([]);
    expect(out.skipped).toEqual([
      { symbol: 'BTCUSDT', reason: 'Insufficient data points (got 24, need >= 25)' },
      { symbol: 'ETHUSDT', reason: 'Invalid kline data response from API' },
      { symbol: 'SOLUSDT', reason: 'socket closed' },
    ]);
    expect(f.klineCalls).not.toContain('BNBUSDT');
    expect(out.errors).toBe(3);
  });

  it('a cancel lets the running batch finish and starts no other', async () => {
    const tickers = Object.fromEntries(['BTCUSDT', 'ETHUSDT', 'SOLUSDT', 'BNBUSDT'].map((s) => [s, { price: 1, volume: 1e9 }]));
    const f = fakePorts(tickers);
    f.ports.sleep = async () => f.cancel();
    const out = await runTierScan('low', undefined, f.ports, noHoldings, 8);
    expect(out.cancelled).toBe(true);
    expect(f.klineCalls).toHaveLength(2);
    expect(f.events.at(-1)).toEqual(['warning', 'Market analysis cancelled.']);
  });

  it('without tickers finds nothing; a given minimum volume replaces the tier\'s', async () => {
    const f = fakePorts({});
    f.ports.getTickers = async () => {
      throw new Error('down');
    };
    expect((await runTierScan('low', undefined, f.ports, noHoldings, 8)).results).toEqual([]);
    const g = fakePorts({ BTCUSDT: { price: 2, volume: 3_000_000 } });
    const out = await runTierScan('low', 5_000_000, g.ports, noHoldings, 8);
    expect(out.results.map((r) => [r.symbol, r.volume24h, r.price])).toEqual([['BTCUSDT', 6_000_000, 2]]);
  });

  it('a holding not in the scanned tier stays normal with a pending score; one scanned gets its figures', async () => {
    const f = fakePorts({ BTCUSDT: { price: 1, volume: 1e9 }, PEPEUSDT: { price: 1, volume: 1e9 } });
    const holdings: Holding[] = [
      { symbol: 'PEPEUSDT', market: 'spot', type: 'spot_holding', amount: 5, currentPrice: 0, status: 'normal' },
      { symbol: 'BTCUSDT', market: 'futures', type: 'long', amount: 1, currentPrice: 0, status: 'normal' },
      { symbol: 'NOTICKER', market: 'spot', type: 'spot_holding', amount: 5, currentPrice: 0, status: 'normal' },
    ];
    const out = await runTierScan('low', undefined, f.ports, async () => holdings, 8);
    expect(out.holdings.map((h) => h.symbol)).toEqual(['PEPEUSDT', 'BTCUSDT']);
    expect(out.holdings[0]).toMatchObject({ status: 'normal', currentPrice: 0 });
    expect(out.holdings[0].combinedScore).toBeUndefined();
    expect(out.holdings[1].combinedScore).toBe(out.results[0].indicators.combinedScore);
    expect(out.holdings[1].currentPrice).toBe(1);
  });
});

function result(over: Partial<CompositeIndicators>, volume24h = 1e9): ScanResult {
  const indicators: CompositeIndicators = {
    rsi: 50, mfi: 50, stochK: 50, stochD: 50, bbUpper: 0, bbMiddle: 0, bbLower: 0, bbPercentB: 50,
    combinedScore: 50, macdLine: 0, macdSignal: 0, macdHist: 0, hasVolumeSurge: false, ...over,
  };
  return { symbol: 'BTCUSDT', price: 1, volume24h, priceChangePercent: 0, indicators, klines: [] };
}

describe('signals', () => {
  // Long points: rsi<35 (4) + mfi<35 (2) + stochK<25 (2) + %B<=10 (2) + hist>0 (2, −2 below 0) + surge (3).
  const eightLong = { rsi: 20, mfi: 20, stochK: 10, macdHist: -1 }; // with %B ≤ 10: 4 + 2 + 2 + 2 − 2 = 8
  it.each([
    [{ ...eightLong, bbPercentB: 5, combinedScore: 90 }, 8, 'normal'], // exactly 8 points: no signal at level 8
    [{ rsi: 20, mfi: 20, hasVolumeSurge: true, combinedScore: 90 }, 8, 'oversold_buy'], // 4 + 2 + 3 = 9 points
    [{ rsi: 20, mfi: 20, stochK: 10, bbPercentB: 5, macdHist: 1, combinedScore: 76 }, 8, 'oversold_buy'],
    [{ rsi: 20, mfi: 20, stochK: 10, bbPercentB: 5, macdHist: 1, combinedScore: 75 }, 8, 'normal'], // score exactly 75
    [{ rsi: 80, mfi: 80, stochK: 90, bbPercentB: 95, macdHist: -1, combinedScore: 24 }, 8, 'overbought_sell'],
    [{ rsi: 80, mfi: 80, stochK: 90, bbPercentB: 95, macdHist: -1, combinedScore: 25 }, 8, 'normal'],
  ])('%o at level %i is %s', (over, level, status) => {
    expect(holdingStatus(result(over), 'low', 15_000_000, level)).toBe(status);
  });

  it('ranks liquid results: long highest first, short lowest first, with signal counts', () => {
    const list = [
      { ...result({ combinedScore: 80 }), symbol: 'A' },
      { ...result({ combinedScore: 20 }), symbol: 'B' },
      { ...result({ combinedScore: 50 }), symbol: 'C' },
      { ...result({ combinedScore: 99 }, 1_000), symbol: 'ILLIQUID' },
    ];
    const r = rankings(list, 15_000_000, 'low');
    expect(r.long.map((x) => x.symbol)).toEqual(['A', 'C', 'B']);
    expect(r.short.map((x) => x.symbol)).toEqual(['B', 'C', 'A']);
    expect([r.longSignals, r.shortSignals]).toEqual([1, 1]);
  });
});

describe('readers', () => {
  it('reads the ticker map with price or lastPrice and quote volume', () => {
    const t = readTickers({ BTCUSDT: { price: 0, lastPrice: '10', volume: '3', priceChangePercent: '-1.5' }, X: 'junk' });
    expect(t.get('BTCUSDT')).toEqual({ price: 10, volume: 30, priceChangePercent: -1.5 });
    expect(readTickers(null).size).toBe(0);
  });

  it('reads holdings of both markets, leaving out stable and fiat assets and dust', () => {
    const h = readHoldings(
      [{ symbol: 'ethusdt', long_qty: 1, long_entry_price: 3000, shortQty: '2', shortEntryPrice: '3100' }, { symbol: 'BTCUSDT' }],
      [{ symbol: 'SOLUSDT', long_qty: 3 }, { symbol: 'USDCUSDT', long_qty: 100 }, { symbol: 'XRPUSDT', long_qty: 0.00001 }],
    );
    expect(h.map((x) => [x.symbol, x.market, x.type, x.amount, x.entryPrice])).toEqual([
      ['ETHUSDT', 'futures', 'long', 1, 3000],
      ['ETHUSDT', 'futures', 'short', 2, 3100],
      ['SOLUSDT', 'spot', 'spot_holding', 3, undefined],
    ]);
  });

  it('offers only the levels 5, 8 and 10 and writes volumes by size', () => {
    expect(['5', '8', '10', '9', null, 'x'].map(readThresholdLevel)).toEqual([5, 8, 10, 8, 8, 8]);
    expect([2.5e9, 15e6, 12345].map(scanVolume)).toEqual(['$2.50B', '$15.0M', '$12,345']);
  });
});

describe('page scan through the guarded road', () => {
  let shell: FakeShell;
  beforeEach(() => {
    startGuardTest();
    shell = installFakeShell();
    shell.onCommand('get_all_binance_tickers', () => ({ BTCUSDT: { price: 1, volume: 1e9 }, ETHUSDT: { price: 1, volume: 1e9 } }));
    shell.onCommand('get_binance_klines', () => candles(100));
  });
  afterEach(() => {
    FakeShell.uninstall();
    endGuardTest();
  });

  it('records each kline call with the limiter once and asks for 100 four-hour candles', async () => {
    const recorded = vi.spyOn(apiRateLimiter, 'recordCall');
    const f = fakePorts({});
    const out = await runTierScan('low', undefined, { ...f.ports, ...guardedScanReads() }, noHoldings, 8);
    expect(out.results.map((r) => r.symbol).sort()).toEqual(['BTCUSDT', 'ETHUSDT']);
    const klines = shell.commands.filter((c) => c.cmd === 'get_binance_klines');
    expect(klines.map((c) => c.args)).toEqual([
      { symbol: 'BTCUSDT', interval: '4h', limit: 100 },
      { symbol: 'ETHUSDT', interval: '4h', limit: 100 },
    ]);
    expect(recorded.mock.calls.filter(([cmd]) => cmd === 'get_binance_klines')).toHaveLength(2);
  });

  it('a ban skips every symbol without a request and without a skipped entry', async () => {
    const warn = vi.spyOn(console, 'warn');
    useAppStore.setState({ isBanned: true });
    const f = fakePorts({});
    const out = await runTierScan('low', undefined, { ...f.ports, getTickers: async () => ({ BTCUSDT: { price: 1, volume: 1e9 } }), getKlines: guardedScanReads().getKlines }, noHoldings, 8);
    expect(shell.commands.filter((c) => c.cmd === 'get_binance_klines')).toEqual([]);
    expect(out.skipped).toEqual([]);
    expect(warn.mock.calls.some(([m]) => String(m) === '[Scan] Rate limiter blocked scan for BTCUSDT:')).toBe(true);
  });
});
