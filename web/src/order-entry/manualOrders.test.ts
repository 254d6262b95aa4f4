import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useActiveAssetsStore } from '../engine';
import { useAppStore } from '../shell/store';
import {
  ManualOrdersManager,
  MANUAL_CLIENT_IDS_KEY,
  MANUAL_ORDER_IDS_KEY,
  generateManualClientOrderId,
  isManualOrder,
  manualOrdersManager,
} from './manualOrders';
import { endOrderRoadTest, startOrderRoadTest } from './testSupport';

beforeEach(() => {
  startOrderRoadTest();
  useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
  useActiveAssetsStore.getState().setCheckedSymbolsForMarket('spot', ['ETHUSDT']);
});
afterEach(endOrderRoadTest);

describe('generateManualClientOrderId', () => {
  it('is the prefix, the time in ms, an underscore and 5 base-36 characters: 28 at most', () => {
    const id = generateManualClientOrderId();
    expect(id).toMatch(new RegExp(`^qiro_man_${Date.now()}_[0-9a-z]{5}$`));
    expect(id.length).toBeLessThanOrEqual(28);
    // The exchange's own limit for client order ids.
    expect(id).toMatch(/^[.A-Z:/a-z0-9_-]{1,36}$/);
  });
});

describe('isManualOrder', () => {
  it.each([
    ['a "qiro_man_" client id', { symbol: 'BTCUSDT', clientOrderId: 'qiro_man_1_abcde' }, true],
    ['a "manual_" client id', { symbol: 'BTC', client_order_id: 'manual_x' }, true],
    ['a "MANUAL_" client id under c', { symbol: 'BTCUSDT', c: 'MANUAL_x' }, true],
    ['a "Manual_" client id', { symbol: 'BTCUSDT', clientOrderId: 'Manual_x' }, false],
    ['an automatic client id', { symbol: 'BTCUSDT', clientOrderId: 'auto_1', orderId: 5 }, false],
    ['an asset outside close tracking', { symbol: 'SOLUSDT', clientOrderId: 'qiro_man_1_abcde' }, false],
    ['spot tracking asked by the order', { symbol: 'ETHUSDT', marketType: 'spot', clientOrderId: 'manual_x' }, true],
    ['no symbol', { clientOrderId: 'qiro_man_1' }, true],
    ['nothing', null, false],
  ])('%s', (_name, order, expected) => {
    expect(isManualOrder(order)).toBe(expected);
  });

  it('asks the tracking of the global market when the order names none', async () => {
    await useAppStore.getState().setMarketType('spot');
    expect(isManualOrder({ symbol: 'ETHUSDT', clientOrderId: 'manual_1' })).toBe(true);
    expect(isManualOrder({ symbol: 'BTCUSDT', clientOrderId: 'manual_1' })).toBe(false);
  });

  it('knows a registered order by its order id after its client id was lost', () => {
    manualOrdersManager.registerManualOrder(777, 'qiro_man_1_aaaaa');
    expect(isManualOrder({ symbol: 'BTCUSDT', orderId: 777 })).toBe(true);
    expect(isManualOrder({ symbol: 'BTCUSDT', i: '777' })).toBe(true);
    expect(isManualOrder({ symbol: 'BTCUSDT', origClientOrderId: 'qiro_man_1_aaaaa', orderId: 1 })).toBe(true);
  });

  it('neither registers nor matches an order id "0"', () => {
    manualOrdersManager.registerManualOrder('0', '');
    manualOrdersManager.registerManualOrder(0);
    expect(manualOrdersManager.getManualOrderIds()).toEqual([]);
    expect(window.localStorage.getItem(MANUAL_ORDER_IDS_KEY)).toBeNull();
    expect(isManualOrder({ symbol: 'BTCUSDT', orderId: 0 })).toBe(false);
  });
});

describe('the registry', () => {
  it('keeps both sets across a restart, trimmed', () => {
    manualOrdersManager.registerManualOrder(' 42 ', ' qiro_man_9_zzzzz ');
    const restarted = new ManualOrdersManager();
    expect(restarted.getManualOrderIds()).toEqual(['42']);
    expect(restarted.getManualClientOrderIds()).toEqual(['qiro_man_9_zzzzz']);
    expect(JSON.parse(window.localStorage.getItem(MANUAL_CLIENT_IDS_KEY)!)).toEqual(['qiro_man_9_zzzzz']);
  });

  it('ignores stored values that are not lists, and keeps running on unreadable ones', () => {
    window.localStorage.setItem(MANUAL_ORDER_IDS_KEY, '{"a":1}');
    window.localStorage.setItem(MANUAL_CLIENT_IDS_KEY, '[1,"x"]');
    const loaded = new ManualOrdersManager();
    expect(loaded.getManualOrderIds()).toEqual([]);
    expect(loaded.getManualClientOrderIds()).toEqual(['1', 'x']);
    window.localStorage.setItem(MANUAL_ORDER_IDS_KEY, 'not json');
    expect(new ManualOrdersManager().getManualOrderIds()).toEqual([]);
  });

  it('moves the mark to the replacement; with no new ids it only unregisters', () => {
    manualOrdersManager.registerManualOrder(1, 'qiro_man_1_aaaaa');
    manualOrdersManager.replaceManualOrder(1, 2, 'qiro_man_2_bbbbb');
    expect(manualOrdersManager.getManualOrderIds()).toEqual(['2']);
    expect(manualOrdersManager.getManualClientOrderIds()).toEqual(['qiro_man_1_aaaaa', 'qiro_man_2_bbbbb']);
    manualOrdersManager.replaceManualOrder(2);
    expect(manualOrdersManager.getManualOrderIds()).toEqual([]);
    expect(manualOrdersManager.getManualClientOrderIds()).toHaveLength(2);
  });

  it('syncWithOpenOrders adds prefixed orders only and never removes', () => {
    manualOrdersManager.registerManualOrder(5, 'qiro_man_5_eeeee');
    manualOrdersManager.syncWithOpenOrders([
      { orderId: 10, clientOrderId: 'MANUAL_10' },
      { order_id: 11, client_order_id: 'manual_11' },
      { i: 12, c: 'qiro_man_12_xxxxx' },
      { orderId: 0, clientOrderId: 'qiro_man_0_yyyyy' },
      { orderId: 13, clientOrderId: 'auto_13' },
      { orderId: 14, newClientOrderId: 'manual_14' },
      null,
    ]);
    expect(manualOrdersManager.getManualOrderIds()).toEqual(['5', '10', '11', '12']);
    expect(manualOrdersManager.getManualClientOrderIds()).toEqual([
      'qiro_man_5_eeeee',
      'MANUAL_10',
      'manual_11',
      'qiro_man_12_xxxxx',
      'qiro_man_0_yyyyy',
    ]);
    manualOrdersManager.syncWithOpenOrders([]);
    expect(new ManualOrdersManager().getManualOrderIds()).toEqual(['5', '10', '11', '12']);
  });
});
