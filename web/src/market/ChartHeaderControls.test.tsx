import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../shell/store';
import { ChartPositionBadges, ChartSkipSwitch, ChartSpotBadges, ChartSymbolName, chartStats, spotBalanceQuantity, spotReadQuantity, moneyText, statsBoxPlace, freshnessBadge, POSITION_BADGE_MS, positionFigures, shareClass, skipLock } from './ChartHeaderControls';
import { tickerRecord, useMarketDataStore } from '../streams/marketData';
import { accountWebSocketEventBroker } from '../streams';
import { FakeShell } from '../shell/testing/fakeShell';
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

describe('the position figures', () => {
  it.each([
    // [case, own share, all shares, class]
    ['the smallest', 5, [5, 20, 75], 'percentage-min'],
    ['the largest', 75, [5, 20, 75], 'percentage-max'],
    ['in the lowest third', 20, [5, 20, 75], 'percentage-low'],
    ['in the middle third', 40, [5, 40, 75], 'percentage-medium'],
    ['in the top third', 60, [5, 60, 75], 'percentage-high'],
    ['all equal', 50, [50, 50], null],
  ])('a share %s', (_case, own, all, cls) => {
    expect(shareClass(own, all)).toBe(cls);
  });

  beforeEach(() => window.localStorage.clear());

  it('reads the stored sides (base key first), else the snapshot; logged out the sides are 0', () => {
    window.localStorage.setItem('BTC_long_qty', '0.3');
    window.localStorage.setItem('BTC_short_qty', '0.1');
    window.localStorage.setItem('BTCUSDT_long_qty', '9');
    window.localStorage.setItem('asset_percentages', JSON.stringify({ BTCUSDT: 62.345, ETHUSDT: 37.655 }));
    expect(positionFigures('BTCUSDT', true, 0.2)).toEqual({ long: 0.3, short: 0.1, grid: 0.2, net: 0.4, share: { text: '62.3%', cls: 'percentage-max' } });
    window.localStorage.setItem('futures_positions_snapshot', JSON.stringify([{ symbol: 'ETHUSDT', long_qty: 0, short_qty: 1.5 }]));
    expect(positionFigures('ETHUSDT', true, 0)).toMatchObject({ long: 0, short: 1.5, net: -1.5 });
    expect(positionFigures('BTCUSDT', false, 0)).toMatchObject({ long: 0, short: 0, net: 0 });
  });
});

describe('ChartPositionBadges', () => {
  let container: HTMLDivElement;
  let root: Root;
  const texts = () => [...container.querySelectorAll('[data-testid=chart-position-badges] > span')].map((b) => `${b.className}|${b.textContent}`);

  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    window.localStorage.clear();
    window.localStorage.setItem('BTC_long_qty', '0.005');
    window.localStorage.setItem('BTC_short_qty', '0.012');
    useAppStore.setState({ isAuthenticated: true, binanceEnabled: true });
    useMarketDataStore.getState().updateFuturesTicker('BTCUSDT', tickerRecord('BTCUSDT', 100));
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
    await act(async () => root.render(<ChartPositionBadges symbol="BTCUSDT" stepDecimals={3} />));
  });

  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    vi.useRealTimers();
  });

  it('shows net, long, short and grid, follows the grid runtime and stores the net and its worth every 2.2 s', async () => {
    expect(texts()).toEqual([
      'net-position-badge short pos-badge pos-tot-q pos-short|Net P: 0.007',
      'position-qty-badge positive pos-badge pos-long|Long: 0.005',
      'position-qty-badge negative pos-badge pos-short|Short: 0.012',
      'position-qty-badge positive pos-badge pos-grid-positive|Grid: 0',
    ]);
    window.localStorage.setItem('BTCUSDT_grid_pos', '0.01');
    await act(async () => window.dispatchEvent(new CustomEvent('gridPosUpdated', { detail: { symbol: 'BTCUSDT', value: 0.01 } })));
    expect(texts()[0]).toBe('net-position-badge long pos-badge pos-tot-q pos-long|Net P: 0.003');
    expect(window.localStorage.getItem('BTCUSDT_net_position')).toBeNull();
    await act(async () => void vi.advanceTimersByTime(POSITION_BADGE_MS));
    expect(window.localStorage.getItem('BTCUSDT_net_position')).toBe('0.003');
    expect(Number(window.localStorage.getItem('BTCUSDT_asset_pos_amount'))).toBeCloseTo(0.3, 10);
  });

  it.each(['futuresPositionsUpdated', 'positions-updated'])('reads the stored sides again on "%s"', async (name) => {
    window.localStorage.setItem('BTC_long_qty', '0.02');
    await act(async () => window.dispatchEvent(new CustomEvent(name, { detail: [] })));
    expect(texts()[1]).toBe('position-qty-badge positive pos-badge pos-long|Long: 0.02');
  });
});

