// Two actions of the header: the manual refresh, which reloads the private exchange data
// over REST even while the account stream would make polling unnecessary and tells every
// panel to redraw, and the connection check, a diagnostic report of streams, listen key,
// ban state, the exchange's reachability and the account-event broker.
import { ApiTrafficCoordinator, checkBanBeforeApiCall, guardedInvoke, loadStreamChecker } from '../exchange-guards';
import { hasShell } from '../shell/bridge';
import { useAppStore } from '../shell/store';
import { accountWebSocketEventBroker, useMarketDataStore } from '../streams';
import { realClock, type Clock } from '../supervision/clock';

declare global {
  interface Window {
    __loadFuturesOrders?: (force?: boolean) => Promise<unknown>;
    __updateFuturesPositions?: () => unknown;
    __updateFuturesBalance?: () => unknown;
    __refreshFilledOrders?: (symbols?: string[] | null, force?: boolean) => unknown;
    __forceRestCalls?: boolean;
    __tabHiddenAt?: number | null;
  }
}

export const GREEN_LIGHT_WAIT_MS = 15_000;
export const GREEN_LIGHT_COOLDOWN_MS = 2_000;
export const KLINE_WAIT_MS = 3_000;
export const MAX_CHART_SYMBOLS = 6;
const TASK = 'Desktop-Manual-Refresh';

/** The private exchange reads of the manual refresh, each through the exchange guards. */
export interface PrivateReads {
  /** Reloads the open orders; a forced load also runs while the health check holds loads back. */
  loadOpenOrders: (force: boolean) => Promise<unknown>;
  /** Reads every position. */
  updatePositions: () => Promise<unknown>;
  /** Reads the futures and spot balances. */
  updateBalance: () => Promise<unknown>;
}

export interface RefreshDeps {
  clock?: Clock;
  /** `params.symbol` of each loaded grid session, in order. */
  sessionSymbols?: () => string[];
  /** Without them, the orders panel's window hooks are called when it has set them. */
  reads?: PrivateReads;
  setRefreshing?: (flag: boolean) => void;
  bumpRefreshKey?: () => void;
}

function privateReads(reads: PrivateReads | undefined): {
  loadOpenOrders: ((force: boolean) => unknown) | undefined;
  updatePositions: (() => unknown) | undefined;
  updateBalance: (() => unknown) | undefined;
} {
  if (reads) return reads;
  return {
    loadOpenOrders: window.__loadFuturesOrders,
    updatePositions: window.__updateFuturesPositions,
    updateBalance: window.__updateFuturesBalance,
  };
}

let running = false;

function call(label: string, fn: ((...args: never[]) => unknown) | undefined, ...args: unknown[]): Promise<unknown> {
  if (typeof fn !== 'function') return Promise.resolve();
  try {
    return Promise.resolve((fn as (...a: unknown[]) => unknown)(...args)).catch((error) => console.warn(label, error));
  } catch (error) {
    console.warn(label, error);
    return Promise.resolve();
  }
}

/** The first `MAX_CHART_SYMBOLS` distinct symbols. */
export function chartSymbols(symbols: readonly string[]): string[] {
  const out: string[] = [];
  for (const s of symbols) {
    if (typeof s !== 'string' || s === '' || out.includes(s)) continue;
    out.push(s);
    if (out.length === MAX_CHART_SYMBOLS) break;
  }
  return out;
}

