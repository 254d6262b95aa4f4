import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../shell/store';
import { makeContext } from './context';
import { useHoldingsStore } from './holdings';
import { SignalToaster } from './SignalToaster';
import { wireSupervisionForTest } from './testSupport';
import { addSignal, assetPopupLayer, assetPopupPosition, nextScanDelay, startSignals, useSignalsStore } from './signals';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

vi.mock('./beepSounds', () => ({ playOpportunitySignalAlert: vi.fn(), armBeepAudioContext: vi.fn() }));
import { playOpportunitySignalAlert } from './beepSounds';

const local = (h: number, m: number, s = 0) => new Date(2026, 0, 5, h, m, s).getTime();

describe('scan schedule', () => {
  it.each([
    { from: local(10, 59, 30), at: local(11, 2) },
    { from: local(10, 1), at: local(11, 2) },
    { from: local(23, 30), at: new Date(2026, 0, 6, 0, 2).getTime() },
  ])('from $from the next scan is at $at', ({ from, at }) => {
    expect(from + nextScanDelay(from)).toBe(at);
  });
});

describe('signal beeps', () => {
  let stop: () => void;
  const ctx = makeContext();
  const deps = { ctx };
  const sig = (symbol: string) => addSignal(deps, { symbol, risk: 'low', direction: 'long', score: 90, price: 1, volume24h: 2e7 }, 0);
  const beeps = () => vi.mocked(playOpportunitySignalAlert).mock.calls.length;
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(local(12, 0));
    vi.mocked(playOpportunitySignalAlert).mockClear();
    useAppStore.setState({ vdsModeEnabled: false });
    useSignalsStore.setState({ signals: [] });
    useAppStore.setState({ showOccasionSignals: true });
    localStorage.clear();
    stop = startSignals(deps);
  });
  afterEach(() => {
    stop();
    useSignalsStore.setState({ signals: [] });
    vi.useRealTimers();
  });

  it('sounds once when signals appear, every 5 minutes while they stand, and at once for a new one', () => {
    sig('BTCUSDT');
    sig('ETHUSDT');
    expect(beeps()).toBe(2);
    sig('BTCUSDT');
    expect(useSignalsStore.getState().signals).toHaveLength(2);
    vi.advanceTimersByTime(290_000);
    expect(beeps()).toBe(2);
    vi.advanceTimersByTime(10_000);
    expect(beeps()).toBe(3);
    vi.advanceTimersByTime(60_000);
    sig('SOLUSDT');
    expect(beeps()).toBe(4);
  });

  it('is silent in VDS mode; the notification log holds one entry per symbol and direction', () => {
    useAppStore.setState({ vdsModeEnabled: true });
    sig('BTCUSDT');
    sig('BTCUSDT');
    expect(beeps()).toBe(0);
    expect(JSON.parse(localStorage.getItem('norvane_opportunity_notifications_log')!)).toHaveLength(1);
  });

  it('queues one phone push per new hit and marks its log entry sent only when it went out', async () => {
    const pushed: string[] = [];
    wireSupervisionForTest({ sendOpportunityPush: (e) => (pushed.push(e.symbol), e.symbol === 'BTCUSDT') });
    sig('BTCUSDT');
    sig('BTCUSDT');
    sig('ETHUSDT');
    await vi.advanceTimersByTimeAsync(0);
    expect(pushed).toEqual(['BTCUSDT', 'ETHUSDT']);
    const log = JSON.parse(localStorage.getItem('norvane_opportunity_notifications_log')!) as { symbol: string; notificationSent: boolean }[];
    expect(log.map((e) => [e.symbol, e.notificationSent])).toEqual([
      ['BTCUSDT', true],
      ['ETHUSDT', false],
    ]);
    wireSupervisionForTest(null);
  });
});

describe('toast placement', () => {
  it.each([
    { w: 1920, h: 1080, x: 570, y: 10 },
    { w: 2560, h: 1440, x: 890, y: 116 },
    { w: 800, h: 600, x: 10, y: 10 },
  ])('popup in $w × $h sits at $x, $y', ({ w, h, x, y }) => {
    expect(assetPopupPosition(w, h)).toEqual({ x, y });
  });

  it('layers by the open modal', () => {
    expect(['confirm', 'chart', 'detail'].map(assetPopupLayer)).toEqual([20200, 20500, 18000]);
  });

  it('the toaster shows one toast per signal, the held symbol in green, and hides while signals are off', () => {
    const host = document.createElement('div');
    const root = createRoot(host);
    useHoldingsStore.setState({ holdings: [{ symbol: 'BTCUSDT', market: 'futures', type: 'long', amount: 1 }], symbols: ['BTCUSDT'], activeOrderSymbols: [] });
    useAppStore.setState({ showOccasionSignals: true });
    useSignalsStore.setState({
      signals: [
        { id: 'a', symbol: 'BTCUSDT', risk: 'low', direction: 'long', score: 88.6, time: '12:00', price: 1, volume24h: 1, timestamp: 1 },
        { id: 'b', symbol: 'XRPUSDT', risk: 'high', direction: 'short', score: 10, time: '12:00', price: 1, volume24h: 1, timestamp: 1 },
      ],
    });
    act(() => root.render(<SignalToaster withTicker />));
    expect(host.querySelector('.bg-signal-toaster')?.className).toBe('bg-signal-toaster with-ticker');
    const toasts = [...host.querySelectorAll('.bg-signal-toast')];
    expect(toasts.map((e) => e.className)).toEqual(['bg-signal-toast toast-long', 'bg-signal-toast toast-short']);
    expect((toasts[0].querySelector('.bg-toast-symbol') as HTMLElement).style.color).toBe('rgb(16, 185, 129)');
    expect(toasts[0].textContent).toContain('89%');
    act(() => useAppStore.setState({ showOccasionSignals: false }));
    expect(host.querySelector('.bg-signal-toast')).toBeNull();
    act(() => root.unmount());
  });
});
