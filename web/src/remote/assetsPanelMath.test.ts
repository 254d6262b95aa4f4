import { describe, expect, it } from 'vitest';
import { entryPnl, freeQuantity, orderDistance, orderHighlights, projectedPnl, shareFlagged, shareThreshold } from './assetsPanelMath';

describe('asset table figures', () => {
  const none = { long: 0, short: 0, net: 0, longEntry: 0, shortEntry: 0, live: 105, buys: [], sells: [] };

  it.each([
    { name: 'a long walked through two sells', p: { ...none, long: 2, longEntry: 100, sells: [{ price: 120, qty: 1 }, { price: 110, qty: 1 }] }, pnl: 30 },
    { name: 'a long with one small sell and the rest at the live price', p: { ...none, long: 2, longEntry: 100, sells: [{ price: 110, qty: 0.5 }] }, pnl: 5 + 7.5 },
    { name: 'a short walked through buys from the highest down', p: { ...none, short: 2, shortEntry: 110, buys: [{ price: 100, qty: 1 }, { price: 104, qty: 1 }] }, pnl: 6 + 10 },
    { name: 'only a positive net, no entry: valued at the live price', p: { ...none, net: 3, sells: [{ price: 106, qty: 1 }] }, pnl: 1 },
    { name: 'nothing held', p: none, pnl: 0 },
  ])('projects $name', ({ p, pnl }) => {
    expect(projectedPnl(p)).toBeCloseTo(pnl, 10);
  });

  it.each([
    { p: { long: 2, short: 0, longEntry: 100, shortEntry: 0, live: 105 }, pnl: 10, side: 'long' },
    { p: { long: 1, short: 3, longEntry: 100, shortEntry: 110, live: 105 }, pnl: 5 + 15, side: 'short' },
    { p: { long: 1, short: 1, longEntry: 100, shortEntry: 110, live: 105 }, pnl: 10, side: 'long' },
    { p: { long: 2, short: 0, longEntry: 0, shortEntry: 0, live: 105 }, pnl: null, side: null },
    { p: { long: 2, short: 0, longEntry: 100, shortEntry: 0, live: 0 }, pnl: null, side: null },
  ])('entry profit of $p is $pnl from $side', ({ p, pnl, side }) => {
    expect(entryPnl(p)).toEqual({ pnl, side });
  });

  it('counts as free what no working order closes', () => {
    expect(freeQuantity(2, 0, 0, 0.5)).toBe(1.5);
    expect(freeQuantity(2, 1, 3, 5)).toBe(0);
    expect(freeQuantity(0, 1, 0.25, 9)).toBe(0.75);
  });

  it('marks a buy at 99.95 near and blinking and a sell at 100.20 the farther one, at 100', () => {
    expect(orderHighlights(100, 99.95, 100.2)).toEqual({ buy: { className: 'close-btn', blink: true }, sell: { className: 'further-btn', blink: false } });
    expect(orderHighlights(100, 99, 100.5)).toEqual({ buy: { className: 'further-btn', blink: false }, sell: { className: 'sell-btn', blink: false } });
    expect(orderHighlights(100, null, 100.05)).toEqual({ buy: { className: 'further-btn', blink: false }, sell: { className: 'close-btn', blink: true } });
    expect(orderDistance(100, 99.95, 100.2)).toBeCloseTo(0.0005, 12);
    expect(orderDistance(0, 99, 101)).toBe(Infinity);
    expect(orderDistance(100, null, null)).toBe(Infinity);
  });

  it.each([
    [true, 0, 50],
    [true, 1, 50],
    [true, 4, 35],
    [true, 20, 5],
    [false, 0, 15],
    [false, 11, 5],
    [false, 30, 2],
  ])('threshold for close-watch %s with %i rows is %i %', (closeWatch, rows, threshold) => {
    expect(shareThreshold(closeWatch, rows)).toBe(threshold);
  });

  it('never flags an other row under 2 % and flags shares above the threshold', () => {
    expect(shareFlagged(false, 1.8, 30)).toBe(false);
    expect(shareFlagged(false, 5.1, 11)).toBe(true);
    expect(shareFlagged(false, 5, 11)).toBe(false);
    expect(shareFlagged(true, 36, 4)).toBe(true);
    expect(shareFlagged(true, 0, 4)).toBe(false);
  });
});
