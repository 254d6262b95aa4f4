import { describe, expect, it } from 'vitest';
import type { KlineData } from '../streams';
import {
  FillRefreshGate,
  announcedFill,
  announcedSide,
  announcedTimeMs,
  withFill,
  crosshairBoxPlace,
  applyLivePrice,
  diffLines,
  fillMarkers,
  gridLevelLines,
  highLowMarkers,
  latestFillLine,
  intervalSeconds,
  MAX_CHART_CANDLES,
  mergeMarkers,
  needsFullReplace,
  orderLines,
  priceFormat,
  proximityClass,
  quantityText,
  storeCandles,
  toChartCandles,
  workingOrders,
  type ChartCandle,
} from './chartData';

const kline = (openTime: number, close = 100, extra: Partial<KlineData> = {}): KlineData => ({
  openTime,
  closeTime: openTime + 59_999,
  open: close,
  high: close + 1,
  low: close - 1,
  close,
  volume: 5,
  ...extra,
});

const candle = (time: number, close = 100): ChartCandle => ({ time, open: close, high: close + 1, low: close - 1, close, volume: 1 });

describe('chart candles', () => {
  it('looks up "<BASE>USDT", then "<BASE>", then the symbol as given', () => {
    const a = [kline(1_000)];
    const b = [kline(2_000)];
    const c = [kline(3_000)];
    expect(storeCandles({ BTCUSDT: { '1m': a }, BTC: { '1m': b } }, 'btc', '1m')).toBe(a);
    expect(storeCandles({ BTC: { '1m': b } }, 'BTCUSDT', '1m')).toBe(b);
    expect(storeCandles({ 'weird-sym': { '1m': c } }, 'weird-sym', '1m')).toBe(c);
    expect(storeCandles({ BTCUSDT: { '5m': a } }, 'BTCUSDT', '1m')).toHaveLength(0);
    // The empty answer is one value, so a store selector does not see a change each time.
    expect(storeCandles({}, 'X', '1m')).toBe(storeCandles({}, 'Y', '5m'));
  });

  it('turns milliseconds into seconds, drops bad and repeated times, sorts, defaults volume to 0', () => {
    const list = [
      kline(180_000, 103),
      kline(60_000, 101),
      kline(0, 1),
      kline(-60_000, 2),
      kline(Number.NaN, 3),
      kline(120_000, 102, { volume: undefined as unknown as number }),
      kline(60_500, 999), // same second bucket as 60_000 after flooring: dropped
      kline(240_000, Number.NaN),
    ];
    const out = toChartCandles(list);
    expect(out.map((c) => c.time)).toEqual([60, 120, 180]);
    expect(out.map((c) => c.close)).toEqual([101, 102, 103]);
    expect(out[1].volume).toBe(0);
  });

  it('keeps the newest 1,000', () => {
    const list = Array.from({ length: 1_005 }, (_, i) => kline((i + 1) * 60_000));
    const out = toChartCandles(list);
    expect(out).toHaveLength(MAX_CHART_CANDLES);
    expect(out[0].time).toBe(6 * 60);
    expect(out.at(-1)?.time).toBe(1_005 * 60);
  });

  it.each([
    ['1m', 60],
    ['5m', 300],
    ['15m', 900],
    ['30m', 1800],
    ['1h', 3600],
    ['2h', 7200],
    ['4h', 900],
    ['', 900],
  ])('interval %s lasts %i s', (interval, seconds) => {
    expect(intervalSeconds(interval)).toBe(seconds);
  });
});

