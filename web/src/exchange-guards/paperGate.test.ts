import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell/bridge', () => ({
  invoke: vi.fn(async () => null),
  sendCommand: vi.fn(async () => null),
  listen: vi.fn(async () => () => undefined),
}));

import { sendCommand } from '../shell/bridge';
import { COMMAND_OWNERS, isGuardedCommand } from '../shell/commands';
import { guardedInvoke } from './guardedInvoke';
import { ACCOUNT_CHANGING_COMMANDS, isPaperModeRefusal, PAPER_MODE_KEY, passPaperGate } from './paperGate';
import { apiRateLimiter } from './rateLimiter';
import { endGuardTest, startGuardTest } from './testSupport';

const bridge = vi.mocked(sendCommand);
const send = guardedInvoke as unknown as (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

// The commands of the command table that change the exchange account: orders, cancels,
// amends, closes and the position mode. A new account-changing command must join this list
// (and the gate) before this test passes again.
const ACCOUNT_CHANGES: readonly string[] = [
  'create_futures_limit_order_smart',
  'create_futures_limit_order',
  'create_futures_market_order',
  'cancel_futures_order',
  'cancel_futures_orders_bulk',
  'modify_futures_order',
  'panic_close_all_orders',
  'panic_close_all_positions',
  'set_futures_position_mode',
];

// Every other command that reaches the exchange road: reads, streams, the shared client's set-up,
// the grid engine (which places nothing at the exchange) and e-mail.
const NO_ACCOUNT_CHANGE = /^(get_|debug_position_mode|test_|preload_|discover_|queue_|sync_ban|start_request_queue|set_binance_credentials|set_market_type|binance_http_health_check|connect_|create_binance_listen_key|keepalive_|close_binance_listen_key|open_|close_in_app_browser|fetch_url|export_trades|send_email|create_grid_session|start_grid_session|pause_grid_session|stop_grid_session)/;

const guarded = (Object.keys(COMMAND_OWNERS) as string[]).filter(isGuardedCommand);

beforeEach(() => {
  startGuardTest();
  bridge.mockReset();
  bridge.mockResolvedValue(null);
});
afterEach(() => {
  window.localStorage.removeItem(PAPER_MODE_KEY);
  vi.restoreAllMocks();
  endGuardTest();
});

describe('the paper gate', () => {
  it('knows every command of the table that reaches the exchange: an account change or none', () => {
    const unclassified = guarded.filter((c) => !ACCOUNT_CHANGES.includes(c) && !NO_ACCOUNT_CHANGE.test(c));
    expect(unclassified).toEqual([]);
    expect(guarded.filter((c) => ACCOUNT_CHANGES.includes(c)).sort()).toEqual([...ACCOUNT_CHANGES].sort());
    expect(Object.keys(ACCOUNT_CHANGING_COMMANDS).sort()).toEqual([...ACCOUNT_CHANGES].sort());
  });

  it.each(ACCOUNT_CHANGES)('in paper mode %s is refused before the limiter and never sent', async (cmd) => {
    window.localStorage.setItem(PAPER_MODE_KEY, 'true');
    const outcome = send(cmd, { userCode: 'u1', symbol: 'BTCUSDT' });
    await expect(outcome).rejects.toSatisfy(isPaperModeRefusal);
    await expect(outcome).rejects.toThrow(`PAPER GATE: ${cmd}`);
    expect(bridge).not.toHaveBeenCalled();
    expect(apiRateLimiter.getStats().currentCalls).toBe(0);
  });

  it.each(ACCOUNT_CHANGES)('outside paper mode %s goes through', async (cmd) => {
    window.localStorage.setItem(PAPER_MODE_KEY, 'false');
    await send(cmd, { userCode: 'u1' });
    expect(bridge).toHaveBeenCalledWith(cmd, { userCode: 'u1' });
  });

  it('an unreadable paper switch refuses the account changes and lets the reads through', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('storage gone');
    });
    await expect(send('cancel_futures_order', { userCode: 'u1', symbol: 'BTCUSDT', orderId: 1 })).rejects.toThrow('cannot be read');
    await send('get_futures_orders', { userCode: 'u1' });
    expect(bridge.mock.calls.map(([c]) => c)).toEqual(['get_futures_orders']);
  });

  it('in paper mode every other command of the exchange road passes', () => {
    window.localStorage.setItem(PAPER_MODE_KEY, 'true');
    const others = guarded.filter((c) => !ACCOUNT_CHANGES.includes(c));
    expect(others.length).toBeGreaterThan(20);
    for (const cmd of others) expect(() => passPaperGate(cmd), cmd).not.toThrow();
  });
});