export async function runManualRefresh(deps: RefreshDeps = {}): Promise<void> {
  if (running) return;
  running = true;
  const clock = deps.clock ?? realClock;
  deps.setRefreshing?.(true);
  deps.bumpRefreshKey?.();
  const coordinator = ApiTrafficCoordinator.getInstance();
  let granted = false;
  try {
    await coordinator.requestGreenLight(TASK, GREEN_LIGHT_WAIT_MS);
    granted = true;
    window.__forceRestCalls = true;
    const s = useAppStore.getState();
    try {
      if (s.isAuthenticated && s.binanceEnabled) {
        const reads = privateReads(deps.reads);
        await Promise.all([
          call('Open orders refresh failed:', reads.loadOpenOrders, true),
          call('Positions refresh failed:', reads.updatePositions),
          call('Balance refresh failed:', reads.updateBalance),
        ]);
        await call('Filled orders refresh failed:', window.__refreshFilledOrders, null, true);
      }
    } finally {
      delete window.__forceRestCalls;
      coordinator.releaseGreenLight(TASK, GREEN_LIGHT_COOLDOWN_MS);
      granted = false;
    }
    const interval = useAppStore.getState().selectedInterval;
    const loads = chartSymbols(deps.sessionSymbols?.() ?? []).map((symbol) =>
      Promise.resolve()
        .then(() => useMarketDataStore.getState().loadKlines(symbol, interval))
        .catch((error) => console.warn(`Kline load failed for ${symbol}:`, error)),
    );
    let timer: unknown = null;
    await Promise.race([
      Promise.allSettled(loads),
      new Promise<void>((resolve) => {
        timer = clock.setTimeout(resolve, KLINE_WAIT_MS);
      }),
    ]);
    if (timer !== null) clock.clearTimeout(timer);
    window.dispatchEvent(new CustomEvent('futuresOrdersUpdated', { detail: { symbol: null } }));
    window.dispatchEvent(new CustomEvent('refreshTradingChartData'));
    window.dispatchEvent(new CustomEvent('futures_orders_snapshot_custom'));
  } catch (error) {
    console.error('Chart refresh hatası:', error);
    if (granted) coordinator.releaseGreenLight(TASK, GREEN_LIGHT_COOLDOWN_MS);
  } finally {
    const area = document.querySelector<HTMLElement>('.multi-chart-container');
    if (area) {
      area.style.setProperty('--container-width', `${area.clientWidth}px`);
      area.style.setProperty('--container-height', `${area.clientHeight}px`);
    }
    window.dispatchEvent(new Event('resize'));
    deps.setRefreshing?.(false);
    running = false;
  }
}

/** Forgets a refresh left running by a test. */
export function resetManualRefresh(): void {
  running = false;
}

// ---- connection check ----

export interface HealthResult {
  dnsOk?: boolean;
  tcpOk?: boolean;
  tlsOk?: boolean;
  httpOk?: boolean;
  failedStage?: string;
  error?: string;
}

const RULE = '━'.repeat(29);
const yes = (flag: boolean, on: string, off: string): string => (flag ? on : off);

type Listener = (text: string | null) => void;
const listeners = new Set<Listener>();
// The last message, remembered also while the panel is not armed; the panel shows it only once
// the header's connection check has armed it, and hiding the panel disarms it again.
let report: string | null = null;
let armed = false;
let diagnosis: string | null = null;

/** The debug panel's text: null while closed. */
export function debugReport(): string | null {
  return armed ? report : null;
}

export function onDebugReport(fn: Listener): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

function publish(): void {
  const text = debugReport();
  for (const fn of listeners) fn(text);
}

/** Shows the message (after the diagnosis prefix, when one is set) once the panel is armed; `null` hides the panel. */
export function showDebugReport(text: string | null): void {
  if (text === null) {
    hideDebugReport();
    return;
  }
  report = diagnosis ? `${diagnosis}\n\n${text}` : text;
  publish();
}

/** The connection-debug action's arming: the messages that follow are shown. */
export function armDebugReport(): void {
  armed = true;
}

/** The close button and the pointer leaving the panel: hidden and disarmed. */
export function hideDebugReport(): void {
  armed = false;
  publish();
}

export interface DiagnosisDetail {
  op?: unknown;
  path?: unknown;
  hint?: unknown;
  message?: unknown;
  cause?: unknown;
}

const DIAGNOSIS_REPEAT_MS = 3_000;
const CLEARING_STATES = new Set(['device_online', 'db_connected', 'appcheck_ready']);
const part = (value: unknown, fallback: string): string => (typeof value === 'string' && value !== '' ? value : fallback);

