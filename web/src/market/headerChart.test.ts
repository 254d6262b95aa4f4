import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiRateLimiter, isBanRefusal } from '../exchange-guards';
import { endGuardTest, startGuardTest } from '../exchange-guards/testSupport';
import { useAppStore } from '../shell/store';
import { FakeShell, installFakeShell } from '../shell/testing/fakeShell';
import {
  clearHeaderChartCache,
  fetchSpotHeaderKlines,
  headerPriceLabel,
  HEADER_CACHE_MS,
  HEADER_CHART_LIMIT,
  loadHeaderCandles,
  toHeaderCandles,
} from './headerChart';
import { wireHeaderChartForTest } from './testSupport';

const ROWS = [
  [1_700_000_000_123, '100.5', '101', '99', '100.9', '12'],
  [1_700_000_060_000, '100.9', '102', '100', '101.5', '8'],
];

describe('header chart candles', () => {
  let now = 1_000_000;
  const fetchKlines = vi.fn();

  beforeEach(() => {
    now = 1_000_000;
    clearHeaderChartCache();
    fetchKlines.mockReset();
    wireHeaderChartForTest({ now: () => now, fetchKlines });
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it('turns rows and kline records into candles with times in seconds, dropping broken ones', () => {
    expect(toHeaderCandles([...ROWS, ['x', 1, 2, 3, 4], null, { openTime: 2_000, open: 1, high: 2, low: 0.5, close: 1.5 }])).toEqual([
      { time: 1_700_000_000, open: 100.5, high: 101, low: 99, close: 100.9 },
      { time: 1_700_000_060, open: 100.9, high: 102, low: 100, close: 101.5 },
      { time: 2, open: 1, high: 2, low: 0.5, close: 1.5 },
    ]);
    expect(toHeaderCandles({ not: 'a list' })).toEqual([]);
  });

  it('asks once per symbol and interval within a minute and again after it', async () => {
    fetchKlines.mockResolvedValue(ROWS);
    await loadHeaderCandles('BTCUSDT', '15m');
    now += HEADER_CACHE_MS - 1;
    expect(await loadHeaderCandles('BTCUSDT', '15m')).toHaveLength(2);
    expect(fetchKlines).toHaveBeenCalledTimes(1);
    expect(fetchKlines).toHaveBeenCalledWith('BTCUSDT', '15m', 100);
    await loadHeaderCandles('BTCUSDT', '1h');
    await loadHeaderCandles('ETHUSDT', '15m');
    expect(fetchKlines).toHaveBeenCalledTimes(3);
    now += 1;
    await loadHeaderCandles('BTCUSDT', '15m');
    expect(fetchKlines).toHaveBeenCalledTimes(4);
  });

  it.each([
    ['a guard refusal with an hour-old entry shows the old candles', 'BAN ACTIVE: cooling down', true, 2],
    ['a guard refusal without an entry shows the empty state', 'BAN ACTIVE: cooling down', false, 0],
    ['any other failure shows the empty state', 'HTTP 500', true, 0],
  ])('%s', async (_name, message, cached, expected) => {
    if (cached) {
      fetchKlines.mockResolvedValueOnce(ROWS);
      await loadHeaderCandles('BNBUSDT', '5m');
      now += 3_600_000;
    }
    fetchKlines.mockRejectedValueOnce(new Error(message));
    expect(await loadHeaderCandles('BNBUSDT', '5m')).toHaveLength(expected);
  });

  it.each([
    [65_432.789, '65433'],
    [1_000, '1000'],
    [999.999, '1000'],
    [612.345, '612.35'],
    [0.5, '0.5'],
  ])('labels %s as %s', (price, label) => {
    expect(headerPriceLabel(price)).toBe(label);
  });
});

describe('header chart read', () => {
  let shell: FakeShell;
  beforeEach(() => {
    startGuardTest();
    shell = installFakeShell();
    shell.onCommand('get_binance_klines', () => ROWS);
  });
  afterEach(() => {
    FakeShell.uninstall();
    endGuardTest();
  });

  it('asks for the spot market\'s candles through the guarded road, recorded with the limiter once', async () => {
    const recorded = vi.spyOn(apiRateLimiter, 'recordCall');
    expect(await fetchSpotHeaderKlines('BTCUSDT', '1h', HEADER_CHART_LIMIT)).toEqual(ROWS);
    expect(shell.commands).toEqual([{ cmd: 'get_binance_klines', args: { symbol: 'BTCUSDT', interval: '1h', limit: 100, marketType: 'spot' } }]);
    expect(recorded.mock.calls.map(([cmd]) => cmd)).toEqual(['get_binance_klines']);
  });

  it('a ban refuses it before anything is sent', async () => {
    useAppStore.setState({ isBanned: true });
    await expect(fetchSpotHeaderKlines('BTCUSDT', '1h', HEADER_CHART_LIMIT)).rejects.toSatisfy(isBanRefusal);
    expect(shell.commands).toEqual([]);
  });
});
