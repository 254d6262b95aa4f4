import { describe, expect, it } from 'vitest';
import {
  applyScanned,
  compactQuantity,
  defaultPopupInterval,
  fillCandleIndex,
  headerVolume,
  liveFigures,
  needleAngle,
  popupPrice,
  popupRows,
  scannedVerdict,
  verdictsOf,
  type PopupRow,
} from './popupFigures';

const HOUR = 3_600_000;

function klines(n: number, snake = false) {
  return Array.from({ length: n }, (_, i) => {
    const close = 100 + Math.sin(i / 3) * 5 + i * 0.1;
    const row = { open: close - 0.5, high: close + 1, low: close - 1.5, close, volume: 1000 + i };
    return snake
      ? { open_time: i * HOUR, close_time: (i + 1) * HOUR - 1, ...row, close: String(close) }
      : { openTime: i * HOUR, closeTime: (i + 1) * HOUR - 1, ...row };
  });
}

function row(over: Partial<PopupRow> = {}, kline: Partial<PopupRow['kline']> = {}): PopupRow {
  return {
    kline: { openTime: 0, closeTime: 0, open: 100, high: 110, low: 90, close: 105, volume: 10, ...kline },
    rsi: 50,
    mfi: 50,
    stochK: 50,
    stochD: 50,
    bbUpper: 110,
    bbMiddle: 100,
    bbLower: 90,
    macdLine: 0,
    signalLine: 0,
    histogram: 0,
    hasVolumeSurge: false,
    ...over,
  };
}

describe('pop-up rows', () => {
  it('an asset without orders, fills or position opens on 4h; with any of them on the store interval', () => {
    expect(defaultPopupInterval({ hasOrders: false, hasFills: false, longOrShortQty: 0 }, '15m')).toBe('4h');
    expect(defaultPopupInterval({ hasOrders: true, hasFills: false, longOrShortQty: 0 }, '15m')).toBe('15m');
    expect(defaultPopupInterval({ hasOrders: false, hasFills: true, longOrShortQty: 0 }, '5m')).toBe('5m');
    expect(defaultPopupInterval({ hasOrders: false, hasFills: false, longOrShortQty: 0.1 }, '1h')).toBe('1h');
  });

  it.each([
    [klines(24) as unknown, 'Insufficient klines data count (24)'],
    [null, 'Failed to retrieve klines.'],
    [{ rows: [] }, 'Failed to retrieve klines.'],
  ])('refuses answer %# with "%s"', (answer, error) => {
    expect(popupRows(answer)).toEqual({ error });
  });

  it('reads camel or snake keys and keeps the last 120 rows with their open times', () => {
    for (const snake of [false, true]) {
      const out = popupRows(klines(200, snake));
      if (!('rows' in out)) throw new Error('no rows');
      expect(out.rows).toHaveLength(120);
      expect(out.rows.at(-1)?.kline.openTime).toBe(199 * HOUR);
      expect(out.rows.at(-1)?.kline.close).toBeCloseTo(100 + Math.sin(199 / 3) * 5 + 19.9, 9);
      expect(Number.isFinite(out.rows.at(-1)?.rsi)).toBe(true);
    }
  });

  it('lays given scanned values over the newest row only', () => {
    const rows = [row(), row({ rsi: 40, histogram: 1 })];
    const out = applyScanned(rows, { rsi: 22, macdSignal: 3, macdHist: -2, hasVolumeSurge: true });
    expect(out[1]).toMatchObject({ rsi: 22, signalLine: 3, histogram: -2, hasVolumeSurge: true, mfi: 50 });
    expect(out[0]).toBe(rows[0]);
    expect(rows[1].rsi).toBe(40);
  });
});

describe('live figures', () => {
  const rows = Array.from({ length: 30 }, (_, i) => row({}, { close: 10 + i, volume: 2 }));

  it('prefers the stream, then the fetched ticker, then the newest close', () => {
    expect(liveFigures({ price: 5, priceChangePercent: 1.5, volume: 100 }, { price: 6 }, rows)).toEqual({ price: 5, change: 1.5, volumeUsd: 500 });
    expect(liveFigures(null, { lastPrice: '7', price_change_percent: '-2', volume: '10' }, rows)).toEqual({ price: 7, change: -2, volumeUsd: 70 });
    expect(liveFigures({ price: 0, priceChangePercent: 0 }, { change_percent: 3 }, rows)).toEqual({ price: 39, change: 3, volumeUsd: 24 * 2 * 39 });
    expect(liveFigures(null, null, rows, -4).change).toBe(-4);
  });

  it.each([
    [80, 'EN', 'signal_strong_buy', ''],
    [58, 'RU', null, 'ПОКУПАТЬ'],
    [58, 'TR', null, 'AL'],
    [60, 'ZN', null, '买入'],
    [50, 'EN', 'signal_neutral', ''],
    [42, 'EN', null, 'SELL'],
    [30, 'TR', null, 'SAT'],
    [25, 'EN', 'signal_strong_sell', ''],
  ])('score %i in %s reads %s %s', (score, language, key, text) => {
    expect(scannedVerdict(score, language)).toEqual({ key, text });
  });

  it('turns the needle from 180° at 0 to 0° at 100', () => {
    expect([0, 50, 100, 150].map(needleAngle)).toEqual([180, 90, 0, 0]);
  });
});

