// The credentials form's paper activation: everything the simulator's trading needs is switched
// on in one save, and nothing of it reaches the exchange.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { orderUpdateTimer } from '../engine';
import { VirtualTradingManager } from '../order-entry';
import { t } from '../shell/i18n';
import { useAppStore } from '../shell/store';
import { FakeShell, installFakeShell } from '../shell/testing/fakeShell';
import { CredentialsForm } from './CredentialsForm';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let shell: FakeShell;

async function settleUi(): Promise<void> {
  for (let i = 0; i < 10; i++)
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
}

beforeEach(() => {
  shell = installFakeShell();
  shell.onCommand('get_user_info_from_database', () => ({ email: 't@example.test' }));
  shell.onCommand('load_user_api_credentials', () => null);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  useAppStore.setState({
    loggedInUser: { userCode: 'USR000001', userName: 'trader1' },
    isAuthenticated: true,
    binanceEnabled: false,
    autoOrderEnabled: false,
    futuresMarginBalance: 0,
    futuresUsdt: 0,
    totalBalance: 0,
    settings: { ...useAppStore.getState().settings, language: 'EN' },
  });
});

afterEach(() => {
  FakeShell.uninstall();
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('the paper activation of the credentials form', () => {
  it('turns on paper mode, the exchange access and automatic orders, sets the 1,000 USDT balances, sets up the simulator and starts Timer 2', async () => {
    const timer = vi.spyOn(orderUpdateTimer, 'startOrderUpdateTimer').mockResolvedValue(undefined);
    const initialize = vi.spyOn(VirtualTradingManager, 'initialize');
    const heard: string[] = [];
    for (const name of ['paperTradingModeChanged', 'futuresOrdersUpdated', 'vds_refresh_assets', 'triggerMissingOrderCheck'])
      window.addEventListener(name, () => heard.push(name), { once: true });
    const container = document.createElement('div');
    document.body.appendChild(container);
    const root = createRoot(container);
    act(() => root.render(<CredentialsForm isOpen onClose={() => {}} />));
    await settleUi();
    const toggle = container.querySelector<HTMLInputElement>('input[name="paperMode"]')!;
    act(() => toggle.click());
    act(() => container.querySelector<HTMLFormElement>('.api-form')!.requestSubmit());
    await settleUi();

    expect(localStorage.getItem('paper_trading_mode')).toBe('true');
    expect(localStorage.getItem('paper_trading_balance')).toBe('1000');
    const s = useAppStore.getState();
    expect([s.binanceEnabled, s.autoOrderEnabled, s.isAgingOrderPriceCheckEnabled]).toEqual([true, true, true]);
    expect([s.futuresMarginBalance, s.futuresUsdt, s.totalBalance]).toEqual([1000, 1000, 1000]);
    expect(initialize).toHaveBeenCalledWith('USR000001');
    expect(timer).toHaveBeenCalledWith(true);
    expect(heard.sort()).toEqual(['futuresOrdersUpdated', 'paperTradingModeChanged', 'triggerMissingOrderCheck', 'vds_refresh_assets']);
    expect(container.querySelector('.message')?.textContent).toContain(t('paper_trading_activated_msg', 'EN'));
    // Paper mode touches no exchange key and sends nothing to the exchange.
    expect(shell.commands.map((c) => c.cmd).filter((c) => c !== 'get_user_info_from_database' && c !== 'load_user_api_credentials')).toEqual([]);
    act(() => root.unmount());
    container.remove();
  });
});
