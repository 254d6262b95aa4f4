// Compiled with the tree, never imported: it stands for a feature module and holds the
// calls the command types must refuse. Each refused call carries a `@ts-expect-error`, so
// `tsc` fails as soon as one of them type-checks; commands.test.ts checks that each error
// falls on its own line.
import { guardedInvoke } from '../exchange-guards';
import { invoke } from './bridge';

export async function refusedCalls(): Promise<void> {
  // @ts-expect-error an exchange command without the request guards
  await invoke('get_futures_orders', { symbol: 'BTCUSDT' });
  // @ts-expect-error an order placed without the request guards
  await invoke('create_futures_limit_order', {});
  // @ts-expect-error a command name that is not in the native table
  await invoke('get_futures_orderz');
  // @ts-expect-error a command name that is not in the native table, through the guards
  await guardedInvoke('get_futures_orderz');
  // @ts-expect-error a window command through the exchange road
  await guardedInvoke('show_main_window');
  // @ts-expect-error a required argument left out
  await invoke('log_message');
  // @ts-expect-error an argument of the wrong kind
  await invoke('log_message', { message: 42 });
  // @ts-expect-error a key the command does not read
  await invoke('set_window_title', { title: 'x', titel: 'x' });
  // @ts-expect-error an order id as text: the native side reads an integer
  await guardedInvoke('cancel_futures_order', { userCode: 'u1', symbol: 'BTCUSDT', orderId: '42' });
  // @ts-expect-error an order without its quantity
  await guardedInvoke('create_futures_limit_order', { symbol: 'BTCUSDT', side: 'BUY', price: 1 });
  // @ts-expect-error the injected command entry, past the typed client
  await window.__NORVANE__?.core.invoke('get_futures_orders', {});
}

export async function acceptedCalls(): Promise<void> {
  await guardedInvoke('get_futures_orders', { userCode: 'u1', symbol: 'BTCUSDT' }, { priority: true });
  await guardedInvoke('get_futures_positions', { userCode: 'u1' });
  await guardedInvoke('get_server_time');
  await invoke('set_backend_ban_until', { banUntil: null });
  const first: boolean = await invoke('check_is_first_run');
  await invoke('log_message', { message: String(first) });
  await invoke('enable_wake_lock');
}
