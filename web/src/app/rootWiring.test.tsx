// What the root hands its panels and hears for them: the control panel's figures, the signals,
// the asset popup's openers, the internet pop-up's close road and, in VDS mode, the orders
// panel's commands from the phone.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backgroundServiceManager } from '../engine';
import type { GridSession } from '../grid';
import { useGridBotStore } from '../grid';
import { ManualClock } from '../remote/clock';
import { RemoteExecutor, type ExecutorOps, type ExecutorState } from '../remote/remoteCommands';
import { withInternetCheck } from '../shell/internetCheck';
import { useAppStore } from '../shell/store';
import type { FakeShell } from '../shell/testing/fakeShell';
import { useSignalsStore, type Signal } from '../supervision';
import { App, gridSessionCounts } from './App';
import { advance, answerStartCommands, endAppTest, logIn, settle, startAppTest } from './testSupport';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let shell: FakeShell;
let connected = true;

const q = <E extends Element = HTMLElement>(selector: string) => container.querySelector<E>(selector);
const fire = (name: string, detail?: unknown) => act(async () => void window.dispatchEvent(new CustomEvent(name, { detail })));

async function mount(): Promise<void> {
  await act(async () => root.render(<App />));
  await act(async () => settle());
  // The start-up connection test has opened the login dialog; the cases start from there.
  await act(async () => advance(300));
}

const signal = (symbol: string, direction: 'long' | 'short'): Signal => ({
  id: `${symbol}-low-${direction}-1`,
  symbol,
  risk: 'low',
  direction,
  score: 90,
  time: '12:00',
  price: 1,
  volume24h: 1,
  timestamp: 1,
});

const session = (symbol: string, status: GridSession['status'], marketType?: 'futures' | 'spot', marginMode?: 'cross') =>
  ({ status, marketType, params: { symbol, ...(marginMode ? { marginMode } : {}) } }) as unknown as GridSession;

beforeEach(() => {
  shell = startAppTest();
  connected = true;
  answerStartCommands(shell, () => connected);
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  useSignalsStore.setState({ signals: [] });
  useGridBotStore.setState({ sessions: [] });
  endAppTest();
});

describe('control panel figures', () => {
  const sessions = [
    session('BTCUSDT', 'active', 'futures'),
    session('ETHUSDT', 'paused', 'futures'),
    // An older record without a market type: futures, because it carries a margin mode.
    session('SOLUSDT', 'active', undefined, 'cross'),
    session('BTCUSDT', 'active', 'spot'),
    session('XRPUSDT', 'active'),
  ];
  it.each([
    { market: 'futures' as const, chart: [], counts: { history: 3, active: 2 } },
    { market: 'futures' as const, chart: ['btcusdt', 'ETHUSDT'], counts: { history: 2, active: 1 } },
    { market: 'spot' as const, chart: [], counts: { history: 2, active: 2 } },
    { market: 'spot' as const, chart: ['ETHUSDT'], counts: { history: 0, active: 0 } },
  ])('$market sessions with chart symbols $chart: $counts', ({ market, chart, counts }) => {
    expect(gridSessionCounts(sessions, market, chart)).toEqual(counts);
  });

  it('the panel shows the running automatic refresh and the current market grid sessions', async () => {
    await mount();
    await act(async () => logIn('demo', { vdsModeEnabled: false, binanceEnabled: true, autoReconnectEnabled: true, isLoginOpen: false }));
    await fire('norvane:navigate-page', 'control-panel');
    await act(async () => {
      useGridBotStore.setState({ sessions: [session('BTCUSDT', 'active', 'futures'), session('ETHUSDT', 'stopped', 'futures')], sessionsOwnerUserCode: 'demo' });
    });
    const text = q('.page-body')?.textContent ?? '';
    expect(text).toContain('Auto-refresh Running');
    expect(text).toContain('Tot.Grid (2) 1 Active');
    await act(async () => useAppStore.setState({ autoReconnectEnabled: false }));
    expect(q('.page-body')?.textContent).toContain('Auto-refresh Stopped');
  });
});

describe('page switches', () => {
  it('hand every page to the background services, the screenshot switch included', async () => {
    const onPageChange = vi.spyOn(backgroundServiceManager, 'onPageChange').mockResolvedValue(undefined);
    await mount();
    await act(async () => logIn('demo', { vdsModeEnabled: false, isLoginOpen: false }));
    await fire('norvane:navigate-page', 'control-panel');
    await fire('norvane:navigate-page', 'not-a-page');
    await fire('switch-to-dashboard-for-screenshot');
    expect(onPageChange.mock.calls).toEqual([['control-panel'], ['dashboard']]);
  });
});

