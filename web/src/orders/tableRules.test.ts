import { describe, expect, it } from 'vitest';
import type { OrderRecord } from '../order-entry';
import {
  amountText,
  ageColours,
  alertFrequency,
  alertSide,
  BeepThrottle,
  buildProximityMap,
  displayOrderId,
  formatProximity,
  lockState,
  proximityColour,
  proximityPercent,
  otherSideOrders,
  sameSideCount,
  sideLabel,
  type LockInputs,
} from './tableRules';

const o = (patch: OrderRecord): OrderRecord => ({ symbol: 'BTCUSDT', status: 'NEW', ...patch });

describe('side labels', () => {
  it.each([
    [{ side: 'BUY', positionSide: 'LONG' }, 'BUY(LO)'],
    [{ side: 'SELL', positionSide: 'LONG' }, 'SELL(LC)'],
    [{ side: 'SELL', positionSide: 'SHORT' }, 'SELL(SO)'],
    [{ side: 'BUY', positionSide: 'SHORT' }, 'BUY(SC)'],
    [{ side: 'BUY', positionSide: 'BOTH' }, 'BUY(LO)'],
    [{ side: 'BUY', reduceOnly: true }, 'BUY(SC)'],
    [{ side: 'SELL' }, 'SELL(SO)'],
    [{ side: 'SELL', reduceOnly: 'true', positionSide: 'BOTH' }, 'SELL(LC)'],
  ])('%o is %s', (patch, label) => {
    expect(sideLabel(o(patch), 1)).toBe(label);
  });

  it('prefixes the count of distinct working orders of the side', () => {
    const all = [
      o({ orderId: 1, side: 'BUY' }),
      o({ orderId: 2, side: 'BUY' }),
      o({ orderId: 2, side: 'BUY' }),
      o({ orderId: 3, side: 'BUY', status: 'FILLED' }),
      o({ orderId: 4, side: 'SELL' }),
      o({ orderId: 5, side: 'BUY', symbol: 'ETHUSDT' }),
    ];
    const shown = all[0] as OrderRecord;
    expect(sameSideCount(shown, all)).toBe(2);
    expect(sideLabel(shown, sameSideCount(shown, all))).toBe('(2)-BUY(LO)');
    expect(sideLabel(all[4] as OrderRecord, sameSideCount(all[4] as OrderRecord, all))).toBe('SELL(SO)');
  });
});

describe('side-orders tooltip', () => {
  it('lists the other working orders of the asset and side with their exact weighted average and total', () => {
    const all = [
      o({ orderId: 1, side: 'BUY', price: '0.1', origQty: '0.3' }),
      o({ orderId: 2, side: 'BUY', price: '0.2', origQty: '0.1' }),
      o({ orderId: 3, side: 'BUY', price: '0.4', origQty: '0.1' }),
      o({ orderId: 4, side: 'BUY', price: '9', origQty: '1', status: 'FILLED' }),
      o({ orderId: 5, side: 'SELL', price: '9', origQty: '1' }),
      o({ orderId: 6, side: 'BUY', price: '9', origQty: '1', symbol: 'ETHUSDT' }),
    ];
    const tip = otherSideOrders(all[0] as OrderRecord, all);
    expect(tip?.orders.map((x) => x.orderId)).toEqual([2, 3]);
    // (0.2 × 0.1 + 0.4 × 0.1) / 0.2 is 0.3 exactly; floating point gives 0.30000000000000004.
    expect(tip?.averagePrice).toBe(0.3);
    expect(tip?.totalQuantity).toBe(0.2);
    expect(otherSideOrders(all[4] as OrderRecord, all)).toBeNull();
  });
});

describe('order id', () => {
  it.each([
    [{ orderId: 1234567890123 }, '34567890123'],
    [{ orderId: 12345 }, '12345'],
    [{ order_id: '98765432109876' }, '65432109876'],
    [{ orderId: -5 }, ''],
    [{}, ''],
  ])('%o shows %s', (patch, text) => {
    expect(displayOrderId(o(patch))).toBe(text);
  });
});

describe('age colours', () => {
  it('ranks newest green, middle yellow, oldest red whatever the row order', () => {
    expect(ageColours([100, 300, 200])).toEqual(['rgba(255, 0, 0, 0.64)', 'rgba(0, 255, 0, 0.64)', 'rgba(255, 255, 0, 0.64)']);
  });
  it('a single row is green', () => {
    expect(ageColours([5])).toEqual(['rgba(0, 255, 0, 0.64)']);
  });
});

