import { describe, expect, it, vi } from 'vitest';
import { ORDER_RELOAD_GAP_MS, createOrderReload, ordersEventForces } from './orderReload';

const order = (id: number, side: string, price: string, extra: Record<string, unknown> = {}) => ({
  orderId: id, symbol: 'BTCUSDT', side, price, origQty: '0.01', status: 'NEW', ...extra,
});

function rig(market = 'futures') {
  let now = 1_000;
  let cache: unknown[] = [order(1, 'BUY', '64000')];
  const readCache = vi.fn(() => cache);
  const debug = vi.fn();
  const reload = createOrderReload('btcusdt', market, { now: () => now, readCache, debug });
  return {
    reload,
    readCache,
    debug,
    at: (ms: number) => { now += ms; },
    set: (list: unknown[]) => { cache = list; },
  };
}

describe('chart order reload', () => {
  it('takes over only a changed list, says so once, and keeps the symbol\'s working orders', () => {
    const r = rig();
    expect(r.reload.reload(true)).toBe(true);
    expect(r.reload.orders().map((o) => o.orderId)).toEqual(['1']);
    expect(r.debug).toHaveBeenCalledWith('✅ Loaded 1 orders for BTCUSDT (Market: futures)');
    r.at(ORDER_RELOAD_GAP_MS);
    expect(r.reload.reload(false)).toBe(false);
    expect(r.debug).toHaveBeenCalledTimes(1);

    r.set([order(1, 'BUY', '64000'), order(2, 'SELL', '66000'), order(3, 'SELL', '67000', { status: 'FILLED' }),
      order(4, 'BUY', '1', { symbol: 'ETHUSDT' })]);
    r.at(ORDER_RELOAD_GAP_MS);
    expect(r.reload.reload(false)).toBe(true);
    expect(r.reload.orders().map((o) => o.orderId)).toEqual(['1', '2']);
    // A part fill is a change.
    r.set([order(1, 'BUY', '64000', { executedQty: '0.004' }), order(2, 'SELL', '66000')]);
    r.at(ORDER_RELOAD_GAP_MS);
    expect(r.reload.reload(false)).toBe(true);
    expect(r.reload.orders()[0].executedQty).toBe(0.004);
  });

  it('skips an unforced reload within 500 ms; a forced one reads at once', () => {
    const r = rig();
    r.reload.reload(true);
    r.set([]);
    r.at(ORDER_RELOAD_GAP_MS - 1);
    expect(r.reload.reload(false)).toBe(false);
    expect(r.readCache).toHaveBeenCalledTimes(1);
    expect(r.reload.reload(true)).toBe(true);
    expect(r.reload.orders()).toEqual([]);
    r.set([order(5, 'SELL', '65000')]);
    r.at(1);
    expect(r.reload.reload(true)).toBe(true);
    expect(r.reload.orders().map((o) => o.orderId)).toEqual(['5']);
    r.at(ORDER_RELOAD_GAP_MS);
    r.set([]);
    expect(r.reload.reload(false)).toBe(true);
    expect(r.readCache).toHaveBeenCalledTimes(4);
  });

  it('draws no working orders on spot', () => {
    const r = rig('spot');
    expect(r.reload.reload(true)).toBe(false);
    expect(r.reload.orders()).toEqual([]);
    expect(r.readCache).not.toHaveBeenCalled();
  });

  it.each([
    ['this symbol', { symbol: 'BTCUSDT' }, true],
    ['this symbol by its base, any case', { symbol: 'btc' }, true],
    ['another symbol', { symbol: 'ETHUSDT', orders: [] }, false],
    ['orders for every symbol', { orders: [] }, true],
    ['neither a symbol nor orders', {}, false],
    ['a null symbol', { symbol: null }, false],
    ['no detail', null, false],
  ])('a futuresOrdersUpdated event naming %s forces: %s', (_name, detail, forced) => {
    expect(ordersEventForces(detail, 'BTCUSDT')).toBe(forced);
  });
});