describe('the spot holding', () => {
  it.each([
    // [case, balance update, held quantity of BTC]
    ['free and locked, summed exactly', { asset: 'BTC', walletBalance: '0.3', crossWalletBalance: '0.3', free: '0.2', locked: '0.1' }, 0.3],
    ['the asset named in lower case', { asset: 'btc', walletBalance: '1', crossWalletBalance: '1', free: '1', locked: '0' }, 1],
    ['another asset', { asset: 'ETH', walletBalance: '2', crossWalletBalance: '2', free: '2', locked: '0' }, null],
    ['the futures wallet (no free or locked)', { asset: 'BTC', walletBalance: '5', crossWalletBalance: '5' }, null],
    ['no record', 'x', null],
  ])('a balance update: %s', (_case, payload, qty) => {
    expect(spotBalanceQuantity(payload, 'BTC')).toBe(qty);
  });

  it.each([
    // [case, spot read's answer, held quantity of BTCUSDT]
    ['its entry', [{ symbol: 'ETHUSDT', long_qty: 3 }, { symbol: 'BTCUSDT', long_qty: 0.5 }], 0.5],
    ['not listed: nothing held', [{ symbol: 'ETHUSDT', long_qty: 3 }], 0],
    ['an unreadable answer', { error: 'x' }, null],
  ])('a first read: %s', (_case, answer, qty) => {
    expect(spotReadQuantity(answer, 'BTCUSDT')).toBe(qty);
  });
});

describe('ChartSpotBadges', () => {
  let container: HTMLDivElement;
  let root: Root;
  let shell: FakeShell;
  const texts = () => [...container.querySelectorAll('[data-testid=chart-spot-badges] > span')].map((b) => b.textContent);
  const spotReads = () => shell.commands.filter((c) => c.cmd === 'get_futures_positions' && c.args.marketType === 'spot').length;
  const balance = (asset: string, free: string, locked: string) =>
    act(async () => accountWebSocketEventBroker.emitBalanceUpdate({ asset, walletBalance: free, crossWalletBalance: free, free, locked }));
  const mount = async (state: object) => {
    useAppStore.setState({ isAuthenticated: true, binanceEnabled: true, isStartupProcessActive: false, loggedInUser: { userCode: 'U1', userName: 'u' } as never, ...state });
    await act(async () => root.render(<ChartSpotBadges symbol="BTCUSDT" stepDecimals={3} />));
  };

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    window.localStorage.clear();
    window.localStorage.setItem('BTCUSDT_grid_pos', '0.01');
    useMarketDataStore.getState().updateFuturesTicker('BTCUSDT', tickerRecord('BTCUSDT', 100));
    shell = new FakeShell().install();
    shell.onCommand('get_futures_positions', () => [{ symbol: 'BTCUSDT', long_qty: 0.5 }]);
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });

  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    FakeShell.uninstall();
    vi.useRealTimers();
  });

  it("starts from the spot read, follows the asset's balance updates and stores the total every 2.2 s", async () => {
    await mount({});
    await vi.waitFor(() => expect(texts()).toEqual(['Tot.Q: 0.51', 'Spot: 0.5', 'Grid: 0.01']));
    await balance('ETH', '7', '0');
    expect(texts()[1]).toBe('Spot: 0.5');
    await balance('BTC', '0.2', '0.1');
    expect(texts()).toEqual(['Tot.Q: 0.31', 'Spot: 0.3', 'Grid: 0.01']);
    await act(async () => void vi.advanceTimersByTime(POSITION_BADGE_MS));
    expect(window.localStorage.getItem('BTCUSDT_net_position')).toBe('0.31');
    expect(Number(window.localStorage.getItem('BTCUSDT_asset_pos_amount'))).toBeCloseTo(31, 10);
  });

  it.each([
    ['while starting up', { isStartupProcessActive: true }],
    ['while logged out', { isAuthenticated: false }],
  ])('reads nothing %s', async (_case, state) => {
    await mount(state);
    await act(async () => undefined);
    expect(spotReads()).toBe(0);
    expect(texts()).toEqual(['Tot.Q: 0.01', 'Spot: 0', 'Grid: 0.01']);
  });

  it('a balance update heard while the first read is out is not overwritten by its older answer', async () => {
    let answer: (v: unknown) => void = () => undefined;
    shell.onCommand('get_futures_positions', () => new Promise((resolve) => (answer = resolve)));
    await mount({});
    await vi.waitFor(() => expect(spotReads()).toBe(1));
    await balance('BTC', '0.2', '0');
    await act(async () => answer([{ symbol: 'BTCUSDT', long_qty: 0.5 }]));
    expect(texts()[1]).toBe('Spot: 0.2');
  });
});

