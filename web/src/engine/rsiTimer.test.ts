import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiRateLimiter } from '../exchange-guards';
import { endGuardTest, startGuardTest } from '../exchange-guards/testSupport';
import { useAppStore } from '../shell/store';
import { FakeShell, installFakeShell, type CommandHandler } from '../shell/testing/fakeShell';
import {
  BTC_RSI_KEY,
  calculateRsi,
  ETH_RSI_KEY,
  RSI_INTERVAL_MS,
  RSI_UPDATED_EVENT,
  RsiUpdateTimer,
  rsiUpdateTimer,
  type RsiUpdatedDetail,
} from './index';

// Changes +2, −1 alternating over 14 steps (plain means 1 and 0.5), then −3: Wilder's
// smoothing gives RS 13 / 9.5 → 57.78, where a plain mean of all 15 changes would give 58.33.
const SERIES = [100, 102, 101, 103, 102, 104, 103, 105, 104, 106, 105, 107, 106, 108, 107, 104];
const SERIES_RSI = 57.78;
const rising = (n: number): number[] => Array.from({ length: n }, (_, i) => 100 + i);
const asObjects = (closes: readonly unknown[]): unknown[] => closes.map((close, i) => ({ openTime: i, close }));
const asArrays = (closes: readonly unknown[]): unknown[] => closes.map((close, i) => [i, 1, 2, 0.5, close, 10]);

describe('calculateRsi', () => {
  it.each<[string, unknown[], number]>([
    ['14 closes are too few', rising(14), 50],
    ['15 rising closes (no loss: RS 100)', rising(15), 99.01],
    ['15 equal closes', Array<number>(15).fill(100), 99.01],
    ['15 falling closes', rising(15).reverse(), 0],
    ['no closes', [], 50],
    ['smoothed after the first 14 changes', SERIES, SERIES_RSI],
    ['candle objects', asObjects(SERIES), SERIES_RSI],
    ['array candles (close at index 4)', asArrays(SERIES), SERIES_RSI],
    ['text closes', SERIES.map(String), SERIES_RSI],
    ['text closes inside candles', [...asObjects(SERIES.slice(0, 8).map(String)), ...asArrays(SERIES.slice(8).map(String))], SERIES_RSI],
    ['non-numbers are dropped', [...SERIES.slice(0, 5), 'abc', null, '', {}, [1, 2], { close: 'x' }, Infinity, true, ...SERIES.slice(5)], SERIES_RSI],
    ['a dropped close can leave too few', [...rising(14).slice(0, 7), 'n/a', ...rising(14).slice(7)], 50],
  ])('%s', (_name, closes, expected) => {
    expect(calculateRsi(closes)).toBe(expected);
  });

  it('takes another period', () => {
    expect(calculateRsi(rising(3), 2)).toBe(99.01);
    expect(calculateRsi(rising(2), 2)).toBe(50);
    expect(rsiUpdateTimer.calculateRsi(SERIES)).toBe(SERIES_RSI);
  });
});

