import { describe, expect, it } from 'vitest';
import { holdingPnl, livePrice, pendingGroups, pnlText, type ToastOrder } from './toastLines';

const GREEN = 'var(--neon-emerald)';
const RED = 'var(--neon-rose)';

describe('live price label', () => {
  it.each([
    { name: 'the ticker price, with the tick decimals', ticker: 65000, fallback: 1, tick: 1, change: 2.345, text: '$65,000.0', badge: ['2.35%', GREEN] },
    { name: 'a ticker at 0 gives way to the signal price', ticker: 0, fallback: 1.5, tick: null, change: undefined, text: '$1.50', badge: null },
    { name: 'own decimals: at least 2', ticker: 65000, fallback: null, tick: null, change: 0, text: '$65,000.00', badge: ['0.00%', GREEN] },
    { name: 'own decimals: trailing zeros dropped', ticker: 1.2345, fallback: null, tick: null, change: -1.234, text: '$1.2345', badge: ['1.23%', RED] },
    { name: 'own decimals: at most 8, rounded', ticker: 0.0000123456789, fallback: null, tick: null, change: undefined, text: '$0.00001235', badge: null },
    { name: 'a text ticker price counts', ticker: '0.5', fallback: null, tick: 4, change: undefined, text: '$0.5000', badge: null },
  ])('$name', ({ ticker, fallback, tick, change, text, badge }) => {
    const label = livePrice(ticker, fallback, tick, change);
    expect(label?.text).toBe(text);
    expect(label?.change ? [label.change.text, label.change.colour] : null).toEqual(badge);
  });

  it('shows nothing without any price', () => {
    expect([livePrice(undefined, null, null), livePrice(0, 0, 2), livePrice(NaN, -1, 2)]).toEqual([null, null, null]);
  });
});

describe('open profit of a futures holding', () => {
  it.each([
    { type: 'long' as const, amount: 0.5, entry: 100, price: 110.1, pnl: 5.05, text: ' ($5.05)', colour: '#10b981' },
    { type: 'long' as const, amount: 3, entry: 1.1, price: 1, pnl: -0.3, text: ' ($0.30)', colour: '#ef4444' },
    { type: 'short' as const, amount: 2, entry: 50, price: 45.5, pnl: 9, text: ' ($9.00)', colour: '#10b981' },
    { type: 'short' as const, amount: 2, entry: 50, price: 50.25, pnl: -0.5, text: ' ($0.50)', colour: '#ef4444' },
  ])('$type of $amount from $entry at $price', ({ type, amount, entry, price, pnl, text, colour }) => {
    const got = holdingPnl(type, amount, entry, price);
    expect(got).toBe(pnl);
    expect(pnlText(got!)).toEqual({ text, colour });
  });

  it('is unknown without an entry or a live price', () => {
    expect([holdingPnl('long', 1, 0, 100), holdingPnl('long', 1, undefined, 100), holdingPnl('short', 1, 100, null)]).toEqual([null, null, null]);
  });
});

describe('pending-order groups', () => {
  const o = (side: string, price: unknown, qty: unknown, extra: ToastOrder = {}): ToastOrder => ({ symbol: 'SOLUSDT', side, price, origQty: qty, positionSide: 'LONG', ...extra });

  it('a BUY group of three shows the count, the highest price, and cancels the order at it', () => {
    const orders = [o('BUY', '100', '1', { orderId: 1 }), o('BUY', '101', '0.25', { orderId: 2, type: 'LIMIT' }), o('BUY', '99.5', '2', { orderId: 3 })];
    const [group, ...rest] = pendingGroups(orders, 'SOLUSDT', null, 150);
    expect(rest).toEqual([]);
    expect(group).toMatchObject({ market: 'Futures', side: 'BUY', type: 'Limit', count: 3, quantity: '3.25', price: 101, priceText: '101.00', closestId: 2, near: false });
  });

  it.each([
    {
      name: 'a SELL group takes its lowest price; the tick decimals win over the prices own',
      orders: [o('SELL', 102.5, 1, { order_id: '9' }), o('sell', 101.25, 1, { order_id: '8' })],
      tick: 1,
      want: [{ side: 'SELL', count: 2, priceText: '101.3', closestId: '8' }],
    },
    {
      name: 'groups by market: spot by its market, or with neither market nor position side',
      orders: [
        { symbol: 'SOLUSDT', side: 'BUY', price: '10', origQty: '1', market: 'spot', orderId: 1 },
        { symbol: 'SOLUSDT', side: 'BUY', price: '11', quantity: '2', orderId: 2 },
        o('BUY', '12', '3', { orderId: 3 }),
        { symbol: 'SOLUSDT', side: 'BUY', price: '13', qty: '4', market: 'futures', orderId: 4 },
        { symbol: 'ETHUSDT', side: 'BUY', price: '13', qty: '4', orderId: 5 },
      ],
      tick: null,
      want: [
        { market: 'Spot', count: 2, quantity: '3', closestId: 2 },
        { market: 'Futures', count: 2, quantity: '7', closestId: 4 },
      ],
    },
    {
      name: 'quantities with commas add up exactly, at the most decimals among them; prices at their most decimals',
      orders: [o('BUY', '0.1235', '1,000.5'), o('BUY', '0.12', '0.25', { orderId: 7 }), o('BUY', '0.1', '0.05')],
      tick: null,
      want: [{ quantity: '1000.80', priceText: '0.1235', closestId: null }],
    },
    {
      name: 'without any price the first order is the closest',
      orders: [o('SELL', undefined, '1', { orderId: 5, type: 'MARKET' }), o('SELL', '0', '1', { orderId: 6 })],
      tick: null,
      want: [{ type: 'MARKET', price: null, priceText: '-', closestId: 5, near: false }],
    },
  ])('$name', ({ orders, tick, want }) => {
    expect(pendingGroups(orders, 'SOLUSDT', tick, null)).toMatchObject(want);
  });

  it.each([
    { live: 100.5, near: true },
    { live: 99.5, near: true },
    { live: 100.51, near: false },
    { live: 99.49, near: false },
    { live: null, near: false },
  ])('a group at 100 flickers with the live price at $live: $near', ({ live, near }) => {
    expect(pendingGroups([o('BUY', '100', '1')], 'SOLUSDT', null, live)[0].near).toBe(near);
  });
});
