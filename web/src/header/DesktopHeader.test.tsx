// The header as the root mounts it: its refresh button runs the manual refresh with the reads it
// was handed, and its connection check counts the grid sessions its reader lists.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LoginSlot } from '../app/loginSlot';
import { advance, endAppTest, logIn, settle, startAppTest } from '../app/testSupport';
import { useAppStore } from '../shell/store';
import type { FakeShell } from '../shell/testing/fakeShell';
import { useMarketDataStore } from '../streams';
import { debugReport, resetManualRefresh, showDebugReport, type PrivateReads } from '../upkeep/manualRefresh';
import { DesktopHeader } from './DesktopHeader';
import { wireHeaderForTest } from './testSupport';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let shell: FakeShell;

async function mount(element: JSX.Element): Promise<void> {
  await act(async () => root.render(element));
  await act(async () => settle());
}

function click(selector: string): void {
  const button = container.querySelector<HTMLButtonElement>(selector);
  if (!button) throw new Error(`no ${selector}`);
  act(() => button.click());
}

describe('the desktop header', () => {
  beforeEach(() => {
    shell = startAppTest();
    shell.onCommand('enable_wake_lock', () => true);
    shell.onCommand('disable_wake_lock', () => true);
    resetManualRefresh();
    showDebugReport(null);
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    document.body.innerHTML = '';
    endAppTest();
  });

  it('the refresh button reads open orders (forced), positions and balances and reloads the sessions’ charts', async () => {
    logIn('u1', { binanceEnabled: true });
    const loadKlines = vi.fn(async () => undefined);
    useMarketDataStore.setState({ loadKlines });
    const reads: PrivateReads = {
      loadOpenOrders: vi.fn(async () => []),
      updatePositions: vi.fn(async () => []),
      updateBalance: vi.fn(async () => 0),
    };
    wireHeaderForTest({ ...reads, sessionSymbols: () => ['BTCUSDT', 'ETHUSDT', 'BTCUSDT'] });
    await mount(<DesktopHeader />);
    click('.refresh-button');
    for (let i = 0; i < 200 && loadKlines.mock.calls.length === 0; i += 1) await advance(100);
    expect(reads.loadOpenOrders).toHaveBeenCalledWith(true);
    expect(reads.updatePositions).toHaveBeenCalledTimes(1);
    expect(reads.updateBalance).toHaveBeenCalledTimes(1);
    expect(loadKlines.mock.calls.map((c) => (c as unknown[])[0])).toEqual(['BTCUSDT', 'ETHUSDT']);
  });

  it('the connection check counts the sessions the reader lists', async () => {
    wireHeaderForTest({ sessionSymbols: () => ['BTCUSDT', 'ETHUSDT', 'BTCUSDT'] });
    await mount(<DesktopHeader />);
    click('.debug-button');
    await act(async () => settle(20));
    expect(debugReport()).toContain('📊 Active Sessions: 3');
    expect(debugReport()).toContain('📊 Symbols: BTCUSDT, ETHUSDT');
  });

  it('a session reader that fails counts none', async () => {
    wireHeaderForTest({
      sessionSymbols: () => {
        throw new Error('store gone');
      },
    });
    await mount(<DesktopHeader />);
    click('.debug-button');
    await act(async () => settle(20));
    expect(debugReport()).toContain('📊 Active Sessions: 0');
  });

  it('opening the profile form from the header shows one form, the root login slot\'s', async () => {
    logIn('USR000001', { vdsModeEnabled: false });
    shell.onCommand('get_user_info_from_database', () => ({ email: 'a@b.co' }));
    shell.onCommand('load_user_api_credentials', () => null);
    wireHeaderForTest();
    await mount(
      <>
        <DesktopHeader />
        <LoginSlot open={false} onLoggedIn={() => {}} />
      </>,
    );
    await act(async () => useAppStore.getState().setCredentialsOpen(true));
    await act(async () => settle(20));
    expect(container.querySelectorAll('[data-testid="credentials-form"]')).toHaveLength(1);
    expect(shell.commands.filter((c) => c.cmd === 'get_user_info_from_database')).toHaveLength(1);
  });
});