describe('series updates', () => {
  const shown = Array.from({ length: 50 }, (_, i) => candle(i * 60));

  it.each([
    ['a changed symbol or interval', shown, true, true],
    ['nothing shown yet', [] as ChartCandle[], false, true],
    ['data starting after the last shown candle', [candle(50 * 60), candle(51 * 60)], false, true],
    ['data ending before the last shown candle', shown.slice(0, 40), false, true],
    ['a count more than 10 apart', shown.slice(-30), false, true],
    ['the same candles with a moved last close', [...shown.slice(0, -1), candle(49 * 60, 120)], false, false],
    ['one new candle', [...shown, candle(50 * 60)], false, false],
  ])('%s: full replace is %s', (_name, next, keyChanged, expected) => {
    expect(needsFullReplace(shown, next, keyChanged)).toBe(expected);
  });

  it('a live price inside the last interval moves its close and widens its range', () => {
    const list = [candle(0), candle(900, 100)];
    const up = applyLivePrice(list, 110, 900 + 300, '15m');
    expect(up.kind).toBe('update');
    expect(up.candles.at(-1)).toMatchObject({ time: 900, close: 110, high: 110, low: 99 });
    const down = applyLivePrice(up.candles, 90, 900 + 400, '15m');
    expect(down.candles.at(-1)).toMatchObject({ close: 90, high: 110, low: 90 });
    expect(list.at(-1)?.close).toBe(100);
  });

  it('a price 20 minutes after a 15-minute candle opened starts a new one at the next boundary', () => {
    const open = 1_800_000_000 - (1_800_000_000 % 900);
    const out = applyLivePrice([candle(open)], 105, open + 20 * 60, '15m');
    expect(out.kind).toBe('append');
    expect(out.candles.at(-1)).toEqual({ time: open + 900, open: 105, high: 105, low: 105, close: 105, volume: 0 });
  });

  it('appending keeps at most 1,000 candles and ignores prices that are not positive', () => {
    const full = Array.from({ length: MAX_CHART_CANDLES }, (_, i) => candle(i * 60));
    const out = applyLivePrice(full, 1, MAX_CHART_CANDLES * 60 + 5, '1m');
    expect(out.candles).toHaveLength(MAX_CHART_CANDLES);
    expect(out.candles[0].time).toBe(60);
    for (const bad of [0, -1, Number.NaN]) expect(applyLivePrice(full, bad, 0, '1m').kind).toBe('none');
  });
});

describe('the crosshair box', () => {
  it.each([
    // [case, pointer x, pointer y, chart width, chart height, where the box stands]
    ['right of and above the pointer', 100, 300, 600, 400, { left: 110, top: 140 }],
    ['left of it near the right edge', 500, 300, 600, 400, { left: 290, top: 140 }],
    ['below it near the top', 100, 50, 600, 400, { left: 110, top: 60 }],
    ['flipped below but kept 10 px off the bottom', 100, 155, 600, 300, { left: 110, top: 140 }],
    ['kept 10 px inside a chart too small for it', 20, 20, 150, 100, { left: 10, top: 10 }],
  ])('%s', (_case, x, y, width, height, place) => {
    expect(crosshairBoxPlace(x, y, width, height)).toEqual(place);
  });
});

describe('formats', () => {
  it('moves prices by the tick when it is positive, else by 10^-decimals', () => {
    expect(priceFormat(1, 0.1)).toEqual({ precision: 1, minMove: 0.1 });
    expect(priceFormat(3, undefined)).toEqual({ precision: 3, minMove: 0.001 });
    expect(priceFormat(2, 0)).toEqual({ precision: 2, minMove: 0.01 });
    expect(priceFormat(-1, undefined).precision).toBe(2);
  });

  it.each([
    [0, 3, '0'],
    [1.5, 3, '1.5'],
    [2, 0, '2'],
    [0.00012345, undefined, '0'],
    [0.1239, undefined, '0.124'],
    [12.3, 5, '12.3'],
    [Number.NaN, 2, '0'],
  ])('quantity %s with %s step decimals reads "%s"', (q, d, text) => {
    expect(quantityText(q, d)).toBe(text);
  });
});

