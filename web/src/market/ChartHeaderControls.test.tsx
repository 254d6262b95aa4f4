import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../shell/store';
import { ChartSkipSwitch, freshnessBadge, skipLock } from './ChartHeaderControls';
import { wireChartForTest } from './testSupport';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const free = {
  ipRestrictionActive: false,
  isAuthenticated: true,
  binanceEnabled: true,
  isAccountWebSocketConnected: true,
  accountWebSocketReconnecting: false,
  isListenKeyCreating: false,
  isWebSocketConnecting: false,
};

describe('the skip switch lock', () => {
  it.each([
    ['free with the account stream up', {}, null],
    ['free while the stream reconnects', { isAccountWebSocketConnected: false, accountWebSocketReconnecting: true }, null],
    ['free while logged out', { isAuthenticated: false, isAccountWebSocketConnected: false }, null],
    ['an IP restriction first', { ipRestrictionActive: true, binanceEnabled: false }, 'Binance IP Restriction - Locked'],
    ['the account stream closed', { isAccountWebSocketConnected: false }, 'AWS Connection Closed - Locked'],
    ['no exchange connection', { binanceEnabled: false }, 'Binance Connection Required - Locked'],
  ])('%s', (_case, change, text) => {
    expect(skipLock({ ...free, ...change })).toBe(text);
  });
});

describe('the freshness badge', () => {
  it.each([
    // [case, map, logged in, text, max, class]
    ['high and the largest', { BTCUSDT: 3.4, ETHUSDT: 1.2 }, true, '3.4', true, 'freshness-high'],
    ['medium, not the largest', { BTCUSDT: 1.8, ETHUSDT: 2.5 }, true, '1.8', false, 'freshness-medium'],
    ['all equal: no largest', { BTCUSDT: 2, ETHUSDT: 2 }, true, '2.0', false, 'freshness-medium'],
    ['logged out', { BTCUSDT: 3.4, ETHUSDT: 1.2 }, false, '1.1', false, 'freshness-low'],
    ['missing from the map', { ETHUSDT: 3 }, true, '1.1', false, 'freshness-low'],
    ['an unreadable map', 'x', true, '1.1', false, 'freshness-low'],
  ])('%s', (_case, map, loggedIn, text, max, cls) => {
    expect(freshnessBadge(map, 'BTCUSDT', loggedIn)).toEqual({ text, max, cls });
  });
});

describe('ChartSkipSwitch', () => {
  let container: HTMLDivElement;
  let root: Root;
  let synced: [string, boolean][];
  let heard: unknown[];
  const box = () => container.querySelector('input') as HTMLInputElement;
  const onSkip = (e: Event) => heard.push((e as CustomEvent).detail);

  beforeEach(async () => {
    synced = [];
    heard = [];
    window.localStorage.clear();
    wireChartForTest({ syncSkippedAsset: async (symbol, skipped) => void synced.push([symbol, skipped]) });
    useAppStore.setState(free);
    window.addEventListener('assetSkipStateChanged', onSkip);
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
    await act(async () => root.render(<ChartSkipSwitch symbol="btcusdt" />));
  });

  afterEach(() => {
    window.removeEventListener('assetSkipStateChanged', onSkip);
    act(() => root.unmount());
    container.remove();
  });

  it('a tick stores the flag, announces it and writes it to the device document; a reset clears all three', async () => {
    await act(async () => box().click());
    expect(window.localStorage.getItem('skip_asset_BTCUSDT')).toBe('true');
    expect(heard).toEqual([{ symbol: 'BTCUSDT', skipped: true }]);
    await vi.waitFor(() => expect(synced).toEqual([['BTCUSDT', true]]));
    await act(async () => window.dispatchEvent(new Event('resetAllAssetSkips')));
    expect(box().checked).toBe(false);
    expect(window.localStorage.getItem('skip_asset_BTCUSDT')).toBe('false');
    await vi.waitFor(() => expect(synced).toEqual([['BTCUSDT', true], ['BTCUSDT', false]]));
  });

  it("follows another part's change of the symbol and is locked, half transparent, while the account stream is closed", async () => {
    await act(async () => window.dispatchEvent(new CustomEvent('assetSkipStateChanged', { detail: { symbol: 'BTCUSDT', skipped: true } })));
    expect(box().checked).toBe(true);
    await act(async () => window.dispatchEvent(new CustomEvent('assetSkipStateChanged', { detail: { symbol: 'ETHUSDT', skipped: false } })));
    expect(box().checked).toBe(true);
    await act(async () => useAppStore.setState({ isAccountWebSocketConnected: false }));
    expect(box().disabled).toBe(true);
    expect(container.querySelector('label')?.className).toBe('chart-skip-switch locked');
    expect(container.querySelector('label')?.title).toBe('AWS Connection Closed - Locked');
    expect(synced).toEqual([]);
  });
});
