// Supervision of the market stream: which symbols it carries, the forced reconnect (after a
// ban, a login, a stalled data flow), the header's reconnect action and the automatic
// reconnection that retries it while the stream is down.
import { hasShell, invoke, listen } from '../shell/bridge';
import { readLocal } from '../shell/storeSlices/support';
import { useAppStore, type AppState } from '../shell/store';
import { dataFlowMonitor, useMarketDataStore } from '../streams';
import { delay, TimerSet, type TimerHandle } from './clock';
import { callService, errorText, type SupervisionContext } from './context';
import { getMark, isPageHidden, MARKS, markTime, setMark } from './windowMarks';

export const BASE_SYMBOLS = ['BTCUSDT', 'ETHUSDT', 'USDTTRY'] as const;
export const STUCK_CONNECT_MS = 30_000;
export const FORCED_RECONNECT_PAUSE_MS = 1_000;
export const DATA_FLOW_STALE_MS = 60_000;
export const VISIBILITY_CHECK_DELAY_MS = 2_000;
export const MARKET_SWITCH_PAUSE_MS = 2_000;
export const WS_CONNECTED_WAIT_MS = 15_000;
export const STATUS_POLL_MS = 100;
export const STATUS_POLLS = 150;

export interface MarketStreamPort {
  connect: (symbols: string[]) => Promise<void>;
  disconnect: () => Promise<void>;
  loadKlines: (symbol: string, interval: string) => Promise<void>;
  connectAccount: () => Promise<void>;
  disconnectAccount: () => Promise<void>;
  monitor: {
    metrics: () => { lastTickerTime: number; lastKlineTime: number; isDataFlowing: boolean };
    recordReconnect: () => void;
    recordError: (message: string, source: string) => void;
    onReconnectRequired: (fn: () => void) => () => void;
  };
  /** Resolves true on the first native "ws-connected", false after `ms`. */
  waitForConnected: (ms: number) => Promise<boolean>;
}

export function realMarketStream(ctx: SupervisionContext): MarketStreamPort {
  const md = () => useMarketDataStore.getState();
  return {
    connect: (symbols) => md().connectWebSocket(symbols),
    disconnect: () => md().disconnectWebSocket(),
    loadKlines: (symbol, interval) => md().loadKlines(symbol, interval),
    connectAccount: () => md().connectAccountWebSocket(),
    disconnectAccount: () => md().disconnectAccountWebSocket(),
    monitor: {
      metrics: () => dataFlowMonitor.getMetrics(),
      recordReconnect: () => dataFlowMonitor.recordReconnect(),
      recordError: (message, source) => dataFlowMonitor.recordError(message, source),
      onReconnectRequired: (fn) => {
        const id = dataFlowMonitor.subscribe('reconnect-required', () => fn());
        return () => dataFlowMonitor.unsubscribe('reconnect-required', id);
      },
    },
    waitForConnected: (ms) =>
      new Promise<boolean>((resolve) => {
        let done = false;
        let unlisten: (() => void) | null = null;
        const finish = (came: boolean): void => {
          if (done) return;
          done = true;
          unlisten?.();
          resolve(came);
        };
        ctx.clock.setTimeout(() => finish(false), ms);
        listen('ws-connected', () => finish(true)).then(
          (u) => (done ? u() : (unlisten = u)),
          () => finish(false),
        );
      }),
  };
}

/** Upper case, trimmed, "USDT" appended when it does not end so. */
export function usdtSymbol(raw: string): string {
  const s = raw.trim().toUpperCase();
  return s.endsWith('USDT') ? s : `${s}USDT`;
}

function dedupe(lists: readonly (readonly string[])[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const list of lists)
    for (const s of list) {
      if (!seen.has(s)) {
        seen.add(s);
        out.push(s);
      }
    }
  return out;
}