/** The text of a device-sync diagnosis, as the debug panel leads with it. */
export function diagnosisText(d: DiagnosisDetail): string {
  const lines = [`Firebase: ${part(d.hint, 'Error')} (${part(d.cause, 'unknown')})`, '', `op: ${part(d.op, 'firebase')}`];
  if (typeof d.path === 'string' && d.path !== '') lines.push(`path: ${d.path}`);
  lines.push(`error: ${part(d.message, 'unknown')}`);
  return lines.join('\n');
}

/**
 * Listens for the device sync's diagnoses ("norvane:firebase-diagnosis") and sets the debug
 * panel's prefix; a status of a working connection clears it. The same diagnosis again within
 * 3 s is ignored. Answers the function that stops listening.
 */
export function startDiagnosisListeners(now: () => number = () => Date.now()): () => void {
  let last: { text: string; at: number } | null = null;
  const onDiagnosis = (e: Event): void => {
    const detail = ((e as CustomEvent<DiagnosisDetail | null>).detail ?? {}) as DiagnosisDetail;
    const text = diagnosisText(detail);
    const at = now();
    if (last && last.text === text && at - last.at < DIAGNOSIS_REPEAT_MS) return;
    last = { text, at };
    diagnosis = `${RULE}\n🔥 FIREBASE DIAG:\n${text}`;
  };
  const onStatus = (e: Event): void => {
    const state = ((e as CustomEvent<{ state?: unknown } | null>).detail ?? {}).state;
    if (typeof state === 'string' && CLEARING_STATES.has(state)) diagnosis = null;
  };
  window.addEventListener('norvane:firebase-diagnosis', onDiagnosis);
  window.addEventListener('norvane:firebase-status', onStatus);
  return () => {
    window.removeEventListener('norvane:firebase-diagnosis', onDiagnosis);
    window.removeEventListener('norvane:firebase-status', onStatus);
    diagnosis = null;
  };
}

function ageText(last: number | null | undefined, now: number): string {
  if (!last) return 'Never';
  const s = Math.round((now - last) / 1000);
  if (s < 60) return `${s}s ago`;
  if (s < 3600) return `${Math.round(s / 60)}min ago`;
  return `${Math.round(s / 3600)}h ago`;
}

function banSection(banUntil: number | null, now: number): string {
  if (banUntil !== null && banUntil > now) {
    const left = banUntil - now;
    const end = new Date(banUntil).toLocaleString('tr-TR', {
      day: '2-digit',
      month: '2-digit',
      year: 'numeric',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
    });
    return [
      '🚫 BAN STATUS: ✅ ACTIVE',
      `🚫 Ban End: ${end}`,
      `🚫 Time Left: ${Math.ceil(left / 60_000)}m ${Math.ceil((left % 60_000) / 1000)}s`,
    ].join('\n');
  }
  if (banUntil !== null) return '🚫 BAN STATUS: ⚠️ EXPIRED (State needs cleanup)';
  return '🚫 BAN STATUS: ✅ NONE';
}

export type TestOutcome = { kind: 'pending' } | { kind: 'skipped' } | { kind: 'ban-skip' } | { kind: 'done'; health: HealthResult; accountWorking: boolean } | { kind: 'failed'; error: string };

