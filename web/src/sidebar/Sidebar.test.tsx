import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, endAppTest, logIn, settle, startAppTest } from '../app/testSupport';
import { useActiveAssetsStore } from '../engine';
import { clearStoreInstance } from '../shell/storage';
import { useAppStore } from '../shell/store';
import type { FakeShell } from '../shell/testing/fakeShell';
import { Sidebar, type SidebarProps } from './Sidebar';
import { buildRows, decideToggle, displayedRows } from './tradeAssets';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let shell: FakeShell;
const q = <E extends Element = HTMLElement>(s: string) => document.querySelector<E>(s);
const nav = (label: string) => q<HTMLButtonElement>(`.nav-item[aria-label="${label}"]`)!;

async function mount(p: Partial<SidebarProps> = {}): Promise<SidebarProps> {
  const props: SidebarProps = { currentPage: 'dashboard', onPageChange: vi.fn(), onFirstTimeUserAction: vi.fn(), ...p };
  await act(async () => root.render(<Sidebar {...props} />));
  await act(async () => settle());
  return props;
}

describe('sidebar', () => {
  beforeEach(() => {
    shell = startAppTest();
    clearStoreInstance();
    const none = () => ({ futures: [], spot: [] });
    useActiveAssetsStore.setState({
      checked: none(),
      checkedSymbols: none(),
      checkedSymbolsByMarket: none(),
      nonchecked: none(),
      traded: none(),
      symbolsByMarket: none(),
    });
    shell.onCommand('get_traded_symbols', () => []);
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    document.body.innerHTML = '';
    endAppTest();
  });

  it('logged out, "Control P." opens the profile form, collapses the sidebar and keeps the page', async () => {
    const p = await mount();
    expect(nav('Control P.').classList.contains('disabled')).toBe(true);
    await act(async () => nav('Control P.').click());
    expect(p.onFirstTimeUserAction).toHaveBeenCalledTimes(1);
    expect(p.onPageChange).not.toHaveBeenCalled();
    expect(useAppStore.getState().sidebarCollapsed).toBe(true);
  });

  it('navigation changes the page (the active one too) and collapses; settings opens the dialog instead', async () => {
    logIn();
    const p = await mount();
    await act(async () => nav('Dashboard').click());
    expect(p.onPageChange).toHaveBeenCalledWith('dashboard');
    expect(useAppStore.getState().sidebarCollapsed).toBe(true);
    await act(async () => nav('Settings').click());
    expect(useAppStore.getState().isSettingsOpen).toBe(true);
    expect(q('[data-testid="settings-popup"]')).not.toBeNull();
    expect(q('.settings-readonly-container')).toBeNull();
  });

  it('a press outside collapses the expanded sidebar', async () => {
    await mount();
    await act(async () => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(useAppStore.getState().sidebarCollapsed).toBe(true);
    expect(q('.sidebar')?.classList.contains('collapsed')).toBe(true);
    expect(q('.nav-label')).toBeNull();
  });

  it('hovering the settings entry shows the read-only preview, which goes 150 ms after leaving', async () => {
    await mount();
    await act(async () => nav('Settings').dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));
    expect(q('.settings-readonly-container')).not.toBeNull();
    await act(async () => nav('Settings').dispatchEvent(new MouseEvent('mouseout', { bubbles: true })));
    await act(async () => advance(149));
    expect(q('.settings-readonly-container')).not.toBeNull();
    await act(async () => advance(1));
    expect(q('.settings-readonly-container')).toBeNull();
  });

  it('opportunity badges: none without signals, a red count for shorts', async () => {
    await mount({ bgToasts: [] });
    expect(q('.nav-badge')).toBeNull();
    await mount({ bgToasts: [{ direction: 'short' }, { direction: 'short' }, { direction: 'short' }] });
    expect(q('.nav-badge-pending')?.textContent).toBe('3');
    expect(q('.nav-badge-accepted')).toBeNull();
  });

  it('a mandatory update shows its countdown, collapsed as m:ss; a click asks for the update', async () => {
    const asked = vi.fn();
    window.addEventListener('triggerQiroUpdate', asked);
    useAppStore.getState().setVersionUpdateInfo({ updateType: 'mandatory', countdown: 125 });
    await mount();
    const button = () => nav('Sürüm Güncelleme');
    expect(button().classList.contains('nav-item-update-red')).toBe(true);
    expect(button().textContent).toContain('(2:05)');
    await act(async () => useAppStore.setState({ sidebarCollapsed: true }));
    expect(button().querySelector('.nav-update-countdown')?.textContent).toBe('2:05');
    await act(async () => button().click());
    expect(asked).toHaveBeenCalledTimes(1);
    await act(async () => useAppStore.getState().setVersionUpdateInfo({ updateInProgress: true }));
    expect(button().disabled).toBe(true);
    window.removeEventListener('triggerQiroUpdate', asked);
  });

  it('traded assets: stored lists become rows, checked first; a click toggles, the seventh futures symbol is refused', async () => {
    logIn('u1');
    window.localStorage.setItem('tradeHistory:symbols:u1:futures', JSON.stringify(['ethusdt', 'BTCUSDT']));
    window.localStorage.setItem('tradeHistory:symbols:u1:spot', JSON.stringify(['BTCUSDT']));
    useActiveAssetsStore.setState({ checkedSymbols: { futures: ['ETHUSDT'], spot: [] } });
    await mount();
    const rows = () => [...document.querySelectorAll<HTMLButtonElement>('.sidebar-tradeassets-row')].map((r) => `${r.dataset.market}:${r.dataset.symbol}`);
    expect(rows()).toEqual(['futures:ETHUSDT', 'spot:BTCUSDT', 'futures:BTCUSDT']);
    await act(async () => q<HTMLButtonElement>('.sidebar-tradeassets-row[data-market="spot"]')!.click());
    expect(useActiveAssetsStore.getState().checkedSymbols.spot).toEqual(['BTCUSDT']);
    useActiveAssetsStore.setState({ checkedSymbols: { futures: ['A', 'B', 'C', 'D', 'E', 'ETHUSDT'], spot: ['BTCUSDT'] } });
    await act(async () => settle());
    await act(async () => q<HTMLButtonElement>('.sidebar-tradeassets-row[data-market="futures"][data-symbol="BTCUSDT"]')!.click());
    expect(useActiveAssetsStore.getState().checkedSymbols.futures).not.toContain('BTCUSDT');
    expect(useAppStore.getState().events[0]?.message).toBe('Limited up to 6 symbols in the same Market');
  });

  it("the control panel's symbols show from start-up, also when the assets document arrives after the sidebar", async () => {
    logIn('u1');
    window.localStorage.setItem('tradeHistory:symbols:u1:futures', JSON.stringify(['BTCUSDT']));
    useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', []);
    useActiveAssetsStore.getState().setSymbolsForMarket('futures', []);
    useActiveAssetsStore.getState().setSymbolsForMarket('spot', []);
    await mount();
    const rows = () => [...document.querySelectorAll<HTMLButtonElement>('.sidebar-tradeassets-row')].map((r) => `${r.dataset.market}:${r.dataset.symbol}`);
    expect(rows()).toEqual(['futures:BTCUSDT']);
    // The assets document is read after the sidebar was drawn; the control panel was never opened.
    await act(async () => {
      useActiveAssetsStore.getState().setSymbolsForMarket('futures', ['XRPUSDT']);
      useActiveAssetsStore.getState().setSymbolsForMarket('spot', ['DOGE']);
    });
    expect(rows()).toEqual(['spot:DOGEUSDT', 'futures:BTCUSDT', 'futures:XRPUSDT']);
    // A symbol removed on the control panel leaves the sidebar too.
    await act(async () => useActiveAssetsStore.getState().setSymbolsForMarket('futures', []));
    expect(rows()).toEqual(['spot:DOGEUSDT', 'futures:BTCUSDT']);
  });

  it('without stored lists the traded symbols are fetched once per market and cached', async () => {
    logIn('u1');
    const asked: unknown[] = [];
    shell.onCommand('get_traded_symbols', (args) => {
      asked.push(args);
      return args.marketType === 'spot' ? ['SOLUSDT'] : [];
    });
    await mount();
    await act(async () => settle(30));
    expect(asked).toEqual([
      { userCode: 'u1', marketType: 'spot', quoteSuffix: 'USDT' },
      { userCode: 'u1', marketType: 'futures', quoteSuffix: 'USDT' },
    ]);
    expect(window.localStorage.getItem('tradeHistory:symbols:u1:spot')).toBe('["SOLUSDT"]');
    expect(q('.sidebar-tradeassets-row')?.dataset.symbol).toBe('SOLUSDT');
  });
});

