import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, BASE_TIME, endAppTest, logIn, settle, startAppTest } from '../app/testSupport';
import { useAppStore } from '../shell/store';
import type { FakeShell } from '../shell/testing/fakeShell';
import { useMarketDataStore } from '../streams';
import { buildReport, chartSymbols, debugReport, resetManualRefresh, runConnectionCheck, runManualRefresh, showDebugReport } from './manualRefresh';
import { clearExpiredCache, JANITOR_MS, JANITOR_VDS_MS, startMemoryJanitor } from './memoryJanitor';

let shell: FakeShell;
const trims = (): number => shell.commands.filter((c) => c.cmd === 'trim_process_memory').length;

describe('memory janitor', () => {
  beforeEach(() => {
    shell = startAppTest();
    shell.onCommand('trim_process_memory', () => null);
    shell.onCommand('apply_vds_window_mode', () => null);
    useAppStore.setState({ vdsModeEnabled: false });
  });
  afterEach(() => endAppTest());

  it('removes expired cache entries with their companion; keeps future, companion-less and other keys', () => {
    const ls = window.localStorage;
    ls.setItem('cache_a', 'x');
    ls.setItem('cache_a_expiry', String(BASE_TIME - 1_000));
    ls.setItem('cache_b', 'x');
    ls.setItem('cache_b_expiry', String(BASE_TIME + 1_000));
    ls.setItem('cache_c', 'x');
    ls.setItem('last_filled_BTC', 'x');
    ls.setItem('last_filled_BTC_expiry', String(BASE_TIME - 1));
    ls.setItem('settings', 'x');
    ls.setItem('settings_expiry', String(BASE_TIME - 1));
    ls.setItem('cache_d', 'x');
    ls.setItem('cache_d_expiry', 'soon');
    expect(clearExpiredCache(ls, BASE_TIME).sort()).toEqual(['cache_a', 'last_filled_BTC']);
    expect(['cache_a', 'cache_a_expiry', 'last_filled_BTC_expiry'].map((k) => ls.getItem(k))).toEqual([null, null, null]);
    expect(['cache_b', 'cache_b_expiry', 'cache_c', 'settings', 'cache_d'].every((k) => ls.getItem(k) !== null)).toBe(true);
  });

  it('runs every 10 minutes, trims native memory and collects garbage when offered', async () => {
    const gc = vi.fn();
    window.gc = gc;
    const stop = startMemoryJanitor();
    await advance(JANITOR_MS - 1);
    expect(trims()).toBe(0);
    await advance(1);
    expect(trims()).toBe(1);
    expect(gc).toHaveBeenCalledTimes(1);
    await advance(JANITOR_MS);
    expect(trims()).toBe(2);
    stop();
    await advance(JANITOR_MS * 2);
    expect(trims()).toBe(2);
    delete window.gc;
  });

  it('switching to VDS mode restarts it with 5 minutes and re-applies the window mode', async () => {
    window.localStorage.setItem('vds_show_assets_modal', 'false');
    const stop = startMemoryJanitor();
    await advance(JANITOR_MS - 60_000);
    useAppStore.setState({ vdsModeEnabled: true });
    await settle();
    await advance(JANITOR_VDS_MS - 1);
    expect(trims()).toBe(0);
    await advance(1);
    expect(trims()).toBe(1);
    const modes = shell.commands.filter((c) => c.cmd === 'apply_vds_window_mode').map((c) => c.args);
    expect(modes).toEqual([{ enabled: false }, { enabled: true, showAssets: false }]);
    stop();
  });

  it('a failing native trim does not stop the next run', async () => {
    shell.onCommand('trim_process_memory', () => Promise.reject(new Error('no')));
    const stop = startMemoryJanitor();
    await advance(JANITOR_MS * 2);
    expect(trims()).toBe(2);
    stop();
  });
});