/** The report for what is known: the first (pending/skipped), full (done/ban-skip) or failure one. */
export function buildReport(outcome: TestOutcome, now: number, sessionSymbols: readonly string[]): string {
  const s = useAppStore.getState();
  const bridge = hasShell();
  const hidden = typeof document !== 'undefined' && document.hidden;
  const hiddenAt = window.__tabHiddenAt;
  const visibility = hidden
    ? `📴 HIDDEN (${typeof hiddenAt === 'number' ? `${Math.floor((now - hiddenAt) / 1000)}s` : 'şu anda'} gizli)`
    : '📱 VISIBLE';
  const full = outcome.kind === 'done' || outcome.kind === 'ban-skip' || outcome.kind === 'failed';
  const lines: string[] = [
    `🖥️ Shell Bridge: ${yes(bridge, '✅ Present', '❌ Missing')}`,
    `⚙️ Command Function: ${yes(bridge, '✅ Ready', '❌ Missing')}`,
    `🔐 Auth: ${yes(s.isAuthenticated, '✅ Logged In', '❌ Logged Out')}`,
    `🔑 Binance: ${yes(s.binanceEnabled, '✅ Active', '❌ Inactive')}`,
    `👁️ Visibility: ${visibility}\n${banSection(s.accountWebSocketBanUntil, now)}`,
    `🔌 Ticker WebSocket: ${yes(s.connectionStatus === 'connected', '✅ Connected', '❌ Disconnected')}`,
    `🔌 Account WebSocket: ${yes(s.isAccountWebSocketConnected, '✅ Connected', '❌ Disconnected')}`,
    `🔐 Listen Key: ${yes(s.isListenKeyObtained, '✅ Obtained', '❌ Missing')}`,
  ];
  if (full) {
    lines.push(
      `🔗 Connection Ready: ${yes(s.connectionReady, '✅ Ready', '❌ Not Ready')}`,
      `🔄 Listen Key Creating: ${yes(s.isListenKeyCreating, '⏳ In Progress...', '✅ Completed')}`,
      `🔄 WebSocket Connecting: ${yes(s.isWebSocketConnecting, '⏳ In Progress...', '✅ Completed')}`,
    );
    const stage = (label: string, flag: boolean | undefined): string => {
      if (outcome.kind === 'failed') return `${label}❌ Test Failed`;
      if (outcome.kind === 'ban-skip') return `${label}⏭️ Skipped (ban/cooldown)`;
      return `${label}${flag ? '✅ Success' : '❌ Failed'}`;
    };
    const health = outcome.kind === 'done' ? outcome.health : {};
    lines.push(
      stage('🔍 DNS Resolution: ', health.dnsOk),
      stage('🔌 TCP Connection: ', health.tcpOk),
      stage('🔐 TLS Handshake: ', health.tlsOk),
      stage('🌐 HTTP GET Test: ', health.httpOk),
    );
    if (outcome.kind === 'failed') {
      lines.push('🌐 Binance API (General): ❌ Test Failed', '🔌 Account WS Test: ❌ Test Failed');
    } else {
      const working = outcome.kind === 'done' ? outcome.accountWorking : s.isAccountWebSocketConnected && s.isListenKeyObtained;
      lines.push(
        outcome.kind === 'ban-skip'
          ? '🌐 Binance API (General): ⏭️ Skipped (ban/cooldown)'
          : `🌐 Binance API (General): ${yes(health.httpOk === true, '✅ Connected', '❌ Failed')}`,
        `🔌 Account WS Test: ${yes(working, '✅ Working', '❌ Not Working')}`,
      );
    }
  }
  const distinct = [...new Set(sessionSymbols)];
  if (outcome.kind === 'done' || outcome.kind === 'ban-skip') {
    const m = accountWebSocketEventBroker.getMetrics();
    lines.push(
      RULE,
      '🎯 EVENT BROKER DIAGNOSTICS:',
      `📥 Subscribers: Order=${m.subscribers.orderUpdate} | Position=${m.subscribers.positionUpdate} | Balance=${m.subscribers.balanceUpdate}`,
      `📊 Events Received: Order=${m.orderUpdate.totalReceived} | Position=${m.positionUpdate.totalReceived} | Balance=${m.balanceUpdate.totalReceived}`,
      `⏱️ Last Events: Order=${ageText(m.orderUpdate.lastReceiveTime, now)} | Position=${ageText(m.positionUpdate.lastReceiveTime, now)} | Balance=${ageText(m.balanceUpdate.lastReceiveTime, now)}`,
      `📦 Queue: ${m.queue.size} events | Paused: ${m.queue.isPaused ? 'YES ⏸️' : 'NO ▶️'}`,
      `🏥 Health: ${m.health.isHealthy ? '✅ HEALTHY' : '❌ UNHEALTHY'}${hidden ? ' (Hidden mode - normal)' : ''}`,
      RULE,
    );
  }
  lines.push(`📊 Active Sessions: ${sessionSymbols.length}`);
  lines.push(`${full && outcome.kind !== 'failed' ? '📊 Session Assets: ' : '📊 Symbols: '}${distinct.length ? distinct.join(', ') : 'None'}`);
  if (outcome.kind === 'pending') lines.push('🌐 Binance API: Testing...');
  if (outcome.kind === 'skipped') lines.push('🌐 Binance API: ⏭️ Test skipped (Auth/Binance/Invoke missing)');
  if (outcome.kind === 'done') {
    lines.push(outcome.health.failedStage ? `⚠️ Error Stage: ${outcome.health.failedStage}` : '');
    lines.push(outcome.health.error ? `❌ Error: ${outcome.health.error}` : '');
  }
  if (outcome.kind === 'failed') lines.push(`❌ Health Test Error: ${outcome.error}`);
  if (full) {
    for (const [label, value] of [
      ['❌ LAST LISTEN KEY ERROR:', s.lastListenKeyError],
      ['❌ LAST ACCOUNT WS ERROR:', s.lastAccountWsError],
    ] as const) {
      if (value === null || value === undefined || value === '') continue;
      lines.push('', RULE, label, String(value instanceof Error ? value.message : value).slice(0, 300));
    }
  }
  return lines.join('\n');
}