describe('verdicts', () => {
  it.each([
    [{ rsi: 70 }, 'rsi', 'indicator_overbought', 'red'],
    [{ rsi: 30 }, 'rsi', 'indicator_oversold', 'green'],
    [{ rsi: 50 }, 'rsi', 'indicator_neutral', 'none'],
    [{ mfi: 65 }, 'mfi', 'indicator_volume_sell', 'none'],
    [{ mfi: 20 }, 'mfi', 'indicator_volume_buy', 'green'],
    [{ mfi: 50 }, 'mfi', 'Normal', 'none'],
    [{ macdLine: 2, signalLine: 1, histogram: 1 }, 'macd', 'indicator_bull_trend', 'green'],
    [{ macdLine: 2, signalLine: 1, histogram: 0.2 }, 'macd', 'indicator_weak_bull', 'green'],
    [{ macdLine: 1, signalLine: 2, histogram: -1 }, 'macd', 'indicator_bear_trend', 'red'],
    [{ macdLine: 1, signalLine: 2, histogram: 0.6 }, 'macd', 'indicator_weak_bear', 'green'],
  ] as const)('%o gives %s %s', (over, part, key, tone) => {
    const v = verdictsOf(row(over), row({ histogram: 0.5 }), 'BTCUSDT', 0);
    expect(v[part]).toMatchObject({ key, tone });
  });

  it.each([
    [109, 'indicator_upper_band', 95, 'red'],
    [91, 'indicator_lower_band', 5, 'green'],
    [104, 'indicator_upper_channel', 70, 'none'],
    [96, 'indicator_lower_channel', 30, 'none'],
    [100, 'indicator_inside_band', 50, 'none'],
  ])('close %i against bands 90..110 gives %s at %i %%', (close, key, percent, tone) => {
    expect(verdictsOf(row({}, { close }), undefined, 'X', 0).bb).toEqual({ key, percent, tone });
  });

  it('counts a surge from the row or from the tier\'s 24-hour volume, coloured by the candle', () => {
    expect(verdictsOf(row({ hasVolumeSurge: true }), undefined, 'BTCUSDT', 0).volume).toEqual({ surge: true, tone: 'green' });
    expect(verdictsOf(row({}, { close: 95 }), undefined, 'BTCUSDT', 18_000_000).volume).toEqual({ surge: true, tone: 'red' });
    expect(verdictsOf(row(), undefined, 'BTCUSDT', 17_999_999).volume.surge).toBe(false);
    expect(verdictsOf(row({ stochK: 80 }), undefined, 'X', 0).stoch).toEqual({ text: '%K: 80.0 / %D: 50.0', tone: 'red' });
  });
});

describe('formats and fills', () => {
  it.each([
    [0, '0'],
    [2_500_000, '2.5M'],
    [1500, '1.5K'],
    [0.123456, '0.1235'],
    [12.345, '12.35'],
  ])('compact quantity %s reads %s', (q, text) => {
    expect(compactQuantity(q)).toBe(text);
  });

  it('writes prices and volumes with their ranges', () => {
    expect([0.05, 0.5, 5, 50].map(popupPrice)).toEqual(['0.050000', '0.5000', '5.000', '50.00']);
    expect([2.5e9, 3.25e6, 999].map(headerVolume)).toEqual(['$2.50B', '$3.3M', '$999']);
  });

  it('puts a fill in the candle whose period holds it; one older than the first shown candle gets none', () => {
    const t0 = 1_700_000_000_000;
    const rows = [row({}, { openTime: t0 }), row({}, { openTime: t0 + HOUR })];
    expect(fillCandleIndex(rows, t0 + 5)).toBe(0);
    expect(fillCandleIndex(rows, (t0 + HOUR) / 1000 + 60)).toBe(1); // a time in seconds
    expect(fillCandleIndex(rows, t0 + HOUR + 14_399_999)).toBe(1);
    expect(fillCandleIndex(rows, t0 + HOUR + 14_400_000)).toBe(-1);
    expect(fillCandleIndex(rows, t0 - 1)).toBe(-1);
  });
});
