import { describe, expect, it } from 'vitest';
import { chartSymbols, CHART_PERIOD_MS, CHART_RELOAD_GAP_MS, createChartFeed, type ChartCandle } from './charts';
import { ManualClock } from './clock';

const START = 1_767_225_600_000 + 600_000; // ten minutes into a half hour
const boundary = Math.floor(START / CHART_PERIOD_MS) * CHART_PERIOD_MS;
const candle = (openTime: number, close = 1): ChartCandle => ({ openTime, open: close, high: close + 1, low: close - 1, close });

function setup(series: Record<string, ChartCandle[]>) {
  const clock = new ManualClock(START);
  const loads: string[] = [];
  const feed = createChartFeed({
    clock,
    getKlines: (symbol, interval) => (interval === '30m' ? (series[symbol] ?? []) : []),
    loadKlines: async (symbol, interval) => void loads.push(`${symbol}:${interval}`),
  });
  return { clock, loads, feed };
}

describe('chart candles of the phone snapshot', () => {
  it('lists BTC, ETH, the orders, the statistics and five chart-window assets once, as USDT pairs', () => {
    expect(chartSymbols(['solusdt', 'BTCUSDT'], ['ADA', 'bad symbol!'], ['A1USDT', 'A2USDT', 'A3USDT', 'A4USDT', 'A5USDT', 'A6USDT'])).toEqual([
      'BTCUSDT', 'ETHUSDT', 'SOLUSDT', 'ADAUSDT', 'A1USDT', 'A2USDT', 'A3USDT', 'A4USDT', 'A5USDT',
    ]);
  });

  const cases: [string, Record<string, ChartCandle[]>, number | null, string[]][] = [
    ['current series: sent, not reloaded', { BTCUSDT: [candle(boundary - CHART_PERIOD_MS), candle(boundary, 7)] }, boundary, []],
    ['stale series: sent unchanged, reloaded 100 ms later', { BTCUSDT: [candle(boundary - CHART_PERIOD_MS, 7)] }, boundary - CHART_PERIOD_MS, ['BTCUSDT:30m']],
    ['found under the base only', { BTC: [candle(boundary, 7)] }, boundary, []],
    ['no candles: nothing sent, loaded at once', {}, null, ['BTCUSDT:30m']],
  ];
  it.each(cases)('%s', async (_name, series, lastOpen, loads) => {
    const t = setup(series);
    const out = t.feed.charts(['BTCUSDT']);
    expect(Object.keys(out)).toEqual(lastOpen === null ? [] : ['BTCUSDT', 'BTC']);
    if (lastOpen !== null) {
      expect(out.BTC).toEqual(out.BTCUSDT);
      expect(out.BTCUSDT?.at(-1)).toEqual([lastOpen, 7, 8, 6, 7]);
    }
    await t.clock.advance(100);
    expect(t.loads).toEqual(loads);
  });

  it('asks for a series again only after 15 s, and sends the last 288 candles', async () => {
    const many = Array.from({ length: 300 }, (_, i) => candle(boundary - (300 - i) * CHART_PERIOD_MS, i));
    const t = setup({ ETHUSDT: many });
    for (let i = 0; i < 3; i += 1) {
      expect(t.feed.charts(['ETHUSDT', 'SOLUSDT']).ETHUSDT).toHaveLength(288);
      await t.clock.advance(CHART_RELOAD_GAP_MS / 3 - 1);
    }
    expect(t.loads).toEqual(['SOLUSDT:30m', 'ETHUSDT:30m']);
    await t.clock.advance(CHART_RELOAD_GAP_MS);
    t.feed.charts(['ETHUSDT', 'SOLUSDT']);
    await t.clock.advance(100);
    expect(t.loads).toEqual(['SOLUSDT:30m', 'ETHUSDT:30m', 'SOLUSDT:30m', 'ETHUSDT:30m']);
  });
});