/** Runs the connection check in the background; it reports only through the debug panel. */
export function runConnectionCheck(deps: { clock?: Clock; sessionSymbols?: () => string[] } = {}): Promise<void> {
  const clock = deps.clock ?? realClock;
  const symbols = (): string[] => deps.sessionSymbols?.() ?? [];
  armDebugReport();
  return (async () => {
    try {
      showDebugReport('🔄 Checking connection status...');
      showDebugReport(buildReport({ kind: 'pending' }, clock.now(), symbols()));
      const s = useAppStore.getState();
      const code = typeof s.loggedInUser?.userCode === 'string' ? s.loggedInUser.userCode : '';
      if (!(s.isAuthenticated && s.binanceEnabled && hasShell())) {
        showDebugReport(buildReport({ kind: 'skipped' }, clock.now(), symbols()));
        return;
      }
      try {
        if (!checkBanBeforeApiCall()) {
          console.log('⏭️ Health test skipped: ban/cooldown');
          showDebugReport(buildReport({ kind: 'ban-skip' }, clock.now(), symbols()));
          s.updateConnectionReady();
          return;
        }
        const checker = await loadStreamChecker();
        let health: HealthResult;
        if (checker()) health = { dnsOk: true, tcpOk: true, tlsOk: true, httpOk: true };
        else health = ((await guardedInvoke('binance_http_health_check')) ?? {}) as HealthResult;
        const now = useAppStore.getState();
        const working = now.isListenKeyObtained && now.isAccountWebSocketConnected;
        if (!working && code) {
          guardedInvoke('connect_account_websocket', { userCode: code }).catch((error: unknown) =>
            console.warn('Account stream start failed:', error),
          );
          clock.setTimeout(() => {
            const after = useAppStore.getState();
            console.log('Account stream after start:', after.isListenKeyObtained, after.isAccountWebSocketConnected);
          }, 2_000);
        }
        showDebugReport(buildReport({ kind: 'done', health, accountWorking: working }, clock.now(), symbols()));
        useAppStore.getState().updateConnectionReady();
      } catch (error) {
        showDebugReport(buildReport({ kind: 'failed', error: String(error) }, clock.now(), symbols()));
      }
    } catch (error) {
      showDebugReport(`Debug hatası: ${String(error)}`);
    }
  })();
}