describe('markers', () => {
  const list = [candle(60, 100), candle(120, 130), candle(180, 80), candle(240, 200)];

  it('marks the high and low of the visible period only', () => {
    const m = highLowMarkers(list, 60, 180, 2);
    expect(m).toEqual([
      expect.objectContaining({ time: 120, position: 'aboveBar', text: '131.00', color: '#ef4444' }),
      expect.objectContaining({ time: 180, position: 'belowBar', text: '79.00', color: '#10b981' }),
    ]);
    expect(highLowMarkers(list, 1000, 2000, 2)).toEqual([]);
  });

  it('snaps fill times to the interval and keeps those inside the view, SELL above and BUY below', () => {
    const fills = [
      { side: 'SELL', quantity: 2, time: 125_000 },
      { side: 'BUY', quantity: 0.5, time: 181_000 },
      { side: 'BUY', quantity: 1, time: 10_000 }, // before the view
      { side: 'BUY', quantity: 1, time: 0 },
    ];
    const m = fillMarkers(fills, '1m', 60, 240, 3);
    expect(m).toEqual([
      expect.objectContaining({ time: 180, position: 'belowBar', text: '0.5', size: 0.5 }),
      expect.objectContaining({ time: 120, position: 'aboveBar', text: '2', size: 0.5 }),
    ]);
  });

  it('reads only the newest 300 fills', () => {
    const fills = Array.from({ length: 301 }, (_, i) => ({ side: 'BUY', quantity: i + 1, time: (i + 1) * 60_000 }));
    const m = fillMarkers(fills, '1m', 0, 1e9);
    expect(m).toHaveLength(300);
    expect(m.some((x) => x.text === '1')).toBe(false);
  });

  it('draws equal markers once, in time order', () => {
    const a = { time: 120, position: 'aboveBar' as const, color: 'r', shape: 'circle' as const, text: '1', size: 0.5 };
    expect(mergeMarkers([a, { ...a, time: 60 }], [a, { ...a, text: '2' }]).map((m) => `${m.time}${m.text}`)).toEqual(['601', '1201', '1202']);
  });
});

describe('price lines', () => {
  const cache = [
    { symbol: 'ethusdt', side: 'BUY', price: '3000', origQty: '0.5', orderId: 1, status: 'NEW' },
    { symbol: 'ETHUSDT', side: 'SELL', price: '3100', origQty: '0.25', orderId: 2, status: 'PARTIALLY_FILLED' },
    { symbol: 'ETHUSDT', side: 'SELL', price: '3100', origQty: '0.25', orderId: 2, status: 'NEW' },
    { symbol: 'ETHUSDT', side: 'BUY', price: '2900', origQty: '1', order_id: 3, status: 'CANCELED' },
    { symbol: 'ETHUSDT', side: 'BUY', price: '2800', origQty: '1', id: 4, status: 'EXPIRED_IN_MATCH' },
    { symbol: 'BTCUSDT', side: 'BUY', price: '60000', origQty: '1', orderId: 5 },
    { symbol: 'ETHUSDT', side: 'BUY', price: '2700', quantity: '2', clientOrderId: 'c-6', qtyText: '2 ETH' },
    null,
    'junk',
  ];

  it('keeps the symbol\'s working orders, each id once', () => {
    const orders = workingOrders(cache, 'ETHUSDT');
    expect(orders.map((o) => o.orderId)).toEqual(['1', '2', 'c-6']);
    expect(orders[0]).toMatchObject({ side: 'BUY', price: 3000, quantity: 0.5 });
    expect(workingOrders({ not: 'a list' }, 'ETHUSDT')).toEqual([]);
  });

  it('draws one dashed line per order, green BUY and red SELL, titled with the quantity', () => {
    const lines = orderLines(workingOrders(cache, 'ETHUSDT'), 3);
    expect(lines.map((l) => [l.price, l.color, l.lineStyle, l.lineWidth, l.title])).toEqual([
      [3000, '#00ff88', 'dashed', 2, '0.5'],
      [3100, '#ff4444', 'dashed', 2, '0.25'],
      [2700, '#00ff88', 'dashed', 2, '2 ETH'],
    ]);
  });

  const session = (id: string, status: string, prices: number[], lastTradePrice = 0, symbol = 'ETHUSDT') => ({
    id,
    status,
    params: { symbol, lastTradePrice },
    levels: prices.map((price) => ({ price })),
  });

  it('draws the distinct levels of Working sessions, not the last trade price, coloured by the live price', () => {
    const sessions = [
      session('a', 'active', [2900, 3000, 3100], 3000),
      session('b', 'active', [3100, 3200]),
      session('c', 'paused', [2500]),
      session('d', 'active', [50_000], 0, 'BTCUSDT'),
    ];
    const lines = gridLevelLines(sessions, 'ETHUSDT', 3050, new Set([3100]));
    expect(lines.map((l) => [l.price, l.color, l.lineStyle, l.lineWidth])).toEqual([
      [2900, '#00ff88', 'dotted', 1],
      [3100, '#ff4444', 'solid', 2],
      [3200, '#ff4444', 'dotted', 1],
    ]);
  });

  it('takes the stored last trade price when the session has none', () => {
    const lines = gridLevelLines([session('s1', 'active', [10, 11])], 'ETH', 10.5, new Set(), { s1: 11 });
    expect(lines.map((l) => l.price)).toEqual([10]);
  });

  // [live price, filled prices] before and after; whether the level at 3100 is drawn again.
  it.each([
    ['nothing changed', [3050, []], [3050, []], false],
    ['the live price moved on the same side', [3050, []], [3060, []], false],
    ['the live price crossed the level', [3050, []], [3150, []], true],
    ['the level filled', [3050, []], [3050, [3100]], true],
    ['the fill was taken back', [3050, [3100]], [3050, []], true],
  ] as const)('a grid level line when %s: redrawn %s', (_name, [liveBefore, filledBefore], [liveAfter, filledAfter], redrawn) => {
    const sessions = [session('s1', 'active', [2900, 3100, 3200])];
    const level = (lines: ReturnType<typeof gridLevelLines>) => lines.find((l) => l.price === 3100)?.key;
    const before = gridLevelLines(sessions, 'ETHUSDT', liveBefore, new Set(filledBefore));
    const after = gridLevelLines(sessions, 'ETHUSDT', liveAfter, new Set(filledAfter));
    const { remove, add } = diffLines(new Set(before.map((l) => l.key)), after);
    expect(remove.includes(level(before) as string)).toBe(redrawn);
    expect(add.map((l) => l.key).includes(level(after) as string)).toBe(redrawn);
    expect(new Set(after.map((l) => l.key)).size).toBe(after.length);
  });

  it('diffs drawn lines by key', () => {
    const wanted = orderLines(workingOrders(cache, 'ETHUSDT'));
    const drawn = new Set([wanted[0].key, 'gone']);
    const { remove, add } = diffLines(drawn, wanted);
    expect(remove).toEqual(['gone']);
    expect(add.map((l) => l.key)).toEqual([wanted[1].key, wanted[2].key]);
  });
});

