import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { endOrderRoadTest, startOrderRoadTest } from '../order-entry/testSupport';
import { useAppStore } from '../shell/store';
import { AUTO_START_DELAY_MS, startAutomaticEngine } from './AutomaticEngine';
import { autoRefresh } from './autoRefresh';
import { orderUpdateTimer } from './orderUpdateTimer';
import { systemClock } from './clock';
import { SESSION_STAMP_KEYS } from './openOrders';
import { wireEngineTimersForTest } from './testSupport';

let stop: () => void = () => undefined;

beforeEach(() => {
  startOrderRoadTest();
  useAppStore.setState({ isAuthenticated: false, binanceEnabled: false });
});
afterEach(() => {
  stop();
  endOrderRoadTest();
});

describe('the engine host', () => {
  it('starts the refresh silently once login and exchange are both there, and clears the session when one goes', async () => {
    const start = vi.spyOn(autoRefresh, 'start').mockResolvedValue(undefined);
    stop = startAutomaticEngine(systemClock);
    useAppStore.setState({ isAuthenticated: true });
    await vi.advanceTimersByTimeAsync(AUTO_START_DELAY_MS * 2);
    expect(start).not.toHaveBeenCalled();
    useAppStore.setState({ binanceEnabled: true });
    await vi.advanceTimersByTimeAsync(AUTO_START_DELAY_MS - 1);
    expect(start).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(start).toHaveBeenCalledWith(true);

    for (const key of SESSION_STAMP_KEYS) window.localStorage.setItem(key, '1');
    window.__futuresAllOrders = [{ symbol: 'BTCUSDT', side: 'BUY', status: 'NEW' }];
    useAppStore.setState({ binanceEnabled: false });
    expect(window.__futuresAllOrders).toEqual([]);
    for (const key of SESSION_STAMP_KEYS) expect(window.localStorage.getItem(key)).toBeNull();
    expect(start).toHaveBeenCalledTimes(1);
  });

  it('follows the aging-order price check switch with Timer 2 while it runs', async () => {
    vi.spyOn(autoRefresh, 'start').mockResolvedValue(undefined);
    const start = vi.spyOn(orderUpdateTimer, 'startOrderUpdateTimer').mockResolvedValue(undefined);
    const stopTimer = vi.spyOn(orderUpdateTimer, 'stopOrderUpdateTimer');
    // Timer 2 as the composition root hands it to the engine's seam.
    wireEngineTimersForTest({
      startOrderUpdateTimer: (force) => orderUpdateTimer.startOrderUpdateTimer(force),
      stopOrderUpdateTimer: () => orderUpdateTimer.stopOrderUpdateTimer(),
    });
    useAppStore.setState({ isAuthenticated: true, binanceEnabled: true });
    stop = startAutomaticEngine(systemClock);
    useAppStore.getState().setIsAgingOrderPriceCheckEnabled(true);
    expect(start.mock.calls).toEqual([[true]]);
    stopTimer.mockClear();
    useAppStore.getState().setIsAgingOrderPriceCheckEnabled(false);
    expect(stopTimer).toHaveBeenCalledTimes(1);
    stop();
    stop = () => undefined;
    useAppStore.getState().setIsAgingOrderPriceCheckEnabled(true);
    expect(start).toHaveBeenCalledTimes(1);
  });
});
