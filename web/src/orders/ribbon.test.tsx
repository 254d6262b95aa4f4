import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, endAppTest, logIn, settle, startAppTest } from '../app/testSupport';
import { useActiveAssetsStore } from '../engine';
import type { FakeShell } from '../shell/testing/fakeShell';
import { useMarketDataStore, type FuturesTickerRecord } from '../streams';
import * as supervision from '../supervision';
import { PortfolioTickerRibbon } from './PortfolioTickerRibbon';
import { buildRow, itemText, publishedPnls, ribbonCandidates, sortRows, type RibbonHolding, type RibbonOrder, type RowInput } from './ribbon';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

vi.mock('../supervision', async (original) => ({
  ...(await original<typeof import('../supervision')>()),
  playTakeProfitAlert: vi.fn(),
}));

const held = (symbol: string, type: string, amount: number, entryPrice: number, market = 'futures'): RibbonHolding => ({ symbol, market, type, amount, entryPrice });
const order = (symbol: string, side: string, price: number, origQty = 1): RibbonOrder => ({ symbol, side, price: String(price), origQty: String(origQty), positionSide: 'LONG' });

describe('which assets the ribbon shows', () => {
  const base = {
    market: 'futures' as const,
    holdings: [held('XRPUSDT', 'long', 10, 1), held('ADAUSDT', 'long', 0, 1), held('DOTUSDT', 'long', 5, 4, 'spot')],
    orders: [order('LINKUSDT', 'BUY', 10), { symbol: 'UNIUSDT', side: 'BUY', price: '5' }],
    nonchecked: ['AVAXUSDT', 'XRPUSDT'],
    tracked: ['LINKUSDT'],
    signals: [{ symbol: 'AVAX', direction: 'long' }],
  };
  it.each([
    ['signals in the toaster strip drop their bases', true, ['XRPUSDT']],
    ['signals shown on the ribbon keep them', false, ['XRPUSDT', 'AVAXUSDT']],
  ])('%s; tracked, empty, other-market and spot orders never show', (_, showOccasionSignals, expected) => {
    expect(ribbonCandidates({ ...base, showOccasionSignals })).toEqual(expected);
  });
});

describe('a ribbon row', () => {
  const input = (holdings: RibbonHolding[], orders: RibbonOrder[] = [], live: number | null = 100): RowInput => ({
    market: 'futures',
    holdings,
    orders,
    signals: [],
    showOccasionSignals: false,
    livePrice: () => live,
    precision: () => undefined,
  });
  it.each([
    ['long only', [held('ABCUSDT', 'long', 2, 90)], 20, 'long', 2],
    ['short only', [held('ABCUSDT', 'short', 3, 110)], 30, 'short', 3],
    ['both legs, the larger wins', [held('ABCUSDT', 'long', 2, 90), held('ABCUSDT', 'short', 1, 150)], 50, 'short', 1],
    ['a tie goes to the long leg', [held('ABCUSDT', 'long', 1, 90), held('ABCUSDT', 'short', 1, 110)], 10, 'long', 1],
    ['an entry of 0 counts as the live price', [held('ABCUSDT', 'long', 2, 0)], 0, 'long', 2],
  ])('%s', (_, holdings, pnl, side, qty) => {
    const row = buildRow('ABCUSDT', input(holdings));
    expect([row.totalPnL, row.activeSide, row.activeQty, row.hasPnL]).toEqual([pnl, side, qty, true]);
  });

  it('marks the side whose nearest order lies within 0.5 % of the price', () => {
    const row = buildRow('ABCUSDT', input([], [order('ABCUSDT', 'BUY', 90), order('ABCUSDT', 'BUY', 99.5), order('ABCUSDT', 'SELL', 100.6)]));
    expect([row.closestBuy?.price, row.isBuyNear, row.closestSell?.price, row.isSellNear, row.isAnyOrderNear]).toEqual(['99.5', true, '100.6', false, true]);
  });

  it('without a price shows $0.00 and has no active side', () => {
    const row = buildRow('ABCUSDT', input([held('ABCUSDT', 'long', 2, 90)], [], null));
    expect([row.activeSide, itemText(row, true), itemText(row, false)]).toEqual([null, '$0.00', '$0.00']);
  });

  it('sorts held rows by profit before idle rows by name, and publishes each row under its base', () => {
    const rows = ['ZZZUSDT', 'BBBUSDT', 'AAAUSDT', 'CCCUSDT'].map((s, i) =>
      buildRow(s, input(i === 1 ? [held('BBBUSDT', 'long', 1, 95)] : i === 2 ? [held('AAAUSDT', 'long', 1, 99)] : [])),
    );
    expect(sortRows(rows, (r) => (r.base === 'ZZZ' ? 3 : 0)).map((r) => r.base)).toEqual(['BBB', 'AAA', 'ZZZ', 'CCC']);
    const pnls = publishedPnls([{ statsBySymbol: { 'x:BBBUSDT': { avgBuyPrice: '10', avgSellPrice: '12', buyQty: '3', sellQty: '2' } } }], rows);
    expect(pnls.CLOSE_WATCH_BBB).toEqual({ pnl: 4, hasPnL: true });
    expect(pnls.BBBUSDT).toEqual({ pnl: 5, hasPnL: true });
  });
});

