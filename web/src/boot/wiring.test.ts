import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';

// Each configure hook is wrapped so the test can call exactly what boot plugged in and
// see it reach the real service on the other side.
vi.mock('../order-entry', async (importOriginal) => {
  const real = await importOriginal<typeof import('../order-entry')>();
  return { ...real, configurePaperTradingServices: vi.fn(real.configurePaperTradingServices) };
});
vi.mock('../streams', async (importOriginal) => {
  const real = await importOriginal<typeof import('../streams')>();
  return {
    ...real,
    configureMarketDataServices: vi.fn(real.configureMarketDataServices),
    configureBrokerFillServices: vi.fn(real.configureBrokerFillServices),
  };
});

import { futuresTickerPrice, getLastRealizedPrice, sidewaysDetector } from '../engine';
import { configurePaperTradingServices, VirtualTradingManager } from '../order-entry';
import {
  accountWebSocketEventBroker,
  configureBrokerFillServices,
  configureMarketDataServices,
  useMarketDataStore,
} from '../streams';
import { tickerRecord } from '../streams/marketStream';
import { bootApplication } from './boot';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function plugged<T>(fn: unknown): T {
  const calls = (fn as ReturnType<typeof vi.fn>).mock.calls;
  expect(calls.length).toBeGreaterThan(0);
  return calls[calls.length - 1][0] as T;
}

describe('boot wiring', () => {
  it('connects the price reader, the paper simulator and the broker fill services', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    document.body.innerHTML = '<div id="root"></div>';
    expect(futuresTickerPrice('XRPUSDT')).toBeNull();
    let root!: ReturnType<typeof bootApplication>;
    await act(async () => {
      root = bootApplication(() => null);
    });

    useMarketDataStore.setState({ futuresTickers: { XRPUSDT: tickerRecord('XRPUSDT', 0.61) } });
    expect(futuresTickerPrice('XRPUSDT')).toBe(0.61);

    const emit = vi.spyOn(accountWebSocketEventBroker, 'emitOrderUpdate').mockImplementation(() => {});
    const payload = { e: 'ORDER_TRADE_UPDATE' };
    plugged<{ emitOrderUpdate: (p: unknown) => void }>(configurePaperTradingServices).emitOrderUpdate(payload as never);
    expect(emit).toHaveBeenCalledWith(payload);

    const onPrice = vi.spyOn(VirtualTradingManager.getInstance(), 'onPriceUpdate').mockImplementation(() => {});
    plugged<{ paperPriceFeed: (s: string, p: number) => void }>(configureMarketDataServices).paperPriceFeed('XRPUSDT', 0.62);
    expect(onPrice).toHaveBeenCalledWith('XRPUSDT', 0.62);

    const fills = plugged<{ saveRealizedTradePrice: (s: string, side: string, p: number, t?: number) => void; recordFilledOrder: () => void }>(
      configureBrokerFillServices,
    );
    fills.saveRealizedTradePrice('XRPUSDT', 'BUY', 0.6, Date.now());
    expect(getLastRealizedPrice('XRPUSDT')).toBe(0.6);
    const record = vi.spyOn(sidewaysDetector, 'recordFilledOrder');
    fills.recordFilledOrder();
    expect(record).toHaveBeenCalled();
    act(() => root.unmount());
  });
});