describe('signals', () => {
  it('reach the toaster and the sidebar from the one signal list; VDS mode draws no toast', async () => {
    await mount();
    await act(async () => {
      logIn('demo', { vdsModeEnabled: false, isLoginOpen: false, showOccasionSignals: true });
      useSignalsStore.setState({ signals: [signal('BTCUSDT', 'long'), signal('XRPUSDT', 'short'), signal('ADAUSDT', 'short')] });
    });
    expect([...container.querySelectorAll('.bg-signal-toast')].map((e) => e.className)).toEqual([
      'bg-signal-toast toast-long',
      'bg-signal-toast toast-short',
      'bg-signal-toast toast-short',
    ]);
    expect(q('.nav-badge-pending')?.textContent).toBe('2');
    // The header's switch hides the toasts; the list stays.
    await act(async () => useAppStore.setState({ showOccasionSignals: false }));
    expect(q('.bg-signal-toast')).toBeNull();
    await act(async () => useAppStore.setState({ showOccasionSignals: true, vdsModeEnabled: true }));
    expect(q('.bg-signal-toaster')).toBeNull();
  });

  it('the asset popup opens for a chart request above the chart layer, and for a confirmation; closing either hides it', async () => {
    await mount();
    await act(async () => logIn('demo', { vdsModeEnabled: false, isLoginOpen: false }));
    await fire('norvane:open-chart-popup', { symbol: 'ethusdt' });
    const popup = q('.asset-analysis-popup');
    expect(popup?.textContent).toContain('ETH');
    expect(popup?.style.zIndex).toBe('20500');
    await fire('norvane:close-occasion-popup');
    expect(q('.asset-analysis-popup')).toBeNull();
    await fire('activeModalChanged', { activeModal: 'confirm' });
    await fire('orderConfirmationOpened', { asset: 'SOLUSDT' });
    expect(q('.asset-analysis-popup')?.style.zIndex).toBe('20200');
    await fire('orderConfirmationClosed');
    expect(q('.asset-analysis-popup')).toBeNull();
    // The close goes through the exchange guards, which may hold it behind the engine's reads for a moment.
    for (let i = 0; i < 50 && !shell.commands.some((c) => c.cmd === 'close_in_app_browser'); i += 1) await act(async () => advance(100));
    expect(shell.commands.map((c) => c.cmd)).toContain('close_in_app_browser');
  });
});

describe('internet pop-up', () => {
  it('an operation waiting for the network is not run and the close road starts when the user closes the program', async () => {
    await mount();
    connected = false;
    let ran = false;
    let result: unknown = 'pending';
    void withInternetCheck(async () => {
      ran = true;
    }, 'Login operation').then((r) => {
      result = r;
    });
    // Three tests a second apart, each through the request gate, then the question.
    await act(async () => advance(10_000));
    expect(q('.internet-popup-card')?.textContent).toContain('Login operation requires an internet connection.');
    const close = [...container.querySelectorAll<HTMLButtonElement>('.internet-popup-buttons button')].find((b) => b.textContent === '🚪 Close Application');
    await act(async () => {
      close?.click();
      await settle();
    });
    expect(ran).toBe(false);
    expect(result).toBeNull();
    expect(useAppStore.getState().events.map((e) => e.message)).toContain('🚪 Exit button clicked - Closing...');
    await act(async () => advance(7_000));
    expect(shell.commands.map((c) => c.cmd)).toEqual(expect.arrayContaining([expect.stringMatching(/^(exit_app|force_exit_process)$/)]));
  });
});

describe('VDS mode', () => {
  const state: ExecutorState = {
    userCode: 'DEMO',
    isBanned: false,
    accountWebSocketBanUntil: null,
    ipRestrictionActive: false,
    isAccountWebSocketConnected: true,
    isListenKeyObtained: true,
    autoAlgoMode: false,
    latestVersion: null,
    language: 'EN',
  };
  const ops = {
    beginUserAction: () => () => undefined,
    emit: (name: string, detail?: unknown) => window.dispatchEvent(new CustomEvent(name, { detail })),
    storageGet: () => null,
  } as unknown as ExecutorOps;

  it('the hidden orders panel carries out the phone delete command before it is acknowledged', async () => {
    await mount();
    await act(async () => logIn('DEMO', { vdsModeEnabled: true, isLoginOpen: false, binanceEnabled: true }));
    const engine = q('#vds-engine-container');
    expect(engine?.style.display).toBe('none');
    const acks: Record<string, Record<string, unknown>> = {};
    const executor = new RemoteExecutor({
      clock: new ManualClock(),
      sync: {
        writeDeviceData: async (path, value) => {
          acks[path] = value as Record<string, unknown>;
        },
        triggerImmediatePush: async () => undefined,
        setPwaActiveStatus: () => undefined,
      },
      state: () => state,
      ops,
    });
    let opened: unknown = null;
    const onOpen = (e: Event): void => {
      opened = (e as CustomEvent).detail;
    };
    window.addEventListener('openDeleteDialog', onOpen);
    await act(async () => executor.handle({ type: 'deleteOrder', cmdId: 'd1', userCode: 'DEMO', direction: 'SELL', asset: 'ETH' }));
    window.removeEventListener('openDeleteDialog', onOpen);
    expect(opened).toEqual({ symbol: 'ETHUSDT', side: 'SELL' });
    expect(acks['commandAcks/d1']).toMatchObject({ ok: true, opened: 'delete_dialog', direction: 'SELL', asset: 'ETH' });
  });
});
