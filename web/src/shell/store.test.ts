import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, installFakeShell } from './testing/fakeShell';
import { addDebugMessage, roundToOneDecimal, useAppStore, type EventType } from './store';
import { clearStoreInstance } from './storage';
import { STORAGE_DEFAULTS } from './storageConstants';
import { wireAppStoreForTest } from './testing/appStoreSupport';

const initial = useAppStore.getState();
const T0 = 1_700_000_000_000;
let shell: FakeShell;
const save = vi.fn(async () => undefined);
const notifyBanDetected = vi.fn();
const loadSessionsFromRemote = vi.fn(async () => undefined);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  window.localStorage.clear();
  clearStoreInstance();
  useAppStore.setState(initial, true);
  shell = installFakeShell().onCommand('set_backend_ban_until', () => null);
  save.mockClear();
  notifyBanDetected.mockClear();
  loadSessionsFromRemote.mockClear();
  wireAppStoreForTest({ saveSettingsToRemote: save, notifyBanDetected, loadSessionsFromRemote });
});

afterEach(() => {
  FakeShell.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const s = () => useAppStore.getState();

function add(type: EventType, message: string, afterMs = 0): boolean {
  vi.advanceTimersByTime(afterMs);
  const refusedBefore = s().throttledMessageCount;
  s().addEvent({ type, message });
  return s().throttledMessageCount === refusedBefore;
}

describe('event log throttle', () => {
  it.each<[string, EventType, number, boolean]>([
    ['error 5 ms after an info entry', 'error', 5, false],
    ['error 10 ms after an info entry', 'error', 10, true],
    ['warning 49 ms after an info entry', 'warning', 49, false],
    ['sell_success 50 ms after an info entry', 'sell_success', 50, true],
    ['info 0 ms after an info entry', 'info', 0, true],
  ])('%s: stored = %s', (_name, type, gap, stored) => {
    s().addEvent({ type: 'info', message: 'first' });
    expect(add(type, 'second', gap)).toBe(stored);
    expect(s().throttledMessageCount).toBe(stored ? 0 : 1);
  });

  it('refuses a repeated message within 2 s, but never an info entry', () => {
    expect(add('success', 'filled', 0)).toBe(true);
    expect(add('success', 'filled', 1_999)).toBe(false);
    expect(add('success', 'filled', 1)).toBe(true);
    expect(add('info', 'filled', 0)).toBe(true);
    expect(add('info', 'filled', 0)).toBe(true);
  });

  it('refuses the 51st warning within 10 s even with a new message', () => {
    for (let i = 0; i < 50; i++) expect(add('warning', `w${i}`, 100)).toBe(true);
    expect(add('warning', 'w50', 100)).toBe(false);
    expect(add('error', 'other type', 100)).toBe(true);
    vi.advanceTimersByTime(5_000);
    expect(add('warning', 'w51', 0)).toBe(true);
  });

  it('keeps 100 entries newest first and drops the oldest', () => {
    for (let i = 1; i <= 101; i++) s().addEvent({ type: 'info', message: `m${i}` });
    expect(s().events).toHaveLength(100);
    expect(s().events[0].message).toBe('m101');
    expect(s().events[99].message).toBe('m2');
  });

  it('gives entries a v4 id and time unless the caller passes them, and removes by id', () => {
    s().addEvent({ type: 'info', message: 'a' });
    s().addEvent({ type: 'info', message: 'b', id: 'mine', details: { x: 1 } });
    expect(s().events[1].id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(s().events[1].timestamp.getTime()).toBe(T0);
    expect(s().events[0]).toMatchObject({ id: 'mine', details: { x: 1 } });
    s().removeEvent('mine');
    expect(s().events.map((e) => e.message)).toEqual(['a']);
  });
});

describe('addDebugMessage', () => {
  it('drops a repeat inside its gap and announces accepted messages', () => {
    const heard: string[] = [];
    const listener = (e: Event) => heard.push((e as CustomEvent).detail.message);
    window.addEventListener('addEvent', listener);
    addDebugMessage('sell_success', 'x');
    vi.advanceTimersByTime(999);
    addDebugMessage('sell_success', 'x');
    vi.advanceTimersByTime(1);
    addDebugMessage('sell_success', 'x');
    addDebugMessage('info', 'y');
    addDebugMessage('info', 'y');
    window.removeEventListener('addEvent', listener);
    expect(heard).toHaveLength(4);
    expect(heard[0]).toMatch(/^\[\d{2}\/\d{2}\/\d{4}, \d{2}:\d{2}:\d{2} [AP]M\] x$/);
  });
});

describe('trading parameters', () => {
  it('rounds the grid value half up and saves a burst once', () => {
    s().setGridValue(1.25);
    s().updateTradingParams({ pnlPercentage: 20 });
    s().updateTradingParams({ gridValue: 1.15 });
    expect(s().gridValue).toBe(1.3);
    expect(s().tradingParams.gridValue).toBe(1.2);
    expect(s().tradingParams.pnlPercentage).toBe(20);
    vi.advanceTimersByTime(499);
    expect(save).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(save).toHaveBeenCalledTimes(1);
  });

  it('restores S1 to S5 to their values at switch-on, in the store, browser storage and the file', async () => {
    s().setLoggedInUser({ userCode: 'U1' });
    const before = { ...s().tradingParams };
    s().setAutoAlgoMode(true);
    expect(window.localStorage.getItem('backup_hybridPriceMargin')).toBe(String(before.hybridPriceMargin));
    s().updateTradingParams({ hybridPriceMargin: 99, bullBearMarketScale: 9, pnlPercentage: 33 });
    window.localStorage.setItem('skip_asset_BTC', 'true');
    const skipsReset = vi.fn();
    window.addEventListener('resetAllAssetSkips', skipsReset);
    s().setAutoAlgoMode(false);
    window.removeEventListener('resetAllAssetSkips', skipsReset);
    await vi.runAllTimersAsync();

    expect(s().tradingParams).toMatchObject({
      hybridPriceMargin: before.hybridPriceMargin,
      bullBearMarketScale: before.bullBearMarketScale,
      pnlPercentage: 33,
    });
    expect(s().marketMode).toBe('neutral');
    expect(window.localStorage.getItem('bullBearMarketScale')).toBe(String(before.bullBearMarketScale));
    expect(window.localStorage.getItem('skip_asset_BTC')).toBe('false');
    expect(skipsReset).toHaveBeenCalledTimes(1);
    const file = shell.savedFile('.settings-U1.dat');
    expect(file.backup_bullBearMarketScale).toBe(before.bullBearMarketScale);
    expect(file.bullBearMarketScale).toBe(before.bullBearMarketScale);
  });

  it('at log-in takes the backup, else a non-zero current value, else the fallback', () => {
    useAppStore.setState({
      tradingParams: { ...STORAGE_DEFAULTS, hybridPriceMargin: 0, last1000TradesWeightInPrice: 0, bullBearMarketScale: 0 },
      autoAlgoMode: true,
    });
    window.localStorage.setItem('backup_last1000TradesWeightInPrice', '77');
    s().setAuthenticated(true);
    expect(s().tradingParams).toMatchObject({
      hybridPriceMargin: 30,
      last1000TradesWeightInPrice: 77,
      safetyMarginMinProfitRate: 30,
      assetPositionWeightScale: 4,
      bullBearMarketScale: 1.5,
    });
    expect(window.localStorage.getItem('bullBearMarketScale')).toBe('1.5');
    expect(s()).toMatchObject({ isAuthenticated: true, autoAlgoMode: false, isAutoRefresh: true, marketMode: 'neutral' });
    expect(window.localStorage.getItem('autoAlgoMode')).toBe('false');
    expect(save).not.toHaveBeenCalled();
  });
});

describe('chart-window symbols', () => {
  it.each([
    [['btcusdt', ' ETHUSDT ', 'BTCUSDT', ''], ['BTCUSDT', 'ETHUSDT']],
    [['H', 'G', 'F', 'E', 'D', 'C', 'B', 'A'], ['C', 'D', 'E', 'F', 'G', 'H']],
  ])('%j gives %j', (given, expected) => {
    s().setChartWindowSymbols('spot', given);
    expect(s().chartWindowSymbols).toEqual({ futures: [], spot: expected });
    expect(save).toHaveBeenCalledTimes(1);
    s().setChartWindowSymbols('spot', [...expected].reverse());
    expect(save).toHaveBeenCalledTimes(1);
  });
});

describe('account-stream ban end', () => {
  it('is never shortened, and null clears it on both sides', async () => {
    s().setAccountWebSocketBanUntil(T0 + 60_000);
    await vi.runAllTimersAsync();
    expect(notifyBanDetected).toHaveBeenCalledWith(T0 + 60_000);
    shell.commands.length = 0;
    notifyBanDetected.mockClear();

    s().setAccountWebSocketBanUntil(T0 + 30_000);
    await vi.runAllTimersAsync();
    expect(s().accountWebSocketBanUntil).toBe(T0 + 60_000);
    expect(shell.commands).toEqual([]);
    expect(notifyBanDetected).not.toHaveBeenCalled();

    s().setAccountWebSocketBanUntil(null);
    await vi.runAllTimersAsync();
    expect(s().accountWebSocketBanUntil).toBeNull();
    expect(shell.commands).toEqual([{ cmd: 'set_backend_ban_until', args: { banUntil: null } }]);
  });

  it('skips the native call when asked', async () => {
    s().setAccountWebSocketBanUntil(T0 + 1, true);
    await vi.runAllTimersAsync();
    expect(shell.commands).toEqual([]);
  });
});

describe('balances and connection', () => {
  it('keeps the cached spot balance when a zero arrives', () => {
    s().setLoggedInUser({ userCode: 'U1' });
    s().setSpotBalance(125.5);
    expect(window.localStorage.getItem('norvane_cached_spot_balance_U1')).toBe('125.5');
    s().setSpotBalance(0);
    expect(s().spotBalance).toBe(125.5);
    window.localStorage.removeItem('norvane_cached_spot_balance_U1');
    s().setSpotBalance(0);
    expect(s().spotBalance).toBe(0);
  });

  it('is ready only with the stream connected, the key obtained and nothing in progress', () => {
    s().setAccountWebSocketConnected(true);
    s().setListenKeyObtained(true);
    expect(s().connectionReady).toBe(true);
    s().setWebSocketConnecting(true);
    expect(s().connectionReady).toBe(false);
  });

  it('loads the grid sessions on a market change only for a logged-in user', async () => {
    const changed = vi.fn();
    window.addEventListener('marketTypeChanged', changed);
    await s().setMarketType('spot');
    expect(loadSessionsFromRemote).not.toHaveBeenCalled();
    s().setLoggedInUser({ userCode: 'U1' });
    await s().setMarketType('futures');
    await s().setMarketType('futures');
    window.removeEventListener('marketTypeChanged', changed);
    expect(loadSessionsFromRemote).toHaveBeenCalledTimes(1);
    expect((changed.mock.calls[1][0] as CustomEvent).detail).toEqual({ previousType: 'spot', newType: 'futures' });
  });

  it('sets the wake lock only when the native command succeeded', async () => {
    shell.onCommand('disable_wake_lock', () => {
      throw new Error('no inhibitor');
    });
    await s().setWakeLock(false);
    expect(s().wakeLockEnabled).toBe(true);
    shell.onCommand('disable_wake_lock', () => null);
    await s().setWakeLock(false);
    expect(s().wakeLockEnabled).toBe(false);
  });
});

describe('roundToOneDecimal', () => {
  it.each([
    [1.25, 1.3],
    [1.15, 1.2],
    [1000.15, 1000.2],
    [0.7, 0.7],
    [1e-7, 0],
    [2, 2],
  ])('%d gives %d', (value, expected) => {
    expect(roundToOneDecimal(value)).toBe(expected);
  });
});
