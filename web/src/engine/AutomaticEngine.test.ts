import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { endOrderRoadTest, startOrderRoadTest } from '../order-entry/testSupport';
import { useAppStore } from '../shell/store';
import { AUTO_START_DELAY_MS, startAutomaticEngine } from './AutomaticEngine';
import { autoRefresh } from './autoRefresh';
import { orderUpdateTimer } from './orderUpdateTimer';
import { systemClock } from './clock';
import { SESSION_STAMP_KEYS } from './openOrders';
import { wireEngineTimersForTest } from './testSupport';
import { backgroundServiceManager } from './backgroundService';
import { resetPositionModeGate } from './positionModeGate';
import { dismissPositionModeQuestion, usePositionModeQuestion } from '../order-entry/positionModeQuestion';
import { reportSkippedSide, useSkippedSidesStore } from './skippedSides';
import type { FakeShell } from '../shell/testing/fakeShell';

let stop: () => void = () => undefined;

let shell: FakeShell;

beforeEach(() => {
  shell = startOrderRoadTest().shell;
  useAppStore.setState({ isAuthenticated: false, binanceEnabled: false });
  resetPositionModeGate();
  dismissPositionModeQuestion();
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

describe('the engine on the selected market and the account it trades', () => {
  it('a market switch stops the cycles, clears the old market and starts them again on the new one', async () => {
    const start = vi.spyOn(autoRefresh, 'start').mockResolvedValue(undefined);
    const dispose = vi.spyOn(autoRefresh, 'dispose');
    const stopTimer2 = vi.spyOn(orderUpdateTimer, 'stopOrderUpdateTimer');
    const stopBackground = vi.spyOn(backgroundServiceManager, 'stopAllAutoRefresh');
    useAppStore.setState({ isAuthenticated: true, binanceEnabled: true, marketType: 'futures' });
    stop = startAutomaticEngine(systemClock);
    await vi.advanceTimersByTimeAsync(AUTO_START_DELAY_MS);
    expect(start).toHaveBeenCalledTimes(1);
    window.__futuresAllOrders = [{ symbol: 'BTCUSDT', side: 'BUY', status: 'NEW' }];
    reportSkippedSide({ symbol: 'BTCUSDT', side: 'BUY', limit: 50, minimumUsdt: 95, market: 'futures' });
    dispose.mockClear();
    stopTimer2.mockClear();

    useAppStore.setState({ marketType: 'spot' });
    expect(dispose).toHaveBeenCalledTimes(1);
    expect(stopTimer2).toHaveBeenCalled();
    expect(stopBackground).toHaveBeenCalled();
    expect(window.__futuresAllOrders).toEqual([]);
    expect(useSkippedSidesStore.getState().skipped).toEqual({});
    await vi.advanceTimersByTimeAsync(AUTO_START_DELAY_MS);
    expect(start).toHaveBeenCalledTimes(2);
    // Another change of the store is no switch.
    useAppStore.setState({ lastUsedQuantity: '2' });
    await vi.advanceTimersByTimeAsync(AUTO_START_DELAY_MS);
    expect(start).toHaveBeenCalledTimes(2);
  });

  it.each([
    // [case, the account's mode, the question asked]
    ['keys saved after the login on a one-way account: the mode is read and the question asked', false, true],
    ['keys of a hedge-mode account: read, no question', true, false],
  ])('%s', async (_case, dual, asked) => {
    vi.spyOn(autoRefresh, 'start').mockResolvedValue(undefined);
    shell.onCommand('get_futures_position_mode', () => dual);
    window.__cachedPositionMode = true;
    useAppStore.setState({ isAuthenticated: true, binanceEnabled: false, marketType: 'futures' });
    stop = startAutomaticEngine(systemClock);
    expect(shell.commands.filter((c) => c.cmd === 'get_futures_position_mode')).toHaveLength(0);
    // The credentials form enables the exchange once the keys are saved: the old answer is
    // forgotten at once, and the mode read ahead of the refresh's start.
    useAppStore.setState({ binanceEnabled: true });
    expect(window.__cachedPositionMode).toBeUndefined();
    await vi.advanceTimersByTimeAsync(AUTO_START_DELAY_MS);
    expect(shell.commands.filter((c) => c.cmd === 'get_futures_position_mode')).toHaveLength(1);
    expect(window.__cachedPositionMode).toBe(dual);
    expect(usePositionModeQuestion.getState().asked).toBe(asked);
  });

  it('keys saved while the exchange is already on: the account stream connecting has the mode read, and the question asked', async () => {
    vi.spyOn(autoRefresh, 'start').mockResolvedValue(undefined);
    let keys = false;
    shell.onCommand('get_futures_position_mode', () => {
      if (!keys) throw new Error('API credentials not found for user: U1');
      return false;
    });
    useAppStore.setState({ isAuthenticated: true, binanceEnabled: true, marketType: 'futures', isAccountWebSocketConnected: false });
    stop = startAutomaticEngine(systemClock);
    await vi.advanceTimersByTimeAsync(AUTO_START_DELAY_MS);
    expect(usePositionModeQuestion.getState().asked).toBe(false);
    keys = true;
    useAppStore.setState({ isAccountWebSocketConnected: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.commands.filter((c) => c.cmd === 'get_futures_position_mode')).toHaveLength(2);
    expect(usePositionModeQuestion.getState().asked).toBe(true);
    // A reconnect once the mode is known to be hedge reads nothing.
    window.__cachedPositionMode = true;
    useAppStore.setState({ isAccountWebSocketConnected: false });
    useAppStore.setState({ isAccountWebSocketConnected: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.commands.filter((c) => c.cmd === 'get_futures_position_mode')).toHaveLength(2);
  });
});
