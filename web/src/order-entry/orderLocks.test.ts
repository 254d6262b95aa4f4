import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useActiveAssetsStore } from '../engine';
import { OrderLockManager, lockKey } from './orderLocks';
import { formatQuantityWithStepSize, getLivePositionQty, getUpperVolumeLimitPerOrder } from './quantity';
import { endOrderRoadTest, startOrderRoadTest } from './testSupport';

beforeEach(() => {
  startOrderRoadTest();
});
afterEach(endOrderRoadTest);

describe('OrderLockManager', () => {
  const locks = () => OrderLockManager.getInstance();

  it('turns symbol and side into one key whatever their form', () => {
    expect(lockKey('btcusdt', 'ALIŞ')).toBe('BTC:BUY');
    expect(lockKey('BTC', 'buy')).toBe('BTC:BUY');
    expect(lockKey(' ethusdt', 'SATIŞ')).toBe('ETH:SELL');
  });

  it('holds a lock for 10 s, then lets the next taker drop it', () => {
    expect(locks().acquireLock('BTCUSDT', 'BUY', 'timer2-missing')).toBe(true);
    expect(locks().acquireLock('BTC', 'ALIŞ', 'aws-trigger')).toBe(false);
    expect(locks().isLocked('btc', 'BUY')).toBe(true);
    expect(locks().acquireLock('BTC', 'SELL', 'aws-trigger')).toBe(true);

    vi.advanceTimersByTime(10_000);
    expect(locks().isLocked('BTC', 'BUY')).toBe(true);
    vi.advanceTimersByTime(1);
    expect(locks().acquireLock('BTC', 'BUY', '30s-guard')).toBe(true);
    expect(window.__orderLockManager_locks?.get('BTC:BUY')?.source).toBe('30s-guard');
  });

  it('drops an expired lock when it is looked at; anyone may release', () => {
    locks().acquireLock('ETH', 'SELL', 'orderModifyService');
    vi.advanceTimersByTime(10_001);
    expect(locks().isLocked('ETH', 'SELL')).toBe(false);
    expect(window.__orderLockManager_locks?.has('ETH:SELL')).toBe(false);

    locks().acquireLock('ETH', 'SELL', 'orderModifyService');
    locks().releaseLock('ETHUSDT', 'SATIŞ');
    expect(locks().isLocked('ETH', 'SELL')).toBe(false);
  });

  it('reports a post as recent for 10 s, for the same base in any form', () => {
    locks().recordOrderPost('BTCUSDT', 'BUY', 100);
    expect(locks().wasRecentlyPosted('BTC', 'ALIŞ')).toBe(true);
    expect(locks().wasRecentlyPosted('BTCUSDT', 'SELL')).toBe(false);
    vi.advanceTimersByTime(10_000);
    expect(locks().wasRecentlyPosted('BTCUSDT', 'BUY')).toBe(true);
    vi.advanceTimersByTime(1);
    expect(locks().wasRecentlyPosted('BTCUSDT', 'BUY')).toBe(false);
  });
});

describe('getUpperVolumeLimitPerOrder', () => {
  it.each([
    ['SATIŞ', { upperVolumeLimitPerOrder: '5' }, 50],
    ['SATIŞ', { upperVolumeLimitPerOrder: '1000' }, 1000],
    ['SELL', { upperVolumeLimitPerOrder: '1001' }, 50],
    ['SELL', { upperVolumeLimitPerOrder: '10' }, 10],
    ['SELL', { upperVolumeLimitPerOrder: '75.9' }, 75],
    ['SELL', { upperVolumeLimitPerOrder: 'abc' }, 50],
    ['SELL', { upperVolumeLimitPerBuyOrder: '200' }, 50],
    ['SELL', {}, 50],
    ['buy', { upperVolumeLimitPerBuyOrder: '200', upperVolumeLimitPerOrder: '80' }, 200],
    ['ALIŞ', { upperVolumeLimitPerOrder: '80' }, 80],
    ['BUY', { upperVolumeLimitPerBuyOrder: '9', upperVolumeLimitPerOrder: '80' }, 50],
  ])('%s with %o gives %d', (direction, stored, expected) => {
    for (const [key, value] of Object.entries(stored)) window.localStorage.setItem(key, value);
    expect(getUpperVolumeLimitPerOrder(direction)).toBe(expected);
  });
});

describe('formatQuantityWithStepSize', () => {
  it.each([
    [0.12345, 0.001, 0.123],
    [0.123, 0.001, 0.123],
    [2, 0.001, 2],
    [1.99999999, 0.001, 1.999],
    [0.3, 0.1, 0.3],
    [12.7, 1, 12],
    [0.00000037, 1e-7, 0.0000003],
    [0.75, 0.25, 0.75],
    [0.35, 0.00001, 0.35],
    [187.902, 0.001, 187.902],
    [2073.97, 0.01, 2073.97],
    [1639.1, 0.1, 1639.1],
    [0, 0.001, 0],
    [-1, 0.001, 0],
    [Number.NaN, 0.001, 0],
    [Number.POSITIVE_INFINITY, 0.001, 0],
  ])('%d with step %d gives %d', (quantity, step, expected) => {
    expect(formatQuantityWithStepSize(quantity, 'BTCUSDT', step)).toBe(expected);
  });

  it('takes the stored step, else the stored decimals, else 3 decimals', () => {
    expect(formatQuantityWithStepSize(1.23456, 'ETHUSDT')).toBe(1.234);
    useActiveAssetsStore.getState().setSymbolPrecision('ETHUSDT', 0.01, 0.01);
    expect(formatQuantityWithStepSize(1.23456, 'ethusdt')).toBe(1.23);
  });
});

describe('getLivePositionQty', () => {
  it('reads the first source that holds a size above 0', () => {
    window.localStorage.setItem('BTC_short_qty', '-4');
    expect(getLivePositionQty('BTCUSDT', 'short')).toBe(4);
    window.localStorage.setItem('futures_positions_map', JSON.stringify({ BTC: { shortQty: 3 } }));
    expect(getLivePositionQty('BTCUSDT', 'short')).toBe(3);
    window.localStorage.setItem('futures_positions_snapshot', JSON.stringify([{ symbol: 'BTCUSDT', short_qty: 2 }]));
    expect(getLivePositionQty('btc', 'short')).toBe(2);
    window.__futuresPositions = [{ symbol: 'BTCUSDT', short_qty: 0, long_qty: 5 }];
    expect(getLivePositionQty('BTCUSDT', 'short')).toBe(2);
    expect(getLivePositionQty('BTCUSDT', 'long')).toBe(5);
  });

  it('skips storage it cannot parse and answers 0 without any source', () => {
    window.localStorage.setItem('futures_positions_snapshot', '{not json');
    window.localStorage.setItem('futures_positions_map', '[1,2]');
    expect(getLivePositionQty('SOLUSDT', 'long')).toBe(0);
    window.localStorage.setItem('SOLUSDT_long_qty', 'x');
    expect(getLivePositionQty('SOLUSDT', 'long')).toBe(0);
  });
});