describe('trade-asset rules', () => {
  const none = { spot: [], futures: [] };

  it('a symbol traded in both markets gives two rows; the checked one first', () => {
    const { rows, market } = buildRows(['BTCUSDT'], ['BTCUSDT'], { spot: [], futures: ['BTCUSDT'] });
    expect(rows).toEqual([
      { symbol: 'BTCUSDT', marketType: 'futures' },
      { symbol: 'BTCUSDT', marketType: 'spot' },
    ]);
    expect(market.BTCUSDT).toBe('spot');
  });

  it('display order: checked, then rows with trades, then spot, then symbol; no rows shows the checked ones', () => {
    const traded = [
      { symbol: 'AUSDT', marketType: 'futures' as const },
      { symbol: 'BUSDT', marketType: 'futures' as const },
      { symbol: 'CUSDT', marketType: 'spot' as const },
    ];
    const metrics = { 'futures:BUSDT': { buyQtyTotal: 1 } };
    expect(displayedRows(true, traded, none, metrics).map((r) => r.symbol)).toEqual(['BUSDT', 'CUSDT', 'AUSDT']);
    expect(displayedRows(true, [], { spot: ['X'], futures: ['Y'] }, {}).map((r) => r.marketType)).toEqual(['spot', 'futures']);
    expect(displayedRows(false, traded, none, metrics)).toEqual([]);
  });

  it('toggle decisions: login, blank, market lookup and the per-market limit', () => {
    const six = { spot: [], futures: ['A', 'B', 'C', 'D', 'E', 'F'] };
    expect(decideToggle(undefined, 'X', undefined, {}, none).kind).toBe('login-required');
    expect(decideToggle('u', '  ', undefined, {}, none).kind).toBe('ignored');
    expect(decideToggle('u', ' sol ', undefined, { SOL: 'spot' }, none)).toEqual({ kind: 'toggle', symbol: 'SOL', market: 'spot' });
    expect(decideToggle('u', 'G', 'futures', {}, six).kind).toBe('limit');
    expect(decideToggle('u', 'A', 'futures', {}, six).kind).toBe('toggle');
    expect(decideToggle('u', 'G', 'spot', {}, six).kind).toBe('toggle');
  });
});
