import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../shell/store';
import { useMarketDataStore } from '../streams';
import { AlgoActivationModal } from './AlgoActivationModal';
import { StartupProcessModal } from './StartupProcessModal';
import { advance, endAppTest, logIn, startAppTest, wireStartupForTest } from './testSupport';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
const q = (s: string) => container.querySelector(s);
const completed = () => container.querySelectorAll('.startup-step.completed').length;

describe('start-up process and algorithm dialogs', () => {
  beforeEach(() => {
    const shell = startAppTest();
    shell.onCommand('get_futures_orders', () => []);
    logIn('demo', { binanceEnabled: true });
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
    act(() =>
      root.render(
        <>
          <StartupProcessModal />
          <AlgoActivationModal />
        </>,
      ),
    );
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    wireStartupForTest({ startAutoRefresh: undefined });
    endAppTest();
  });

  it('fast steps: all five turn green, then the dialog closes with the entry and the algorithm dialog opens', async () => {
    window.localStorage.setItem('missing_order_last_updated', String(Date.now() - 5_000)); // older than a second: ignored
    const scans = vi.fn();
    window.addEventListener('norvane:trigger-occasion-scan', scans);
    await act(async () => useAppStore.getState().setStartupProcessActive(true));
    expect(q('.startup-header h2')?.textContent).toBe('System Initialization');
    await act(async () => advance(1_000));
    expect(completed()).toBe(4);
    expect(scans).toHaveBeenCalledTimes(1);
    await act(async () => advance(1_000));
    expect(completed()).toBe(5);
    await act(async () => advance(500));
    expect(useAppStore.getState().isStartupProcessActive).toBe(false);
    expect(useAppStore.getState().events.map((e) => e.message)).toContain('System initialization completed successfully.');
    expect(q('.algo-modal-content')).not.toBeNull();
    expect([...container.querySelectorAll<HTMLInputElement>('.algo-modal-checkbox')].map((c) => c.checked)).toEqual([true, true]);
    window.removeEventListener('norvane:trigger-occasion-scan', scans);
  });

  it('a hanging step: closed at 6 s without the entry, the grid symbols still asked of the stream; skip in the first second scans once', async () => {
    const connect = vi.fn(async (_symbols?: string[]) => undefined);
    useMarketDataStore.setState({ connectWebSocket: connect });
    wireStartupForTest({ startAutoRefresh: () => new Promise(() => undefined), gridSessionSymbols: () => ['SOLUSDT'] });
    await act(async () => useAppStore.getState().setStartupProcessActive(true));
    await act(async () => advance(5_999));
    expect(useAppStore.getState().isStartupProcessActive).toBe(true);
    expect(connect).not.toHaveBeenCalled();
    await act(async () => advance(1));
    expect(useAppStore.getState().isStartupProcessActive).toBe(false);
    expect(connect.mock.calls).toEqual([[['BTCUSDT', 'ETHUSDT', 'USDTTRY', 'SOLUSDT']]]);
    expect(useAppStore.getState().events).toHaveLength(0);
    expect(useAppStore.getState().isAlgoActivationModalOpen).toBe(true);

    await act(async () => useAppStore.setState({ isAlgoActivationModalOpen: false, isStartupProcessActive: true }));
    const scans = vi.fn();
    window.addEventListener('norvane:trigger-occasion-scan', scans);
    await act(async () => (q('.startup-footer .startup-skip-btn') as HTMLButtonElement).click());
    await act(async () => advance(7_000));
    expect(scans).toHaveBeenCalledTimes(1);
    expect(useAppStore.getState().isAlgoActivationModalOpen).toBe(true);
    window.removeEventListener('norvane:trigger-occasion-scan', scans);
  });

  it.each([
    { name: 'YES with only the counter orders', yes: true, uncheck: 'algo-aging-check', algo: true, aging: false, counter: true },
    { name: 'NO with both cleared', yes: false, uncheck: 'both', algo: false, aging: false, counter: false },
  ])('algorithm dialog: $name', async ({ yes, uncheck, algo, aging, counter }) => {
    useAppStore.setState({ autoAlgoMode: !algo, isAgingOrderPriceCheckEnabled: true, autoOrderEnabled: !counter });
    await act(async () => useAppStore.getState().setAlgoActivationModalOpen(true));
    for (const id of uncheck === 'both' ? ['algo-aging-check', 'algo-counter-check'] : [uncheck]) {
      await act(async () => (q(`#${id}`) as HTMLInputElement).click());
    }
    await act(async () => (q(yes ? '.algo-btn-yes' : '.algo-btn-no') as HTMLButtonElement).click());
    const s = useAppStore.getState();
    expect([s.autoAlgoMode, s.isAgingOrderPriceCheckEnabled, s.autoOrderEnabled, s.isAlgoActivationModalOpen]).toEqual([algo, aging, counter, false]);
  });

  it('algorithm dialog without exchange keys draws nothing and clears its flag', async () => {
    useAppStore.setState({ binanceEnabled: false });
    await act(async () => useAppStore.getState().setAlgoActivationModalOpen(true));
    expect(q('.algo-modal-content')).toBeNull();
    expect(useAppStore.getState().isAlgoActivationModalOpen).toBe(false);
  });
});