describe('the statistics of the name', () => {
  const snapshot = (user: string, market: string, rows: object) =>
    window.localStorage.setItem(`tradeHistory:snapshot:${user}:${market}`, JSON.stringify({ rowMetricsBySymbol: rows }));
  const row = { totalPnl: -12.5, buyQtyTotal: 0.3, avgBuyPrice: 100, sellQtyTotal: 0.2, avgSellPrice: 90 };
  const asStats = { totalPnl: -12.5, buyQty: 0.3, avgBuy: 100, sellQty: 0.2, avgSell: 90 };

  beforeEach(() => window.localStorage.clear());

  it.each([
    // [case, set-up, the statistics read for BTCUSDT of U1 on futures]
    ['the row of the full symbol', () => snapshot('U1', 'futures', { BTCUSDT: row }), asStats],
    ['a row of the base', () => snapshot('U1', 'futures', { btc: row }), asStats],
    [
      'a row without figures counts as none',
      () => {
        snapshot('U1', 'futures', { BTCUSDT: { lastTime: 5, totalPnl: null } });
        window.localStorage.setItem('BTC_short_qty', '1');
        window.localStorage.setItem('BTC_short_entry_price', '110');
      },
      { totalPnl: 10, buyQty: 0, avgBuy: null, sellQty: 1, avgSell: 110 },
    ],
    ["another user's snapshot is not read", () => snapshot('U2', 'futures', { BTCUSDT: row }), null],
    ["the other market's is not read", () => snapshot('U1', 'spot', { BTCUSDT: row }), null],
    [
      'without a row, the open position at the header price',
      () => {
        window.localStorage.setItem('BTC_long_qty', '2');
        window.localStorage.setItem('BTC_long_entry_price', '90');
      },
      { totalPnl: 20, buyQty: 2, avgBuy: 90, sellQty: 0, avgSell: null },
    ],
  ])('%s', (_case, setUp, stats) => {
    setUp();
    expect(chartStats('BTCUSDT', 'U1', 'futures', 100)).toEqual(stats);
  });

  it.each([
    [12.345, '$12.35'],
    [-3, '-$3.00'],
    [null, '--'],
  ])('the amount %s reads %s', (v, text) => {
    expect(moneyText(v)).toBe(text);
  });

  it.each([
    // [case, the name's box, the statistics box]
    ['right of the name, centred on it', { left: 100, right: 140, top: 100, height: 20 }, { left: 148, top: 50 }],
    ['left of it near the right edge', { left: 1100, right: 1140, top: 100, height: 20 }, { left: 892, top: 50 }],
    ['kept 2 px inside the top', { left: 100, right: 140, top: 10, height: 20 }, { left: 148, top: 2 }],
  ])('the box stands %s', (_case, name, place) => {
    expect(statsBoxPlace(name, 1280, 800)).toEqual(place);
  });

  it('the name is coloured by the profit and its box follows the snapshot while the pointer rests on it', async () => {
    useAppStore.setState({ loggedInUser: { userCode: 'U1', userName: 'u' } as never, marketType: 'futures' });
    snapshot('U1', 'futures', { BTCUSDT: row });
    const container = document.createElement('div');
    document.body.appendChild(container);
    const root = createRoot(container);
    await act(async () => root.render(<ChartSymbolName symbol="BTCUSDT" base="BTC" headerPrice={100} stepDecimals={3} />));
    const name = container.querySelector('[data-testid=chart-symbol-name]') as HTMLElement;
    expect(name.className).toBe('symbol-name pnl-negative');
    await act(async () => name.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));
    const rows = () => [...document.querySelectorAll('[data-testid=chart-stats-box] .stats-row')].map((r) => r.textContent);
    expect(rows()).toEqual(['Total PnL -$12.50', 'Total BUY Qty 0.3', 'We.Avg. BUY $100.00', 'Total SELL Qty 0.2', 'We.Avg. SELL $90.00']);
    snapshot('U1', 'futures', { BTCUSDT: { ...row, totalPnl: 4 } });
    await act(async () => window.dispatchEvent(new CustomEvent('tradeHistorySnapshotUpdated', { detail: { marketType: 'futures' } })));
    expect(rows()[0]).toBe('Total PnL $4.00');
    expect(name.className).toBe('symbol-name pnl-positive');
    await act(async () => name.dispatchEvent(new MouseEvent('mouseout', { bubbles: true })));
    expect(document.querySelector('[data-testid=chart-stats-box]')).toBeNull();
    act(() => root.unmount());
    container.remove();
  });
});