describe('RSI update cycle', () => {
  let shell: FakeShell;
  let warn: ReturnType<typeof vi.spyOn>;
  let log: ReturnType<typeof vi.spyOn>;
  let timer: RsiUpdateTimer;
  let events: RsiUpdatedDetail[];
  const onEvent = (e: Event): void => void events.push((e as CustomEvent<RsiUpdatedDetail>).detail);

  const klineCalls = (): unknown[] => shell.commands.filter((c) => c.cmd === 'get_binance_klines').map((c) => c.args);
  const symbolsFetched = (): unknown[] => klineCalls().map((a) => (a as { symbol: string }).symbol);
  const rsiWarnings = (): unknown[] =>
    warn.mock.calls.map((c: unknown[]) => c[0]).filter((m: unknown) => String(m).startsWith('🚫 RSI Timer'));
  const stored = (): [string | null, string | null] => [
    window.localStorage.getItem(BTC_RSI_KEY),
    window.localStorage.getItem(ETH_RSI_KEY),
  ];
  function answer(handlers: { BTCUSDT?: CommandHandler; ETHUSDT?: CommandHandler }): void {
    shell.onCommand('get_binance_klines', (args) => {
      const handler = handlers[args.symbol as 'BTCUSDT' | 'ETHUSDT'];
      return handler ? handler(args) : asObjects(SERIES);
    });
  }

  beforeEach(() => {
    ({ warn, log } = startGuardTest());
    window.localStorage.clear();
    shell = installFakeShell();
    answer({});
    useAppStore.setState({ isAuthenticated: true, loggedInUser: { userCode: 'U1' } });
    timer = new RsiUpdateTimer();
    events = [];
    window.addEventListener(RSI_UPDATED_EVENT, onEvent);
  });
  afterEach(() => {
    timer.stop();
    window.removeEventListener(RSI_UPDATED_EVENT, onEvent);
    useAppStore.setState({ isAuthenticated: false, loggedInUser: null });
    FakeShell.uninstall();
    endGuardTest();
  });

  it('fetches both symbols, announces each fetch twice, stores both values and announces them', async () => {
    answer({ BTCUSDT: () => asArrays(SERIES), ETHUSDT: () => [] });
    const announced = vi.spyOn(apiRateLimiter, 'recordCall');
    await timer.updateRsi();
    expect(klineCalls()).toEqual([
      { symbol: 'BTCUSDT', interval: '1h', limit: 100 },
      { symbol: 'ETHUSDT', interval: '1h', limit: 100 },
    ]);
    expect(announced.mock.calls.map((c) => c[0])).toEqual(Array(4).fill('get_binance_klines'));
    expect(stored()).toEqual(['57.78', '50']);
    expect(events).toEqual([{ btcRsi: SERIES_RSI, ethRsi: 50 }]);
    expect(log).toHaveBeenCalledWith('📊 RSI Updated - BTC: 57.78, ETH: 50');
    expect(timer.isUpdating).toBe(false);
  });

  it.each([
    ['a user code without the authenticated flag', { isAuthenticated: false, loggedInUser: { userCode: 'U1' } }, true],
    ['the authenticated flag without a user record', { isAuthenticated: true, loggedInUser: null }, true],
    ['neither', { isAuthenticated: false, loggedInUser: { userCode: '' } }, false],
  ])('login: %s', async (_name, state, runs) => {
    useAppStore.setState(state);
    await timer.updateRsi();
    expect(klineCalls()).toHaveLength(runs ? 2 : 0);
    expect(events).toHaveLength(runs ? 1 : 0);
  });

  // Each case refuses at one step; `fetched` are the symbols that reached the native side.
  it.each<{ name: string; setup: () => void; warning?: string; fetched: string[] }>([
    {
      name: 'ban before the cycle',
      setup: () => useAppStore.setState({ isBanned: true }),
      warning: '🚫 RSI Timer: Ban aktif, cycle atlandı',
      fetched: [],
    },
    {
      name: 'rate limiter refuses the first announcement',
      setup: () => vi.spyOn(apiRateLimiter, 'recordCall').mockRejectedValueOnce(new Error('limiter closed')),
      warning: '🚫 RSI Timer: Rate limiter engelledi, cycle atlandı',
      fetched: [],
    },
    {
      name: 'ban raised while the limiter waited',
      setup: () =>
        vi.spyOn(apiRateLimiter, 'recordCall').mockImplementationOnce(async () => {
          useAppStore.setState({ isBanned: true });
        }),
      warning: '🚫 RSI Timer: Ban aktif (rate limiter sonrası), cycle atlandı',
      fetched: [],
    },
    {
      name: 'ban raised by the BTC fetch',
      setup: () =>
        answer({
          BTCUSDT: () => {
            useAppStore.setState({ accountWebSocketBanUntil: Date.now() + 60_000 });
            return asObjects(SERIES);
          },
        }),
      warning: '🚫 RSI Timer: Ban aktif (BTC klines sonrası), ETH atlandı',
      fetched: ['BTCUSDT'],
    },
    {
      name: 'rate limiter refuses the ETH announcement (silently)',
      setup: () =>
        vi
          .spyOn(apiRateLimiter, 'recordCall')
          .mockResolvedValueOnce(undefined)
          .mockResolvedValueOnce(undefined)
          .mockRejectedValueOnce(new Error('limiter closed')),
      fetched: ['BTCUSDT'],
    },
    ...[
      'Failed to get klines: 🚫 SYSTEM BANNED! Remaining time: 120 seconds. Request cancelled.',
      'Failed to get klines: HTTP 418: {"code":-1003,"msg":"Way too many requests"}',
      'IP banned until 1767614400000',
    ].map((text) => ({
      name: `ban error from the BTC fetch: ${text}`,
      setup: () =>
        answer({
          BTCUSDT: () => {
            throw new Error(text);
          },
        }),
      warning: '🚫 RSI Timer: Ban hatası tespit edildi, cycle durduruldu',
      fetched: ['BTCUSDT'],
    })),
    {
      name: 'the BTC fetch refused by the ban gate of its own announcement',
      setup: () =>
        vi
          .spyOn(apiRateLimiter, 'recordCall')
          .mockResolvedValueOnce(undefined)
          .mockRejectedValueOnce(new Error('🚫 BAN ACTIVE: API call blocked.')),
      warning: '🚫 RSI Timer: Ban hatası tespit edildi, cycle durduruldu',
      fetched: [],
    },
  ])('$name: nothing stored or announced', async ({ setup, warning, fetched }) => {
    window.localStorage.setItem(BTC_RSI_KEY, '41.5');
    setup();
    await timer.updateRsi();
    expect(symbolsFetched()).toEqual(fetched);
    expect(rsiWarnings()).toEqual(warning ? [warning] : []);
    expect(stored()).toEqual(['41.5', null]);
    expect(events).toEqual([]);
    expect(timer.isUpdating).toBe(false);
  });

  it('counts a failed fetch that is no ban as no candles and goes on', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    answer({
      BTCUSDT: () => {
        throw new Error('Failed to get klines: Klines API request failed');
      },
      ETHUSDT: () => ({ not: 'a list' }),
    });
    await timer.updateRsi();
    expect(symbolsFetched()).toEqual(['BTCUSDT', 'ETHUSDT']);
    expect(error).toHaveBeenCalledWith('❌ Failed to fetch klines for BTCUSDT:', expect.any(Error));
    expect(stored()).toEqual(['50', '50']);
    expect(events).toEqual([{ btcRsi: 50, ethRsi: 50 }]);
  });

  it('still announces the values when storage refuses them', async () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota exceeded');
    });
    await timer.updateRsi();
    expect(warn).toHaveBeenCalledWith(`localStorage write failed for ${BTC_RSI_KEY}:`, expect.any(Error));
    expect(events).toEqual([{ btcRsi: SERIES_RSI, ethRsi: SERIES_RSI }]);
  });

  describe('timer', () => {
    const starts = (): number => log.mock.calls.filter((c: unknown[]) => String(c[0]).startsWith('🚀 RSI Update Timer')).length;

    it('is created running without an interval', () => {
      expect(rsiUpdateTimer).toBeInstanceOf(RsiUpdateTimer);
      expect(rsiUpdateTimer.isRunning).toBe(true);
      expect(rsiUpdateTimer.timerId).toBeNull();
    });

    it('runs once at start and every 30 s; a second start adds no interval but runs an extra update', async () => {
      timer.start();
      await vi.advanceTimersByTimeAsync(0);
      expect(symbolsFetched()).toEqual(['BTCUSDT', 'ETHUSDT']);
      expect(log).toHaveBeenCalledWith('🚀 RSI Update Timer: 30sn periyodik döngü başlatılıyor');

      timer.start();
      await vi.advanceTimersByTimeAsync(0);
      expect(klineCalls()).toHaveLength(4);
      expect(starts()).toBe(1);

      await vi.advanceTimersByTimeAsync(RSI_INTERVAL_MS - 1);
      expect(klineCalls()).toHaveLength(4);
      await vi.advanceTimersByTimeAsync(1);
      expect(klineCalls()).toHaveLength(6);
      await vi.advanceTimersByTimeAsync(RSI_INTERVAL_MS);
      expect(klineCalls()).toHaveLength(8);
    });

    it('never runs two updates at once', async () => {
      let release: (candles: unknown[]) => void = () => undefined;
      answer({ BTCUSDT: () => new Promise<unknown[]>((resolve) => (release = resolve)) });
      const first = timer.updateRsi();
      await vi.advanceTimersByTimeAsync(0);
      expect(timer.isUpdating).toBe(true);
      timer.start();
      await timer.updateRsi();
      await vi.advanceTimersByTimeAsync(RSI_INTERVAL_MS);
      expect(symbolsFetched()).toEqual(['BTCUSDT']);

      release(asObjects(SERIES));
      await first;
      expect(symbolsFetched()).toEqual(['BTCUSDT', 'ETHUSDT']);
      expect(events).toHaveLength(1);
      answer({});
      await vi.advanceTimersByTimeAsync(RSI_INTERVAL_MS);
      expect(symbolsFetched()).toEqual(['BTCUSDT', 'ETHUSDT', 'BTCUSDT', 'ETHUSDT']);
    });

    it('stop clears the interval and ignores updates until started again', async () => {
      timer.start();
      await vi.advanceTimersByTimeAsync(0);
      timer.stop();
      expect(log).toHaveBeenCalledWith('🛑 RSI Updater stopped');
      expect(timer.timerId).toBeNull();
      await timer.updateRsi();
      await vi.advanceTimersByTimeAsync(3 * RSI_INTERVAL_MS);
      expect(klineCalls()).toHaveLength(2);

      timer.start();
      await vi.advanceTimersByTimeAsync(RSI_INTERVAL_MS);
      expect(klineCalls()).toHaveLength(6);
      expect(starts()).toBe(2);
    });
  });
});