describe('proximity percent and colour', () => {
  it('is |1 - price/live| x 100, N/A without a live price', () => {
    expect(formatProximity(proximityPercent(99, 100))).toBe('1.00');
    expect(formatProximity(proximityPercent(99, null))).toBe('N/A');
  });
  it.each([
    [0, 'rgba(0, 255, 0, 0.64)'],
    [0.33, 'rgba(255, 255, 0, 0.64)'],
    [0.66, 'rgba(255, 127, 0, 0.64)'],
    [1, 'rgba(255, 0, 0, 0.64)'],
    [0.5, 'rgba(255, 189, 0, 0.64)'],
  ])('rank %d gives %s', (value, colour) => {
    expect(proximityColour(value, 0, 1)).toBe(colour);
  });
  it('all values equal is yellow', () => {
    expect(proximityColour(2, 2, 2)).toBe('rgba(255, 255, 0, 0.64)');
  });
});

describe('proximity map and alert', () => {
  const live = (s: string) => (s === 'BTCUSDT' ? 100 : null);
  it('marks only the nearest buy and sell of a symbol, near below 2g and critical below g', () => {
    const orders = [
      o({ orderId: 1, side: 'SELL', price: 100.5 }),
      o({ orderId: 2, side: 'SELL', price: 100.6 }),
      o({ orderId: 3, side: 'BUY', price: 99 }),
      o({ orderId: 4, side: 'BUY', price: 90, symbol: 'ETHUSDT' }),
    ];
    const map = buildProximityMap(orders, live, 0.7);
    expect(map.get('BTCUSDT_1')).toMatchObject({ isNear: true, isCritical: true, side: 'sell' });
    expect(map.get('BTCUSDT_2')).toBeUndefined();
    expect(map.get('BTCUSDT_3')).toMatchObject({ isNear: true, isCritical: false, side: 'buy' });
    expect(map.has('ETHUSDT_4')).toBe(false);
    expect(alertSide(map)).toBe('sell');
    expect(alertFrequency('sell')).toBe(2000);
    expect(alertFrequency('buy')).toBe(600);
  });
  it('a far order is neither', () => {
    expect(buildProximityMap([o({ orderId: 1, side: 'BUY', price: 95 })], live, 0.7).size).toBe(0);
  });
  it('lets one beep through per 3 s', () => {
    const throttle = new BeepThrottle();
    expect([0, 1000, 3000, 3001, 5000, 6002].map((t) => throttle.allow(t))).toEqual([true, false, false, true, false, true]);
  });
});

describe('locked controls', () => {
  const base: LockInputs = {
    ipRestrictionActive: false,
    paperMode: false,
    isAuthenticated: true,
    binanceEnabled: true,
    isAccountWebSocketConnected: true,
    accountWebSocketReconnecting: false,
    isListenKeyCreating: false,
    isWebSocketConnecting: false,
  };
  it.each<[Partial<LockInputs>, boolean, string]>([
    [{}, false, ''],
    [{ ipRestrictionActive: true }, true, 'Binance IP Restriction - Locked'],
    [{ isAccountWebSocketConnected: false }, true, 'AWS Connection Closed - Locked'],
    [{ isAccountWebSocketConnected: false, accountWebSocketReconnecting: true }, false, ''],
    [{ isAccountWebSocketConnected: false, paperMode: true }, false, ''],
    [{ binanceEnabled: false }, true, 'Binance Connection Required - Locked'],
    [{ binanceEnabled: false, isAuthenticated: false }, true, ''],
  ])('%o: locked %s "%s"', (patch, locked, reason) => {
    expect(lockState({ ...base, ...patch })).toEqual({ locked, reason });
  });
});

describe('amount column', () => {
  it.each([
    [1.234, '1.23'],
    [0, '0.00'],
    [0.005, '0.01'],
    [0.001, '0.001'],
    [0.0004, '0.0004'],
    [Number.NaN, '0.00'],
  ])('%d shows as %s', (q, text) => {
    expect(amountText(q)).toBe(text);
  });

  it.each([
    [0.014, 3, '0.014'],
    [3, 0, '3'],
    [0.1, 1, '0.1'],
    [0.0145, 3, '0.015'],
    [0.0004, 3, '0.0004'],
    [Number.NaN, 3, '0.00'],
  ])('%d on a step of %d decimals shows as %s', (q, decimals, text) => {
    expect(amountText(q, decimals)).toBe(text);
  });
});