describe('the ribbon on the dashboard', () => {
  let shell: FakeShell;
  let container: HTMLDivElement;
  let root: Root;
  const alarm = vi.mocked(supervision.playTakeProfitAlert);

  function price(symbol: string, p: number): void {
    useMarketDataStore.setState((s) => ({ futuresTickers: { ...s.futuresTickers, [symbol]: { symbol, price: p } as FuturesTickerRecord } }));
  }
  async function show(autoCloseEnabled: boolean, holdings = [held('XRPUSDT', 'long', 2, 100)]): Promise<void> {
    await act(async () => root.render(<PortfolioTickerRibbon portfolioHoldings={holdings} activeOrders={[]} autoCloseEnabled={autoCloseEnabled} setAutoCloseEnabled={() => undefined} />));
  }

  beforeEach(() => {
    shell = startAppTest();
    logIn('demo', { marketType: 'futures' });
    alarm.mockClear();
    window.__lastFillTimeBySymbol = undefined;
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    useMarketDataStore.setState({ futuresTickers: {} });
    useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', []);
    endAppTest();
  });

  it('at 114.9 stays quiet; at 115 sounds every 1.2 s with closing off until the profit drops', async () => {
    price('XRPUSDT', 114.9);
    await show(false);
    await act(() => advance(3_000));
    expect(alarm).not.toHaveBeenCalled();
    await act(async () => price('XRPUSDT', 115));
    expect(alarm).toHaveBeenCalledTimes(1);
    await act(() => advance(2_400));
    expect(alarm).toHaveBeenCalledTimes(3);
    await act(async () => price('XRPUSDT', 110));
    await act(() => advance(5_000));
    expect(alarm).toHaveBeenCalledTimes(3);
    expect(container.querySelector('.bottom-ticker-ribbon')?.textContent).toContain('XRP:');
  });

  it('never closes a tracked asset, nor one filled 10 s ago, and hides the tracked one', async () => {
    price('XRPUSDT', 130);
    useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['XRPUSDT']);
    await show(true);
    expect(container.querySelector('.bottom-ticker-ribbon')).toBeNull();
    window.__lastFillTimeBySymbol = { XRP: Date.now() - 10_000 };
    await act(async () => useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', []));
    const closes: string[] = [];
    shell.onCommand('panic_close_all_positions', () => void closes.push('close'));
    await show(true);
    await act(() => advance(4_000));
    expect(alarm).not.toHaveBeenCalled();
    expect(closes).toEqual([]);
  });

  it('closes with the switch on only after the fresh checks, once per asset, and refuses a fresh 14.9 %', async () => {
    const closes: string[] = [];
    const debug: string[] = [];
    window.addEventListener('addEvent', (e) => void debug.push(String((e as CustomEvent<{ message: string }>).detail.message)));
    let fresh = '114.9';
    shell.onCommand('get_futures_ticker', () => ({ price: fresh }));
    shell.onCommand('get_futures_positions', () => [{ symbol: 'XRPUSDT', long_qty: 2, long_entry_price: 100 }]);
    shell.onCommand('panic_close_all_orders', () => void closes.push('orders'));
    shell.onCommand('panic_close_all_positions', (a) => void closes.push(`positions ${String(a.side)}`));
    price('XRPUSDT', 116);
    await show(true);
    await act(() => advance(1_000));
    expect(closes).toEqual([]);
    expect(debug.join('\n')).toContain('Yanıltıcı kapatma engellendi.');
    fresh = '116';
    await act(() => advance(2_000));
    expect(closes).toEqual([]);
    await act(() => advance(4_000));
    await settle();
    expect(closes).toEqual(['orders', 'positions LONG']);
    expect(alarm).toHaveBeenCalled();
  });
});

