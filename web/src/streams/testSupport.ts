// Shared set-up of the market-data store's tests: fresh modules per case (the store keeps
// module state and starts its watchdog on load), a fake clock, a quiet console, a logged-in
// user and a fake shell that answers the stream commands.
import { vi } from 'vitest';
import { FakeShell } from '../shell/testing/fakeShell';
import { wireForTest } from '../shell/testing/slotTesting';
import type { BrokerFillServices } from './accountEventBroker';
import type { MarketDataServices } from './marketData';
import { fakeBrokerFillServices, fakeMarketDataServices } from './testFakes';

export const START = Date.UTC(2026, 0, 5, 12, 0, 0);

const STREAM_GLOBALS = [
  '__wsConnectToken',
  '__tickerWsConnectionId',
  '__tickerWsSymbols',
  '__tickerWsMarketType',
  '__tickerWsInterval',
  '__tickerWsLastConnectAttempt',
  '__connectionStartTime',
  '__marketData_unlisten',
  '__wsConnectFallbackTimeout',
  '__accountWebSocketConnecting',
  '__accountWebSocket_unlisten',
  '__wsConnectedTimeout',
  '__listenKeyExpired',
  '__listenKeyKeepaliveError',
  '__autoReconnectTimeout',
  '__chartHeaderPriceBridgeInstalled',
  '__lastOrderFilledEventKey',
  '__accountWebSocketEventBroker',
];

export type Modules = Awaited<ReturnType<typeof loadModules>>;

async function loadModules() {
  const marketData = await import('./marketData');
  const { useAppStore } = await import('../shell/store');
  const { accountWebSocketEventBroker } = await import('./accountEventBroker');
  const { dataFlowMonitor } = await import('./dataFlowMonitor');
  return {
    useMarketDataStore: marketData.useMarketDataStore,
    market: () => marketData.useMarketDataStore.getState(),
    useAppStore,
    app: () => useAppStore.getState(),
    broker: accountWebSocketEventBroker,
    monitor: dataFlowMonitor,
  };
}

/** A fake shell answering every stream command; tests replace single handlers. */
export function streamShell(): FakeShell {
  const shell = new FakeShell().install();
  shell
    .onCommand('test_binance_connection', () => true)
    .onCommand('set_market_type', () => null)
    .onCommand('connect_binance_websocket', () => 'WebSocket connected successfully')
    .onCommand('disconnect_binance_websocket', () => 'WebSocket disconnected successfully')
    .onCommand('connect_account_websocket', () => null)
    .onCommand('stop_account_websocket', () => null)
    .onCommand('set_backend_ban_until', () => null)
    .onCommand('get_binance_klines', () => []);
  return shell;
}

export async function startStreamTest(options: { shell?: boolean } = {}): Promise<{ m: Modules; shell: FakeShell | null }> {
  vi.useFakeTimers();
  vi.setSystemTime(START);
  for (const level of ['log', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  window.localStorage.clear();
  for (const name of STREAM_GLOBALS) delete (window as unknown as Record<string, unknown>)[name];
  FakeShell.uninstall();
  const shell = options.shell === false ? null : streamShell();
  vi.resetModules();
  const m = await loadModules();
  m.useAppStore.setState({ isAuthenticated: true, loggedInUser: { userCode: 'U1' } });
  return { m, shell };
}

export function endStreamTest(): void {
  FakeShell.uninstall();
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
}

export function commandsNamed(shell: FakeShell, cmd: string): Record<string, unknown>[] {
  return shell.commands.filter((c) => c.cmd === cmd).map((c) => c.args);
}

export function candles(count: number, firstOpen: number, intervalMs = 60_000, close = 1): Record<string, unknown>[] {
  return Array.from({ length: count }, (_, i) => ({
    symbol: 'BTCUSDT',
    openTime: firstOpen + i * intervalMs,
    closeTime: firstOpen + (i + 1) * intervalMs - 1,
    open: close,
    high: close,
    low: close,
    close,
    volume: 1,
    isClosed: true,
  }));
}

export function wireMarketDataForTest(overrides: Partial<MarketDataServices> | null = {}): MarketDataServices {
  return wireForTest<MarketDataServices>('marketData', fakeMarketDataServices, overrides);
}

export function wireBrokerFillForTest(overrides: Partial<BrokerFillServices> | null = {}): BrokerFillServices {
  return wireForTest<BrokerFillServices>('brokerFill', fakeBrokerFillServices, overrides);
}
