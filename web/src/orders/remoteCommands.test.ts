import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { endAppTest, logIn, settle, startAppTest } from '../app/testSupport';
import { autoRefresh } from '../engine';
import * as orderEntry from '../order-entry';
import { requestReply } from '../shell/remoteReply';
import { useAppStore } from '../shell/store';
import { installRemoteCommands, remoteSymbol } from './remoteCommands';

vi.mock('../order-entry', async (original) => ({
  ...(await original<typeof import('../order-entry')>()),
  safePostOrder: vi.fn(async () => true),
}));

const actions = { create: vi.fn(), remove: vi.fn() };
let uninstall: () => void;
const send = async (name: string, detail?: unknown) => {
  window.dispatchEvent(new CustomEvent(name, { detail }));
  await settle();
};

beforeEach(() => {
  startAppTest();
  logIn('demo', { binanceEnabled: true });
  actions.create.mockClear();
  actions.remove.mockClear();
  vi.mocked(orderEntry.safePostOrder).mockClear();
  uninstall = installRemoteCommands(actions);
});

afterEach(() => {
  uninstall();
  endAppTest();
});

describe('remote commands', () => {
  it.each([
    ['btc', 'BTCUSDT'],
    ['ETHUSDT', 'ETHUSDT'],
    ['', ''],
    ['BTC<b>', ''],
    [42, ''],
  ])('asset %o is symbol "%s"', (asset, symbol) => {
    expect(remoteSymbol(asset)).toBe(symbol);
  });

  it('a create with asset, price and quantity is placed at once through the order road', async () => {
    await send('remoteCreateOrder', { direction: 'buy', asset: 'btc', price: '99.5', quantity: 0.2, positionSide: 'LONG' });
    expect(orderEntry.safePostOrder).toHaveBeenCalledWith({
      symbol: 'BTCUSDT',
      direction: 'BUY',
      quantity: 0.2,
      price: 99.5,
      positionSide: 'LONG',
      marketType: 'futures',
      source: 'pwaConfirmOrder',
      priority: true,
    });
    expect(actions.create).not.toHaveBeenCalled();
  });

  it.each([
    [{ direction: 'SELL' }, ['SELL', '', { fromOccasion: false }]],
    [{ direction: 'SELL', asset: 'ETH', price: -1, quantity: 1 }, ['SELL', 'ETHUSDT', { fromOccasion: false }]],
    // From an opportunity: the price stands in for a missing ticker, the news notes open beside the form.
    [{ direction: 'BUY', asset: 'SOL', price: '150.5', fromOccasion: true }, ['BUY', 'SOLUSDT', { fromOccasion: true, price: 150.5 }]],
    [
      { direction: 'BUY', asset: 'SOL', fromOccasion: true, hasPassedFreeQtys: true, freeShortQty: '0.5', freeLongQty: 0 },
      ['BUY', 'SOLUSDT', { fromOccasion: true, freeQuantities: { freeShortQty: 0.5, freeLongQty: 0 } }],
    ],
    // Quantities the caller did not vouch for, or cannot be read, are not used.
    [{ direction: 'BUY', asset: 'SOL', hasPassedFreeQtys: false, freeShortQty: 1, freeLongQty: 1 }, ['BUY', 'SOLUSDT', { fromOccasion: false }]],
    [{ direction: 'BUY', asset: 'SOL', fromOccasion: 'yes', hasPassedFreeQtys: true, freeShortQty: -1, freeLongQty: 1 }, ['BUY', 'SOLUSDT', { fromOccasion: false }]],
  ])('otherwise the create action runs: %o', async (detail, args) => {
    await send('remoteCreateOrder', detail);
    expect(orderEntry.safePostOrder).not.toHaveBeenCalled();
    expect(actions.create).toHaveBeenCalledWith(...args);
  });

  it('ignores a malformed side and passes deletes on', async () => {
    await send('remoteCreateOrder', { direction: 'SIDEWAYS', asset: 'BTC', price: 1, quantity: 1 });
    await send('remoteDeleteOrder', { direction: 'BUY', asset: 'sol' });
    expect(orderEntry.safePostOrder).not.toHaveBeenCalled();
    expect(actions.remove).toHaveBeenCalledWith('BUY', 'SOLUSDT');
  });

  // One malformed phone message must never become "every asset": only a detail without an asset
  // (absent or null) means all.
  it.each([
    ['remoteDeleteOrder', 'BTC-USDT'],
    ['remoteDeleteOrder', 42],
    ['remoteDeleteOrder', ''],
    ['remoteDeleteOrder', { symbol: 'BTC' }],
    ['remoteCreateOrder', 'BTC-USDT'],
    ['remoteCreateOrder', 7],
  ])('%s with the unreadable asset %o is refused and does nothing', async (name, asset) => {
    const clock = { setTimeout: vi.fn(() => 1), clearTimeout: vi.fn() };
    const outcome = requestReply((n, d) => window.dispatchEvent(new CustomEvent(n, { detail: d })), name, { direction: 'BUY', asset, price: 1, quantity: 1 }, clock);
    await expect(outcome).resolves.toMatchObject({ ok: false, reason: 'invalid_asset', error: expect.stringContaining('Unreadable asset') });
    expect(actions.remove).not.toHaveBeenCalled();
    expect(actions.create).not.toHaveBeenCalled();
    expect(orderEntry.safePostOrder).not.toHaveBeenCalled();
  });

  it.each([[{ direction: 'BUY' }], [{ direction: 'BUY', asset: null }]])('a delete without an asset (%o) is for every asset', async (detail) => {
    await send('remoteDeleteOrder', detail);
    expect(actions.remove).toHaveBeenCalledWith('BUY', '');
  });

  it('sets the side and the two engine flags', async () => {
    await send('remoteFuturesDirectionCommand', { direction: 'sell' });
    expect(window.localStorage.getItem('futures_selected_direction')).toBe('SELL');
    await send('remoteToggleAgingCheck', { enabled: true });
    await send('remoteToggleAutoOrder', { enabled: true });
    await send('remoteToggleAutoOrder', { enabled: 'yes' });
    expect(useAppStore.getState().isAgingOrderPriceCheckEnabled).toBe(true);
    expect(useAppStore.getState().autoOrderEnabled).toBe(true);
  });

  it('the remote refresh toggle switches the automatic refresh', async () => {
    const toggle = vi.spyOn(autoRefresh, 'toggle').mockResolvedValue(undefined);
    try {
      await send('remoteToggleAutoRefresh');
      expect(toggle).toHaveBeenCalledTimes(1);
    } finally {
      toggle.mockRestore();
    }
  });
});