describe('latest fill line', () => {
  it('draws the newest fill, green for a buy and red for a sell, none for a zero quantity', () => {
    const fills = [
      { side: 'BUY', price: 100, quantity: 1, time: 1, order_id: 1 },
      { side: 'SELL', price: 105, quantity: 0.5, time: 3, order_id: 2 },
      { side: 'BUY', price: 99, quantity: 2, time: 2, order_id: 3 },
    ];
    expect(latestFillLine(fills, 3)).toMatchObject({ price: 105, color: '#ff0000', lineStyle: 'solid', lineWidth: 2, title: '0.5' });
    expect(latestFillLine([{ ...fills[0], quantity: 0 }])).toBeNull();
    expect(latestFillLine([])).toBeNull();
    expect(latestFillLine([fills[0]])?.color).toBe('#00ff88');
  });
});

describe('an announced fill', () => {
  it.each([
    ['BUY', 'BUY'],
    ['ALIŞ', 'BUY'],
    ['alis', 'BUY'],
    ['SATIŞ', 'SELL'],
    ['SELL', 'SELL'],
    [undefined, 'SELL'],
  ])('the side %s reads %s', (side, word) => {
    expect(announcedSide(side)).toBe(word);
  });

  it.each([
    ['seconds', 1_700_000_000, 1_700_000_000_000],
    ['milliseconds', 1_700_000_000_123, 1_700_000_000_123],
    ['none: now', undefined, 42],
  ])('a time in %s', (_case, time, ms) => {
    expect(announcedTimeMs(time, 42)).toBe(ms);
  });

  const detail = { symbol: 'BTC', price: 101.1, side: 'ALIŞ', filledQuantity: 0.3, filledTime: 1_700_000_000, orderId: 9 };

  it('becomes a full fill record of the asset, its worth exact; another asset or no price is none', () => {
    expect(announcedFill(detail, 'BTC', 5)).toEqual({
      symbol: 'BTCUSDT',
      order_id: 9,
      side: 'BUY',
      quantity: 0.3,
      price: 101.1,
      quote_qty: 30.33,
      commission: 0,
      commission_asset: '',
      time: 1_700_000_000_000,
      is_buyer: true,
      is_maker: false,
      trade_count: 1,
    });
    expect(announcedFill({ ...detail, symbol: 'ETHUSDT' }, 'BTC', 5)).toBeNull();
    expect(announcedFill({ ...detail, price: 0 }, 'BTC', 5)).toBeNull();
    expect(announcedFill(undefined, 'BTC', 5)).toBeNull();
  });

  it('goes first in the list; the same fill announced again (in milliseconds) is kept once; at most 300', () => {
    const fill = announcedFill(detail, 'BTC', 5)!;
    const older = Array.from({ length: 300 }, (_, i) => ({ order_id: 1000 + i, side: 'SELL', price: 100, quantity: 1, time: 1_600_000_000_000 - i }));
    const once = withFill(older, fill);
    expect(once).toHaveLength(300);
    expect(once[0]).toBe(fill);
    const again = withFill(once, announcedFill({ ...detail, side: 'BUY', filledTime: 1_700_000_000_000 }, 'BTC', 5)!);
    expect(again.filter((f) => f.order_id === 9)).toHaveLength(1);
  });
});

