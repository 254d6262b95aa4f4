// What the mounted orders panel hears besides its own controls: the engine's error toasts,
// the grid runtime's position writes, and commands that want to know what the panel did.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { advance, endAppTest, logIn, settle, startAppTest } from '../app/testSupport';
import { requestReply, type RemoteOutcome } from '../shell/remoteReply';
import { useAppStore } from '../shell/store';
import { OrdersPanel } from './OrdersPanel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
const q = (selector: string) => container.querySelector<HTMLElement>(selector);
const fire = (name: string, detail?: unknown) => act(async () => void window.dispatchEvent(new CustomEvent(name, { detail })));

beforeEach(async () => {
  startAppTest();
  logIn('demo', { binanceEnabled: true, isAccountWebSocketConnected: true, vdsModeEnabled: false });
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () => root.render(<OrdersPanel />));
  await act(async () => settle());
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  endAppTest();
});

describe('engine toasts', () => {
  it.each([
    { event: 'autoOrderToast', detail: { message: 'Auto order error: refused', durationMs: 5_000 }, className: 'orders-toast orders-toast-error' },
    { event: 'autoRefreshToast', detail: { message: 'Binance API not ready. Please try again.', type: 'error' }, className: 'orders-toast orders-toast-error' },
  ])('"$event" shows its message for 5 s', async ({ event, detail, className }) => {
    await fire(event, detail);
    expect(q('.orders-toast')?.textContent).toBe(detail.message);
    expect(q('.orders-toast')?.className).toBe(className);
    await act(async () => advance(4_999));
    expect(q('.orders-toast')).not.toBeNull();
    await act(async () => advance(1));
    expect(q('.orders-toast')).toBeNull();
  });
});

describe('grid positions', () => {
  it('the grid runtime writes of 250 ms are taken into the net positions once, silently', async () => {
    const set = (values: Record<string, string>) => Object.entries(values).forEach(([k, v]) => localStorage.setItem(k, v));
    set({ BTCUSDT_long_qty: '1', BTCUSDT_short_qty: '0.25', BTCUSDT_grid_pos: '0.5', ETHUSDT_short_qty: '2', ETHUSDT_grid_pos: '-1' });
    const logged = useAppStore.getState().events.length;
    await fire('gridPosUpdated', { symbol: 'BTCUSDT', value: 0.5 });
    await fire('gridPosUpdated', { symbol: 'ETHUSDT', value: -1 });
    await act(async () => advance(249));
    expect(localStorage.getItem('BTCUSDT_net_position')).toBeNull();
    set({ BTCUSDT_grid_pos: '0.75' });
    await fire('gridPosUpdated', { symbol: 'BTCUSDT', value: 0.75 });
    await act(async () => advance(1));
    expect([localStorage.getItem('BTCUSDT_net_position'), localStorage.getItem('ETHUSDT_net_position')]).toEqual(['1.5', '-3']);
    expect(useAppStore.getState().events.length).toBe(logged);
  });
});

describe('answered commands', () => {
  const clock = { setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms), clearTimeout: (h: unknown) => clearTimeout(h as number) };
  const ask = async (name: string, detail: Record<string, unknown>): Promise<RemoteOutcome> => {
    let outcome: RemoteOutcome | null = null;
    await act(async () => {
      void requestReply((n, d) => window.dispatchEvent(new CustomEvent(n, { detail: d })), name, detail, clock).then((o) => {
        outcome = o;
      });
      await settle();
    });
    return outcome ?? { ok: false, reason: 'unanswered' };
  };

  it.each([
    { name: 'remoteDeleteOrder', detail: { direction: 'HOLD', asset: 'BTC' }, outcome: { ok: false, reason: 'invalid_direction' } },
    { name: 'remoteCreateOrder', detail: { direction: '', asset: 'BTC' }, outcome: { ok: false, reason: 'invalid_direction' } },
    { name: 'remoteCreateOrder', detail: { direction: 'BUY', asset: 'btc' }, outcome: { ok: true, opened: 'order_dialog' } },
    { name: 'remoteDeleteOrder', detail: { direction: 'SELL', asset: 'eth' }, outcome: { ok: true, opened: 'delete_dialog' } },
    { name: 'remoteEditOrder', detail: { order: 'not an order' }, outcome: { ok: false, reason: 'invalid_params' } },
  ])('$name $detail is answered $outcome', async ({ name, detail, outcome }) => {
    expect(await ask(name, detail)).toEqual(outcome);
  });
});