function parsedList(key: string): unknown[] {
  try {
    const v: unknown = JSON.parse(readLocal(key) ?? 'null');
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

/** What may make a symbol interesting enough to be streamed. */
export interface InterestInputs {
  hoveredSymbol?: string | null;
  chartPopupSymbol?: string | null;
  confirmationAsset?: string | null;
  holdings?: readonly { symbol: string; market: string; amount: number }[];
  openOrderSymbols?: readonly string[];
  signalSymbols?: readonly string[];
}

/** The stored symbols of held positions and signals, as stream candidates. */
export function storedCandidates(): string[] {
  const out: string[] = [];
  for (const p of parsedList('futures_positions_snapshot')) {
    const r = p as Record<string, unknown>;
    if (typeof r.symbol === 'string' && (Number(r.long_qty ?? 0) !== 0 || Number(r.short_qty ?? 0) !== 0)) out.push(r.symbol);
  }
  try {
    for (let i = 0; i < window.localStorage.length; i += 1) {
      const key = window.localStorage.key(i);
      if (key?.endsWith('_net_position') && Number(readLocal(key)) !== 0 && Number.isFinite(Number(readLocal(key))))
        out.push(key.slice(0, -'_net_position'.length));
    }
  } catch {
    // Unreadable storage adds no candidate.
  }
  for (const key of ['norvane_occasion_scanned_assets', 'norvane_active_bg_toasts'])
    for (const e of parsedList(key)) {
      const sym = (e as Record<string, unknown>)?.symbol;
      if (typeof sym === 'string') out.push(sym);
    }
  return out;
}

export interface MarketSupervision {
  forceReconnect: () => Promise<void>;
  /** True when a reconnect was attempted and succeeded; false when it was refused up front. */
  handleReconnect: () => Promise<boolean>;
  checkHealth: () => void;
  /** Adds newly interesting symbols to the stream; reconnects when any entered. */
  noteInterest: (inputs: InterestInputs) => void;
  dynamicSymbols: () => string[];
  stop: () => void;
}

export function startMarketSupervision(ctx: SupervisionContext, port: MarketStreamPort = realMarketStream(ctx)): MarketSupervision {
  const { clock, services } = ctx;
  const timers = new TimerSet(clock);
  const app = (): AppState => useAppStore.getState();
  const now = (): number => clock.now();
  const addEvent = (type: string, message: string): void => app().addEvent({ type, message });
  const dynamic = new Set<string>();
  const loggedInWithKeys = (): boolean => {
    const s = app();
    return s.isAuthenticated && s.binanceEnabled && !!s.loggedInUser?.userCode;
  };

  const marketSymbols = (market: string): string[] =>
    dedupe([BASE_SYMBOLS, services.sessionSymbols(), services.checkedSymbols(market), services.allSymbols(market)]);
  const withDynamic = (market: string): string[] => dedupe([marketSymbols(market), [...dynamic]]);

  const forceReconnect = async (): Promise<void> => {
    try {
      const s = app();
      if (!s.isAuthenticated) return;
      const stuck = s.connectionStatus === 'connecting' && now() - markTime(MARKS.connectionStartTime) > STUCK_CONNECT_MS;
      if ((s.isReconnecting || s.connectionStatus === 'connecting') && !stuck) return;
      s.setReconnecting(true);
      s.setConnectionStatus('connecting');
      port.monitor.recordReconnect();
      try {
        await port.disconnect().catch((error) => console.warn('Market stream disconnect failed:', error));
        const unlisten = getMark(MARKS.marketDataUnlisten);
        setMark(MARKS.marketDataUnlisten, null);
        if (typeof unlisten === 'function') (unlisten as () => void)();
        await delay(clock, FORCED_RECONNECT_PAUSE_MS);
        await port.connect(withDynamic(app().marketType));
        addEvent('success', 'WebSocket reconnected');
      } catch (error) {
        addEvent('error', `WebSocket reconnect error: ${errorText(error)}`);
        app().setConnectionStatus('error');
      } finally {
        app().setReconnecting(false);
      }
    } catch (error) {
      console.error('Forced market reconnect failed:', error);
    }
  };

  const handleReconnect = async (): Promise<boolean> => {
    const s = app();
    if (!s.isAuthenticated) {
      addEvent('warning', '⚠️ Please login first');
      services.openLoginDialog();
      return false;
    }
    if (!services.hasGridSessions()) {
      addEvent('error', '❌ No sessions found - load sessions first');
      return false;
    }
    addEvent('info', '🔄 WebSocket reconnection initiating...');
    port.monitor.recordReconnect();
    s.setConnectionStatus('connecting');
    setMark(MARKS.connectionStartTime, now());
    s.setReconnecting(true);
    try {
      if (!hasShell()) {
        addEvent('error', '❌ Shell interface not ready - WebSocket connection failed');
        app().setConnectionStatus('error');
        throw new Error('Shell interface not ready');
      }
      try {
        addEvent('info', '🔌 Force disconnecting existing WebSocket...');
        await port.disconnect();
        addEvent('success', '✅ Disconnect completed');
      } catch (error) {
        addEvent('warning', `⚠️ Disconnect error (continuing): ${errorText(error)}`);
      }
      await delay(clock, 1_500);
      const unlisten = getMark(MARKS.marketDataUnlisten);
      if (typeof unlisten === 'function') {
        addEvent('info', '🧹 Cleaning up existing event listeners...');
        try {
          (unlisten as () => void)();
          addEvent('success', '✅ Event listeners cleaned up');
        } catch (error) {
          addEvent('warning', `⚠️ Event listener cleanup error: ${errorText(error)}`);
        }
        setMark(MARKS.marketDataUnlisten, null);
        await delay(clock, 500);
      }
      const symbols = withDynamic(app().marketType);
      const userCode = app().loggedInUser?.userCode;
      if (app().isAuthenticated && userCode) {
        invoke('update_user_login_status_in_database', {
          userCode,
          isActive: true,
          isUser: true,
          version: null,
          ipAddress: null,
          deviceId: readLocal('norvane_device_id'),
        }).then(
          (answer) => console.log('Login status updated before reconnect:', answer),
          (error) => console.warn('Login status update failed:', error),
        );
      }
      try {
        const connected = port.waitForConnected(WS_CONNECTED_WAIT_MS);
        await port.connect(symbols);
        let came = await connected;
        for (let i = 0; !came && i < STATUS_POLLS; i += 1) {
          if (app().connectionStatus === 'connected') came = true;
          else await delay(clock, STATUS_POLL_MS);
        }
        if (came || app().connectionStatus === 'connected') addEvent('success', '✅ WebSocket connection established successfully');
        else addEvent('warning', '⚠️ WebSocket connection timed out, continuing in background...');
      } catch (error) {
        const message = errorText(error);
        app().setConnectionStatus('error');
        port.monitor.recordError(message, 'handleReconnect');
        addEvent('error', `❌ Reconnect failed: ${message}`);
        throw error;
      }
      return true;
    } finally {
      app().setReconnecting(false);
    }
  };

  const checkHealth = (): void => {
    const s = app();
    if (!s.isAuthenticated || s.isReconnecting || s.connectionStatus === 'connecting') return;
    const m = port.monitor.metrics();
    if (m.lastTickerTime === 0 && m.lastKlineTime === 0) return;
    if (now() - Math.max(m.lastTickerTime, m.lastKlineTime) > DATA_FLOW_STALE_MS || !m.isDataFlowing) void forceReconnect();
  };

  const noteInterest = (inputs: InterestInputs): void => {
    const market = app().marketType;
    const checked = services.checkedSymbols(market).map((s) => s.toUpperCase());
    const checkedBases = new Set(checked.map((s) => s.replace(/USDT$/, '')));
    const candidates = [
      ...(inputs.holdings ?? []).filter((h) => h.market === market && h.amount > 0).map((h) => h.symbol),
      ...storedCandidates(),
      ...(inputs.openOrderSymbols ?? []),
      ...(inputs.signalSymbols ?? []),
    ]
      .filter((s) => typeof s === 'string' && s.trim() !== '')
      .map(usdtSymbol)
      .filter((s) => !checkedBases.has(s.replace(/USDT$/, '')));
    const direct = [inputs.hoveredSymbol, inputs.chartPopupSymbol, inputs.confirmationAsset]
      .filter((s): s is string => typeof s === 'string' && s !== '')
      .map((s) => s.toUpperCase());
    const known = new Set<string>([...BASE_SYMBOLS, ...services.sessionSymbols(), ...checked]);
    let added = false;
    for (const s of [...direct, ...candidates]) {
      if (known.has(s) || dynamic.has(s)) continue;
      dynamic.add(s);
      added = true;
    }
    if (added) void forceReconnect();
  };

  // ---- automatic reconnection ----
  let autoTimer: TimerHandle | null = null;
  const autoTick = (): void => {
    const s = app();
    const max = s.autoReconnectAttempts;
    const interval = s.autoReconnectInterval * 1000;
    // A maximum of 0 is offered as "Unlimited".
    const attemptsLeft = max === 0 || s.currentReconnectAttempts < max;
    if (!(s.connectionStatus === 'disconnected' || s.connectionStatus === 'error')) return;
    if (s.isReconnecting || !attemptsLeft) return;
    if (s.lastReconnectTime !== null && now() - s.lastReconnectTime < interval) return;
    const n = s.currentReconnectAttempts + 1;
    s.setReconnecting(true);
    s.setLastReconnectTime(now());
    s.incrementReconnectAttempts();
    addEvent('info', `Auto reconnection attempt ${n}/${max === 0 ? '∞' : max}`);
    handleReconnect().then(
      (ran) => {
        // A reconnect refused up front (no login, no sessions) is no success.
        if (!ran) return app().setReconnecting(false);
        app().resetReconnectAttempts();
        app().setReconnecting(false);
        addEvent('success', 'Auto reconnection successful!');
      },
      (error) => {
        app().setReconnecting(false);
        addEvent('error', `Auto reconnection failed: ${errorText(error)}`);
      },
    );
  };
  const armAuto = (): void => {
    if (autoTimer !== null) timers.cancel(autoTimer);
    autoTimer = null;
    const s = app();
    if (s.autoReconnectEnabled && s.autoReconnectInterval > 0) autoTimer = timers.interval(autoTick, s.autoReconnectInterval * 1000);
  };

  // ---- store watches ----
  const connectForLogin = (): void => {
    if (!loggedInWithKeys()) return;
    port.connect(marketSymbols(app().marketType)).catch((error) => console.warn('Market stream connect failed:', error));
  };
  const loginKey = (s: AppState) =>
    [s.isAuthenticated, s.binanceEnabled, s.loggedInUser?.userCode ?? null, s.selectedInterval, s.marketType].join('|');
  const autoKey = (s: AppState) => [s.autoReconnectEnabled, s.autoReconnectInterval].join('|');
  let lastLogin = loginKey(app());
  let lastAuto = autoKey(app());
  let lastStatus = app().connectionStatus;
  const unsubscribeStore = useAppStore.subscribe((s) => {
    if (s.connectionStatus !== lastStatus) {
      lastStatus = s.connectionStatus;
      if (s.connectionStatus === 'connected') {
        if (s.currentReconnectAttempts !== 0 || s.lastReconnectTime !== null) s.resetReconnectAttempts();
        if (s.isReconnecting) s.setReconnecting(false);
      }
    }
    const lk = loginKey(s);
    if (lk !== lastLogin) {
      lastLogin = lk;
      connectForLogin();
    }
    const ak = autoKey(s);
    if (ak !== lastAuto) {
      lastAuto = ak;
      armAuto();
    }
  });
  connectForLogin();
  armAuto();

  // ---- triggers ----
  const unsubscribeMonitor = port.monitor.onReconnectRequired(() => void forceReconnect());
  const onAssetsChanged = (event: Event): void => {
    const detail = (event as CustomEvent).detail as { symbol?: unknown; checked?: unknown } | undefined;
    if (typeof detail?.symbol === 'string' && detail.checked === true) {
      port.loadKlines(usdtSymbol(detail.symbol), app().selectedInterval).catch(() => undefined);
      void callService('Order timer start failed:', () => services.startOrderUpdateTimer(true));
    }
    void forceReconnect();
  };
  let visibilityCheck: TimerHandle | null = null;
  const onVisibility = (): void => {
    if (isPageHidden()) {
      setMark(MARKS.tabHiddenAt, now());
      return;
    }
    if (markTime(MARKS.tabHiddenAt) > 0) {
      void callService('Timer re-alignment failed:', () => services.updateTimerIntervals());
      setMark(MARKS.tabHiddenAt, null);
    }
    if (visibilityCheck !== null) timers.cancel(visibilityCheck);
    visibilityCheck = timers.timeout(() => {
      visibilityCheck = null;
      checkHealth();
    }, VISIBILITY_CHECK_DELAY_MS);
  };
  const onOnline = (): void => {
    addEvent('info', '📶 Network connection restored, checking WebSocket...');
    checkHealth();
  };
  const onMarketTypeChanged = (event: Event): void => {
    const newType = ((event as CustomEvent).detail as { newType?: unknown } | undefined)?.newType;
    void (async () => {
      try {
        await port.disconnect().catch((error) => console.warn('Market stream disconnect failed:', error));
        try {
          await port.disconnectAccount();
        } catch (error) {
          console.warn('Account stream disconnect failed:', error);
        }
        app().setAccountWebSocketConnected(false);
        await delay(clock, MARKET_SWITCH_PAUSE_MS);
        await port.connect(withDynamic(typeof newType === 'string' ? newType : app().marketType));
        if (loggedInWithKeys()) {
          try {
            await port.connectAccount();
            await delay(clock, 500);
          } catch (error) {
            console.warn('Account stream connect after the market switch failed:', error);
          }
        }
      } catch (error) {
        console.error('Market switch reconnect failed:', error);
      }
    })();
  };
  window.addEventListener('activeAssetsChanged', onAssetsChanged);
  window.addEventListener('online', onOnline);
  window.addEventListener('marketTypeChanged', onMarketTypeChanged);
  document.addEventListener('visibilitychange', onVisibility);

  return {
    forceReconnect,
    handleReconnect,
    checkHealth,
    noteInterest,
    dynamicSymbols: () => [...dynamic],
    stop: () => {
      unsubscribeStore();
      unsubscribeMonitor();
      timers.clear();
      window.removeEventListener('activeAssetsChanged', onAssetsChanged);
      window.removeEventListener('online', onOnline);
      window.removeEventListener('marketTypeChanged', onMarketTypeChanged);
      document.removeEventListener('visibilitychange', onVisibility);
    },
  };
}