describe('asking for the fills again', () => {
  it('once per asset, then not before a minute has passed', () => {
    let now = 1_000;
    const gate = new FillRefreshGate(() => now);
    expect([gate.take('BTCUSDT'), gate.take('BTCUSDT'), gate.take('ETHUSDT')]).toEqual([true, false, true]);
    now += 59_999;
    expect(gate.take('BTCUSDT')).toBe(false);
    now += 1;
    expect(gate.take('BTCUSDT')).toBe(true);
  });
});

describe('proximity of the live price to the orders', () => {
  const o = (side: 'BUY' | 'SELL', price: number) => ({ symbol: 'ETHUSDT', side, price, quantity: 1, orderId: `${side}-${price}` });
  // Grid value 1 %: critical below 1 %, near below 2 % of the live price of 100.
  it.each([
    ['no orders', [], ''],
    ['orders far away', [o('SELL', 103), o('BUY', 97)], ''],
    ['a SELL within 1 %', [o('SELL', 100.5)], 'price-alert price-alert-sell'],
    ['a SELL within 2 %', [o('SELL', 101.5)], 'approaching'],
    ['a SELL exactly 1 % away is only near', [o('SELL', 101)], 'approaching'],
    ['a SELL exactly 2 % away is none', [o('SELL', 102)], ''],
    ['a BUY within 1 %', [o('BUY', 99.5)], 'price-alert price-alert-buy'],
    ['a BUY within 2 %', [o('BUY', 98.5)], 'approaching'],
    ['the lowest SELL counts, not a farther one', [o('SELL', 105), o('SELL', 100.4)], 'price-alert price-alert-sell'],
    ['the highest BUY counts, not a farther one', [o('BUY', 90), o('BUY', 99.6)], 'price-alert price-alert-buy'],
    ['a critical SELL and a near BUY: the BUY decides', [o('SELL', 100.5), o('BUY', 98.5)], 'approaching'],
    ['a near SELL and a critical BUY', [o('SELL', 101.5), o('BUY', 99.5)], 'price-alert price-alert-buy'],
    ['a critical SELL and a far BUY', [o('SELL', 100.5), o('BUY', 90)], 'price-alert price-alert-sell'],
  ] as const)('%s: "%s"', (_name, orders, cls) => {
    expect(proximityClass(orders, 100, 1)).toBe(cls);
  });

  it('gives none without a live price or a grid value', () => {
    expect(proximityClass([o('SELL', 100.5)], 0, 1)).toBe('');
    expect(proximityClass([o('SELL', 100.5)], 100, 0)).toBe('');
  });
});
