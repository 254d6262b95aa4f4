import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { advance, endAppTest, logIn, settle, startAppTest } from '../app/testSupport';
import { useAppStore } from '../shell/store';
import type { FakeShell } from '../shell/testing/fakeShell';
import { generateDeviceId } from './pairing';
import { formatPrice, REFRESH_SPIN_MS, VdsDashboard } from './VdsDashboard';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let shell: FakeShell;
// The pairing dialog is drawn at the document's top, outside the dashboard's container.
const q = (s: string) => document.querySelector(s);

describe('VDS dashboard', () => {
  beforeEach(async () => {
    shell = startAppTest();
    for (const c of ['resize_vds_window', 'vds_sync_push_proxy', 'vds_sync_poll_commands_proxy']) shell.onCommand(c, () => 'Success');
    logIn('USR000001', { vdsModeEnabled: true });
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
    await act(async () => root.render(<VdsDashboard />));
    await act(async () => settle());
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    endAppTest();
  });

  it('opens in the tall form and shows "-" for prices it does not know', () => {
    expect(shell.commands.find((c) => c.cmd === 'resize_vds_window')?.args).toEqual({ showAssets: true });
    expect(window.localStorage.getItem('vds_show_assets_modal')).toBe('true');
    expect([...container.querySelectorAll('.vds-pwa-chip-price')].map((e) => e.textContent)).toEqual(['-', '-']);
    expect(formatPrice(64123.456, 1)).toBe('64,123.5');
  });

  it('hiding the assets shrinks the window and disables pairing and credentials', async () => {
    await act(async () => (q('[role="switch"]') as HTMLElement).click());
    await act(async () => settle());
    expect(shell.commands.filter((c) => c.cmd === 'resize_vds_window').at(-1)?.args).toEqual({ showAssets: false });
    expect(q('.vds-dashboard')?.classList.contains('vds-dashboard-compact')).toBe(true);
    expect((q('[data-testid="vds-pair"]') as HTMLButtonElement).disabled).toBe(true);
    expect((q('.btn-credentials') as HTMLButtonElement).disabled).toBe(true);
    expect((q('[data-testid="vds-executed"]') as HTMLButtonElement).disabled).toBe(true);
  });

  it('counts the cached fills and opens the executed orders with them', async () => {
    window.localStorage.setItem(
      'tooltip_cached_data_futures',
      JSON.stringify({ assetGroups: { BTCUSDT: [{ id: 1, time: 1, side: 'BUY', price: 1, quantity: 1 }], ETHUSDT: [{ id: 2, time: 2 }, { id: 3, time: 3 }] } }),
    );
    // The assets panel counts them on its 3 s reload and reports the count in its summary.
    await act(async () => advance(3_000));
    expect(q('[data-testid="vds-executed"]')?.textContent).toBe('📋 3');
    await act(async () => (q('[data-testid="vds-executed"]') as HTMLElement).click());
    expect(container.querySelectorAll('.vds-executed-table tbody tr')).toHaveLength(3);
  });

  it('pairs with a fresh six-character code and shows the last remote action', async () => {
    await act(async () => (q('[data-testid="vds-pair"]') as HTMLElement).click());
    expect(q('[data-testid="pairing-code"]')?.textContent).toBe('------');
    await act(async () => (q('[data-testid="pairing-generate"]') as HTMLElement).click());
    const code = q('[data-testid="pairing-code"]')?.textContent ?? '';
    expect(code).toMatch(/^[0-9A-Z]{6}$/);
    expect(window.localStorage.getItem('norvane_device_id')).toBe(code);
    await act(async () => advance(600));
    const push = shell.commands.filter((c) => c.cmd === 'vds_sync_push_proxy').at(-1);
    expect(push?.args.deviceId).toBe(code);
    expect(JSON.parse(push?.args.bodyJson as string)).toMatchObject({ status: 'online', userCode: 'USR000001' });
    await act(async () => window.dispatchEvent(new CustomEvent('remoteCreateOrder', { detail: { direction: 'BUY', asset: 'BTCUSDT' } })));
    expect(q('.vds-action-type')?.textContent).toBe('Order Created (BUY BTCUSDT)');
    expect(useAppStore.getState().vdsModeEnabled).toBe(true);
  });

  it('refreshes once per spin, shows the panel summary and toggles the table from the PnL pill', async () => {
    const seen: string[] = [];
    for (const name of ['vds_refresh_assets', 'executed_trades_updated']) window.addEventListener(name, () => seen.push(name));
    await act(async () => (q('[data-testid="vds-refresh"]') as HTMLElement).click());
    await act(async () => (q('[data-testid="vds-refresh"]') as HTMLElement).click());
    expect(seen).toEqual(['vds_refresh_assets', 'executed_trades_updated']);
    expect(q('[data-testid="vds-refresh"]')?.classList.contains('spinning')).toBe(true);
    await act(async () => advance(REFRESH_SPIN_MS));
    expect(q('[data-testid="vds-refresh"]')?.classList.contains('spinning')).toBe(false);

    (window as unknown as { __futuresAllOrders?: unknown }).__futuresAllOrders = [{ symbol: 'SOLUSDT', side: 'BUY', price: '90', origQty: '1', orderId: 5 }];
    await act(async () => window.dispatchEvent(new CustomEvent('orders_updated')));
    await act(async () => window.dispatchEvent(new CustomEvent('vds_total_positions_updated', { detail: { allAssetsSignedPos: 0, otherAssetsTotalPnL: -12.5 } })));
    expect(q('[data-testid="vds-pending"]')?.textContent).toBe('⏳ 1');
    expect(q('[data-testid="vds-pending"]')?.getAttribute('title')).toBe('Total Pending Orders Count: 1');
    const pill = q('[data-testid="vds-pnl-pill"]') as HTMLElement;
    expect([pill.textContent, pill.style.color, pill.title]).toEqual([
      '$12.50',
      'rgb(255, 68, 68)',
      'Other Assets Total PnL: -$12.50 (Click to toggle Assets table)',
    ]);
    expect(q('[data-testid="vds-assets-panel"]')).not.toBeNull();
    await act(async () => pill.click());
    await act(async () => settle());
    expect(q('[data-testid="vds-assets-panel"]')).toBeNull();
    delete (window as unknown as { __futuresAllOrders?: unknown }).__futuresAllOrders;
  });
});

describe('pairing code', () => {
  it('takes only unbiased bytes from the random source', () => {
    const bytes = [255, 252, 0, 35, 36, 71, 251, 1];
    let i = 0;
    const fill = (a: Uint8Array) => {
      for (let k = 0; k < a.length; k += 1) a[k] = bytes[i++ % bytes.length];
      return a;
    };
    expect(generateDeviceId(fill)).toBe('0Z0ZZ1');
  });
});
