import { describe, expect, it } from 'vitest';
import {
  GAUGES,
  SMALL_ARC,
  alertList,
  gaugeView,
  metricTexts,
  needleAngle,
  outlookIcon,
  signedMillions,
  tipPosition,
  whaleTotal,
  type GaugeSpec,
} from './onchainFigures';

const spec = (id: GaugeSpec['id']): GaugeSpec => GAUGES.find((g) => g.id === id)!;
const same = (key: string): string => key;

describe('gaugeView', () => {
  it.each([
    { id: 'whale' as const, data: { whaleAccumulationRatio: 55, whaleDiff: 3.6 }, text: '55%', tone: 'green', trend: 'up' },
    { id: 'whale' as const, data: { whaleAccumulationRatio: 54.5, whaleDiff: 3.5 }, text: '55%', tone: 'yellow', trend: 'flat' },
    { id: 'whale' as const, data: { whaleAccumulationRatio: 44.9, whaleDiff: -3.51 }, text: '45%', tone: 'red', trend: 'down' },
    { id: 'fng' as const, data: { currentFng: 45, fngDiff: 1.01 }, text: '45', tone: 'yellow', trend: 'up' },
    { id: 'fng' as const, data: { currentFng: '61', fngDiff: -1 }, text: '61', tone: 'green', trend: 'flat' },
    { id: 'taker' as const, data: { binanceTakerBuyRatio: 50.45, takerDiff: -0.36 }, text: '50.5%', tone: 'yellow', trend: 'down' },
    { id: 'taker' as const, data: { binanceTakerBuyRatio: 50.5 }, text: '50.5%', tone: 'green', trend: null },
    { id: 'ls' as const, data: { btcLongRatio: 48.99, lsDiff: 0.26 }, text: '49.0%', tone: 'red', trend: 'up' },
    { id: 'ls' as const, data: { btcLongRatio: null, lsDiff: 'x' }, text: '-', tone: null, trend: null },
  ])('$id with $data', ({ id, data, text, tone, trend }) => {
    const g = gaugeView(spec(id), data);
    expect({ text: g.text, tone: g.tone, trend: g.trend }).toEqual({ text, tone, trend });
  });

  it('fills the arc and turns the needle with the value, held to 0 … 100', () => {
    const at = (v: unknown) => gaugeView(spec('fng'), { currentFng: v });
    expect(at(0).dashOffset).toBeCloseTo(SMALL_ARC);
    expect(at(50).dashOffset).toBeCloseTo(SMALL_ARC / 2);
    expect(at(130).dashOffset).toBeCloseTo(0);
    expect(at(undefined).dashOffset).toBeCloseTo(SMALL_ARC);
    expect([needleAngle(0), needleAngle(50), needleAngle(100), needleAngle(-20), needleAngle(null)]).toEqual([-90, 0, 90, -90, -90]);
  });
});

describe('metricTexts', () => {
  it('writes the figures it has and "-" for every one it has not', () => {
    expect(
      metricTexts({ ethGasPrice: 12.5, stablecoinInflow: 245_600_000, defiTvl: 89_449_999_999, activeAddresses: 542300, txCount24h: 1215000.4 }),
    ).toEqual({ gas: '12.5 Gwei', inflow: '+246M$', tvl: '$89.4B', wallets: '542,300', transactions: '1,215,000' });
    expect(metricTexts({ ethGasPrice: 'NaN', defiTvl: null })).toEqual({ gas: '-', inflow: '-', tvl: '-', wallets: '-', transactions: '-' });
  });
});

describe('outlookIcon', () => {
  it.each([
    [66, '🐂'],
    [65.9, '⚖️'],
    [34.1, '⚖️'],
    [34, '🐻'],
    [null, '⚖️'],
  ])('%s gives %s', (v, icon) => expect(outlookIcon(v)).toBe(icon));
});

describe('alerts', () => {
  const dictionary: Record<string, string> = {
    whale_bullish_title: 'Whale buy',
    whale_msg: 'A whale moved {0} ({1}M USD) to {2}',
    cold: 'cold storage',
  };
  const translate = (k: string): string => dictionary[k] ?? k;

  it('translates titles, messages and parameters, keeps at most 50 and leaves unknown placeholders', () => {
    const log = [
      { id: 'a', title: 'whale_bullish_title', message: 'whale_msg', params: ['BTC', '12.5', 'cold'], category: 'buy', time: '12:00' },
      { id: 'b', title: 'Plain', message: 'only {3}', params: [], category: 'other', time: 0 },
      ...Array.from({ length: 60 }, (_, i) => ({ id: `n${i}`, title: 'n', message: 'm', params: [], category: 'buy', time: '' })),
    ];
    const list = alertList(log, translate);
    expect(list).toHaveLength(50);
    expect(list[0]).toMatchObject({ title: 'Whale buy', message: 'A whale moved BTC (12.5M USD) to cold storage', category: 'buy', time: '12:00' });
    expect(list[1].message).toBe('only {3}');
    expect(alertList('nope', translate)).toEqual([]);
  });

  it('sums the first parenthesised million-dollar amount of whale alerts: buys add, sells subtract', () => {
    const log = [
      { title: 'whale_bullish_title', message: 'whale_msg', params: ['BTC', '12.5', 'x'], category: 'buy' },
      { title: 'HİPER BALİNA', message: 'sold ( $ 2.3 M usd ) then (9M USD)', category: 'sell' },
      { title: 'hyper_whale', message: 'moved ($0.1M$ USD)', category: 'buy' },
      { title: 'whale_bearish', message: 'no amount here 5M USD', category: 'sell' },
      { title: 'funding', message: '(100M USD)', category: 'buy' },
      { title: 'whale_bullish', message: '(7M USD)', category: 'other' },
      null,
    ];
    expect(whaleTotal(log, translate)).toBe(10.3);
    expect([signedMillions(10.3), signedMillions(-2.25), signedMillions(0)]).toEqual(['+10.3M$', '-2.3M$', '0.0M$']);
    expect(whaleTotal(undefined, same)).toBe(0);
  });
});

describe('tipPosition', () => {
  const viewport = { width: 1000, height: 700 };
  it.each([
    { name: '15 px right of and below the pointer', pointer: { x: 100, y: 100 }, want: { left: 115, top: 115 } },
    { name: 'flipped left near the right edge', pointer: { x: 800, y: 100 }, want: { left: 485, top: 115 } },
    { name: 'flipped up near the bottom edge', pointer: { x: 100, y: 600 }, want: { left: 115, top: 425 } },
    { name: 'held 10 px inside at the top-left corner after a flip', pointer: { x: 200, y: 100 }, vp: { width: 400, height: 200 }, want: { left: 10, top: 10 } },
  ])('$name', ({ pointer, vp, want }) => {
    expect(tipPosition(pointer, vp ?? viewport)).toEqual(want);
  });
});