describe('manual refresh', () => {
  beforeEach(() => {
    shell = startAppTest();
    resetManualRefresh();
  });
  afterEach(() => {
    delete window.__loadFuturesOrders;
    delete window.__refreshFilledOrders;
    endAppTest();
  });

  it('the first six distinct session symbols only', () => {
    expect(chartSymbols(['A', 'B', 'A', 'C', 'D', 'E', 'F', 'G'])).toEqual(['A', 'B', 'C', 'D', 'E', 'F']);
  });

  it('reloads private data with REST forced, redraws the panels, and a second click meanwhile does nothing', async () => {
    logIn('u1', { binanceEnabled: true });
    const forced: unknown[] = [];
    let release: () => void = () => undefined;
    window.__loadFuturesOrders = vi.fn(() => {
      forced.push(window.__forceRestCalls);
      return new Promise<unknown>((r) => (release = () => r(null)));
    });
    window.__refreshFilledOrders = vi.fn();
    const events: string[] = [];
    for (const name of ['futuresOrdersUpdated', 'refreshTradingChartData', 'futures_orders_snapshot_custom', 'resize']) {
      window.addEventListener(name, () => events.push(name));
    }
    const flags: boolean[] = [];
    const first = runManualRefresh({ setRefreshing: (f) => flags.push(f) });
    const second = runManualRefresh({ setRefreshing: (f) => flags.push(f) });
    await second;
    await settle();
    release();
    await first;
    expect(window.__loadFuturesOrders).toHaveBeenCalledTimes(1);
    expect(window.__refreshFilledOrders).toHaveBeenCalledWith(null, true);
    expect(forced).toEqual([true]);
    expect(window.__forceRestCalls).toBeUndefined();
    expect(flags).toEqual([true, false]);
    expect(events).toEqual(['futuresOrdersUpdated', 'refreshTradingChartData', 'futures_orders_snapshot_custom', 'resize']);
  });

  it('a hanging kline load holds the refresh for 3 s at most', async () => {
    const load = vi.fn(() => new Promise<void>(() => undefined));
    useMarketDataStore.setState({ loadKlines: load });
    let done = false;
    const run = runManualRefresh({ sessionSymbols: () => ['BTCUSDT', 'ETHUSDT'] }).then(() => {
      done = true;
    });
    // The green light may first wait out the cool-down another task left.
    for (let i = 0; i < 200 && load.mock.calls.length === 0; i += 1) await advance(100);
    expect(load).toHaveBeenCalledTimes(2);
    await advance(2_999);
    expect(done).toBe(false);
    await advance(1);
    await run;
    expect(done).toBe(true);
    expect(load).toHaveBeenCalledTimes(2);
  });
});

describe('connection check', () => {
  beforeEach(() => {
    shell = startAppTest();
    showDebugReport(null);
  });
  afterEach(() => endAppTest());

  it('logged out: the first report with the test skipped', async () => {
    await runConnectionCheck();
    expect(debugReport()).toContain('🔐 Auth: ❌ Logged Out');
    expect(debugReport()).toContain('⏭️ Test skipped (Auth/Binance/Invoke missing)');
  });

  it('a live account stream needs no HTTP test: the four stages read success', async () => {
    logIn('u1', { binanceEnabled: true, isAccountWebSocketConnected: true, isListenKeyObtained: true });
    await runConnectionCheck();
    await settle(20);
    expect(shell.commands.some((c) => c.cmd === 'binance_http_health_check')).toBe(false);
    expect(debugReport()).toContain('🔍 DNS Resolution: ✅ Success');
    expect(debugReport()).toContain('🌐 HTTP GET Test: ✅ Success');
    expect(debugReport()).toContain('🔌 Account WS Test: ✅ Working');
  });

  it('the account stream down: "❌ Not Working" and the stream is started for the user', async () => {
    logIn('u1', { binanceEnabled: true });
    shell.onCommand('binance_http_health_check', () => ({ dnsOk: true, tcpOk: true, tlsOk: false, httpOk: false, failedStage: 'tls', error: 'handshake' }));
    shell.onCommand('connect_account_websocket', () => null);
    await runConnectionCheck();
    await settle(20);
    const report = debugReport() ?? '';
    expect(report).toContain('🔐 TLS Handshake: ❌ Failed');
    expect(report).toContain('🔌 Account WS Test: ❌ Not Working');
    expect(report).toContain('⚠️ Error Stage: tls');
    expect(shell.commands.find((c) => c.cmd === 'connect_account_websocket')?.args).toEqual({ userCode: 'u1' });
  });

  it('after a ban-guard refusal the four stages read skipped, not failed', async () => {
    logIn('u1', { binanceEnabled: true, accountWebSocketBanUntil: BASE_TIME + 120_000 });
    await runConnectionCheck();
    await settle(20);
    const report = debugReport() ?? '';
    expect(report).toContain('🚫 BAN STATUS: ✅ ACTIVE');
    for (const stage of ['🔍 DNS Resolution: ', '🔌 TCP Connection: ', '🔐 TLS Handshake: ', '🌐 HTTP GET Test: ']) {
      expect(report).toContain(`${stage}⏭️ Skipped (ban/cooldown)`);
    }
    expect(report).not.toContain('❌ Failed');
    expect(shell.commands.some((c) => c.cmd === 'binance_http_health_check')).toBe(false);
  });

  it('an expired ban asks for clean-up; stored errors are cut to 300 characters', () => {
    logIn('u1', { accountWebSocketBanUntil: BASE_TIME - 1, lastListenKeyError: 'x'.repeat(400) });
    const report = buildReport({ kind: 'failed', error: 'boom' }, BASE_TIME, ['BTCUSDT', 'BTCUSDT']);
    expect(report).toContain('🚫 BAN STATUS: ⚠️ EXPIRED (State needs cleanup)');
    expect(report).toContain('❌ Health Test Error: boom');
    expect(report).toContain(`❌ LAST LISTEN KEY ERROR:\n${'x'.repeat(300)}\n`.slice(0, -1));
    expect(report).not.toContain('x'.repeat(301));
    expect(report).toContain('📊 Active Sessions: 2');
    expect(report).toContain('📊 Symbols: BTCUSDT');
  });
});
