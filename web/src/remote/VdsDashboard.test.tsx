import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { advance, endAppTest, logIn, settle, startAppTest } from '../app/testSupport';
import { useAppStore } from '../shell/store';
import type { FakeShell } from '../shell/testing/fakeShell';
import { generateDeviceId } from './pairing';
import { wireRemoteForTest } from './testSupport';
import { EXIT_GUARD_MS, formatPrice, holdingsEstimate, REFRESH_SPIN_MS, VdsDashboard } from './VdsDashboard';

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

describe('VDS dashboard: its figures, lights and controls', () => {
  let closes: number;
  const mount = async (state: Record<string, unknown> = {}) => {
    logIn('USR000001', { vdsModeEnabled: true, ...state });
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
    await act(async () => root.render(<VdsDashboard />));
    await act(async () => settle());
  };
  beforeEach(() => {
    shell = startAppTest();
    for (const c of ['resize_vds_window', 'vds_sync_push_proxy', 'vds_sync_poll_commands_proxy', 'vds_sync_delete_proxy', 'save_vds_state', 'force_exit_process'])
      shell.onCommand(c, () => 'Success');
    closes = 0;
    wireRemoteForTest({ closeApplication: async () => void (closes += 1) });
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    wireRemoteForTest(null);
    endAppTest();
  });
  const text = (sel: string) => q(sel)?.textContent ?? null;

  it('Close App withdraws the device, forgets the VDS state and then takes the desktop\'s close road', async () => {
    window.localStorage.setItem('norvane_device_id', 'AB12CD');
    await mount();
    await act(async () => (q('.btn-close') as HTMLElement).click());
    await act(async () => settle(30));
    const names = shell.commands.map((c) => c.cmd);
    const offline = shell.commands.find((c) => c.cmd === 'vds_sync_push_proxy' && JSON.parse(String(c.args.bodyJson)).status === 'offline');
    expect(JSON.parse(String(offline?.args.bodyJson))).toMatchObject({ reason: 'app_close' });
    expect(shell.commands.find((c) => c.cmd === 'vds_sync_delete_proxy')?.args).toMatchObject({ deviceId: 'AB12CD', userCode: 'USR000001' });
    expect(shell.commands.find((c) => c.cmd === 'save_vds_state')?.args).toEqual({ userCode: '', userName: '', deviceId: '', vdsModeEnabled: false });
    expect(window.localStorage.getItem('norvane_device_id')).toBeNull();
    // The close road saves the sessions and settings, stops the streams and the background
    // services and exits; the dashboard does none of it by a road of its own.
    expect(closes).toBe(1);
    expect(names).not.toContain('exit_app');
    expect(names).not.toContain('force_exit_process');
  });

  it('Close App ends the process 6 s after the click when the close road hangs', async () => {
    wireRemoteForTest({ closeApplication: () => new Promise<void>(() => undefined) });
    await mount();
    await act(async () => (q('.btn-close') as HTMLElement).click());
    await act(async () => advance(EXIT_GUARD_MS - 10));
    expect(shell.commands.filter((c) => c.cmd === 'force_exit_process')).toHaveLength(0);
    await act(async () => advance(10));
    expect(shell.commands.filter((c) => c.cmd === 'force_exit_process').length).toBeGreaterThan(0);
  });

  it.each([
    { name: 'the signed net position first', signed: '-1234.4', store: 50, holdings: null, text: '$1,234', colour: 'rgb(255, 85, 85)' },
    { name: 'then the store\'s net position', signed: null, store: 321.6, holdings: null, text: '$322', colour: 'rgb(52, 211, 153)' },
    {
      name: 'then the holdings estimate',
      signed: null,
      store: 0,
      holdings: [{ symbol: 'sol', amount: '2', type: 'long' }, { symbol: 'ETHUSDT', positionAmt: -1, positionSide: 'SHORT' }],
      text: '$200',
      colour: 'rgb(255, 85, 85)',
    },
  ])('Position shows $name', async ({ signed, store, holdings, text: shown, colour }) => {
    if (holdings !== null) window.localStorage.setItem('norvane_portfolio_holdings', JSON.stringify(holdings));
    window.localStorage.setItem('SOLUSDT_last_price', '50');
    window.localStorage.setItem('ETHUSDT_last_price', '300');
    await mount({ netPositionValue: store });
    if (signed !== null) {
      await act(async () => window.dispatchEvent(new CustomEvent('vds_total_positions_updated', { detail: { allAssetsSignedPos: Number(signed) } })));
    }
    const value = q('.vds-pwa-pos-val') as HTMLElement;
    expect([value.textContent, value.style.color]).toEqual([shown, colour]);
  });

  it('takes the RSI of the RSI timer\'s "rsi_updated"', async () => {
    await mount();
    await act(async () => window.dispatchEvent(new CustomEvent('rsi_updated', { detail: { btcRsi: 71.234, ethRsi: 28 } })));
    expect([...container.querySelectorAll('.vds-pwa-chip-rsi')].map((e) => [e.textContent, (e as HTMLElement).style.color])).toEqual([
      ['71.23', 'rgb(239, 68, 68)'],
      ['28.00', 'rgb(16, 185, 129)'],
    ]);
  });

  it.each([
    { name: 'paper trading', setUp: () => window.localStorage.setItem('paper_trading_mode', 'true'), user: {}, cls: 'paper', title: 'Paper Trading (Sanal Borsa Aktif)' },
    { name: 'keys on the user', setUp: () => undefined, user: { isApiKey: true }, cls: 'real_active', title: 'Gerçek Binance API Aktif' },
    { name: 'keys in the cached user data', setUp: () => wireRemoteForTest({ cachedUserHasApiKey: () => true }), user: {}, cls: 'real_active', title: 'Gerçek Binance API Aktif' },
    { name: 'a stored key', setUp: () => window.localStorage.setItem('binance_api_key_USR000001', 'k'), user: {}, cls: 'real_active', title: 'Gerçek Binance API Aktif' },
    { name: 'no keys', setUp: () => undefined, user: {}, cls: 'real_passive', title: 'Binance API Anahtarları Girilmedi (Pasif)' },
  ])('the mode light with $name', async ({ setUp, user, cls, title }) => {
    setUp();
    await mount({ loggedInUser: { userCode: 'USR000001', userName: 'Demo', ...user } });
    const light = q('[data-testid="vds-mode"]') as HTMLElement;
    expect([light.classList.contains(cls), light.title]).toEqual([true, title]);
  });

  it('explains an IP restriction: the steps, both addresses and the automatic check', async () => {
    await mount({ ipRestrictionActive: true, ipInfo: { oldIp: '203.0.113.7', newIp: null } });
    const panel = text('[data-testid="vds-ip-restriction"]') ?? '';
    for (const part of [
      'BINANCE IP RESTRICTION!',
      'Your current IP address is not authorized in Binance API settings.',
      'SOLUTION:',
      'Open API Key settings',
      'Add your new IP address to whitelist',
      'Old IP: 203.0.113.7',
      'New IP: Unknown',
      '⏰ Auto checking running (30s intervals)...',
    ])
      expect(panel).toContain(part);
  });

  it.each([
    { info: { updateType: 'mandatory', countdown: 125, latestVersion: '2.0.0', updateInProgress: false }, label: '(2:05)', cls: 'mandatory', disabled: false },
    { info: { updateType: 'optional', countdown: 300, latestVersion: '2.0.1', updateInProgress: false }, label: '(v2.0.1)', cls: 'optional', disabled: false },
    { info: { updateType: 'optional', countdown: 300, latestVersion: '2.0.1', updateInProgress: true }, label: '(v2.0.1)', cls: 'optional', disabled: true },
  ])('the update button for an $info.updateType update', async ({ info, label, cls, disabled }) => {
    await mount();
    await act(async () => useAppStore.getState().setVersionUpdateInfo(info as never));
    const button = q('[data-testid="vds-update"]') as HTMLButtonElement;
    expect(button.textContent?.endsWith(label)).toBe(true);
    expect([button.classList.contains(cls), button.disabled]).toEqual([true, disabled]);
    let asked = 0;
    window.addEventListener('triggerQiroUpdate', () => (asked += 1), { once: true });
    await act(async () => button.click());
    expect(asked).toBe(disabled ? 0 : 1);
  });

  it('shows no update button without an update, and a language choice lands in the settings', async () => {
    await mount();
    expect(q('[data-testid="vds-update"]')).toBeNull();
    await act(async () => (container.querySelector('.language-flag-btn') as HTMLElement).click());
    await act(async () => (q('.language-modal-option[data-code="EN"]') as HTMLElement).click());
    expect(useAppStore.getState().settings.language).toBe('EN');
    expect((q('.vds-last-action-box') as HTMLElement).title).toBe('Open Remote Control History');
    // Hidden assets lock the selector.
    await act(async () => (q('[role="switch"]') as HTMLElement).click());
    await act(async () => settle());
    expect((container.querySelector('.language-flag-btn') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('holdings estimate', () => {
  it.each([
    { holdings: [{ symbol: 'btc', qty: 0.5 }], value: 50 },
    { holdings: [{ symbol: 'BTCUSDT', shortQty: 0.5 }], value: -50 },
    { holdings: [{ symbol: 'BTC', type: 'short', amount: '0.5' }], value: -50 },
    { holdings: [{ symbol: 'BTC', amount: 'x', longQty: 1 }], value: 100 },
    { holdings: [{ symbol: 'DOGE', amount: 100 }, null, { amount: 1 }], value: 0 },
  ])('$holdings is worth $value', ({ holdings, value }) => {
    expect(holdingsEstimate(holdings, (s) => (s === 'BTCUSDT' ? 100 : 0))).toBe(value);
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
