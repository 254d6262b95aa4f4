import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { endGuardTest, startGuardTest } from '../exchange-guards/testSupport';
import { useAppStore } from '../shell/store';
import { FakeShell, installFakeShell } from '../shell/testing/fakeShell';
import { AssetAnalysisPopup, clearPopupCandleCache } from './AssetAnalysisPopup';
import { wireCoinInfoForTest } from './testSupport';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function candles(n: number, close: number) {
  return Array.from({ length: n }, (_, i) => ({
    openTime: i * 300_000,
    closeTime: (i + 1) * 300_000 - 1,
    open: close,
    high: close * 1.01,
    low: close * 0.99,
    close: close + Math.sin(i) * close * 0.005,
    volume: 100 + i,
  }));
}

const never = () => new Promise(() => undefined);

describe('AssetAnalysisPopup on a change of symbol', () => {
  let shell: FakeShell;
  let container: HTMLDivElement;
  let root: Root;

  beforeEach(() => {
    startGuardTest();
    clearPopupCandleCache();
    wireCoinInfoForTest();
    shell = installFakeShell();
    useAppStore.setState({ selectedInterval: '5m', marketType: 'futures', isAuthenticated: true, loggedInUser: { userCode: 'U1' } });
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    useAppStore.setState({ isAuthenticated: false, loggedInUser: null });
    FakeShell.uninstall();
    endGuardTest();
  });

  const show = async (symbol: string): Promise<void> => {
    await act(async () => {
      root.render(<AssetAnalysisPopup symbol={symbol} position={{ x: 0, y: 0 }} onClose={() => undefined} />);
      await vi.advanceTimersByTimeAsync(50);
    });
  };
  const popup = () => container.querySelector<HTMLElement>('.asset-analysis-popup') as HTMLElement;
  const klineIntervals = (symbol: string) => shell.commands.filter((c) => c.cmd === 'get_binance_klines' && c.args.symbol === symbol).map((c) => c.args.interval);

  it("shows none of the previous symbol's ticker or fills while the new one loads", async () => {
    // BTC answers everything; ETH's candles come, its ticker and trades never do.
    shell.onCommand('get_binance_klines', (args) => candles(200, args.symbol === 'BTCUSDT' ? 50_000 : 3_000));
    shell.onCommand('get_binance_ticker', (args) => (args.symbol === 'BTCUSDT' ? { lastPrice: '51234.5', priceChangePercent: '2.5', quoteVolume: '1000000' } : never()));
    shell.onCommand('get_merged_user_trades', (args) =>
      args.symbol === 'BTCUSDT' ? [{ side: 'BUY', price: 49_000, quantity: 1, time: 600_000, order_id: 1 }] : never(),
    );

    await show('BTCUSDT');
    expect(popup().querySelector('.popup-live')?.textContent).toBe('Live: $51234.50');
    // Own fills make the store's interval the default.
    expect(popup().dataset.interval).toBe('5m');

    await show('ETHUSDT');
    expect(popup().dataset.symbol).toBe('ETHUSDT');
    expect(popup().querySelector('.popup-live')?.textContent).not.toContain('51234');
    expect(popup().querySelector('.popup-up, .popup-down')?.textContent).not.toContain('2.50');
    // BTC's fills are not ETH's: the default is "4h" from the first render on.
    expect(popup().dataset.interval).toBe('4h');
    expect(klineIntervals('ETHUSDT')).toEqual(['4h']);
  });
});
