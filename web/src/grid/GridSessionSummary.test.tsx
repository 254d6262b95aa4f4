import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tokenHolder } from '../accounts/tokenHolder';
import { useActiveAssetsStore } from '../engine/activeAssets';
import { useAppStore } from '../shell/store';
import { FakeShell, installFakeShell } from '../shell/testing/fakeShell';
import { useMarketDataStore } from '../streams/marketData';
import { tickerRecord } from '../streams/marketStream';
import { GridSessionSummary } from './GridSessionSummary';
import { resetGridStoreForTests, useGridBotStore } from './gridStore';
import type { GridSession } from './types';

// The preview chart draws on a canvas jsdom does not have; its own test covers it.
vi.mock('./GridLevelsPreviewChart', () => ({ GridLevelsPreviewChart: () => null }));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let shell: FakeShell;
let document_: GridSession[];
let events: { type: string; message: string }[];
const realAddEvent = useAppStore.getState().addEvent;

function working(id: string, symbol = 'BTCUSDT'): GridSession {
  const prices = [96, 98, 100, 102, 104];
  return {
    id,
    status: 'active',
    params: {
      symbol,
      minPrice: 96,
      rangeWidth: 8,
      lowerPrice: 96,
      upperPrice: 104,
      gridCount: 4,
      balanceCoefficient: 50,
      gridTriggerPrice: 100,
      quantity: 0.5,
      side: 'neutral',
      gridType: 'arithmetic',
      marginMode: 'cross',
      closeAllOnStop: false,
      lastTradePrice: 98,
      lastTradeDirection: 'buy',
      nextBuyPrice: 96,
      nextSellPrice: 100,
      position: 0,
      customLevels: [],
      priceDecimalPlaces: 2,
      quantityDecimalPlaces: 1,
      initialPosition: 0,
    },
    levels: prices.map((price, i) => ({ id: `l${i}`, level: i + 1, price, side: 'buy', quantity: 0.5, totalValue: 0, triggered: false })),
    createdAt: '2026-01-01T00:00:00.000Z',
    totalTriggers: 0,
    totalPnL: 0,
    lastTradeDirection: null,
    marketType: 'futures',
  };
}

async function flush(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

async function render(): Promise<void> {
  act(() => root.render(<GridSessionSummary showGridLevels onToggleGridLevels={() => {}} onOpenLogin={() => {}} />));
  await flush();
}

const cells = (id: string): string[] =>
  [...container.querySelectorAll(`tr[data-session="${id}"] td`)].map((td) => td.textContent ?? '');

beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  resetGridStoreForTests();
  window.localStorage.clear();
  window.localStorage.setItem('norvane_api_url', 'http://127.0.0.1:9');
  tokenHolder.set('tok');
  document_ = [];
  events = [];
  useAppStore.setState({
    isAuthenticated: true,
    loggedInUser: { userCode: 'USR100001' },
    marketType: 'futures',
    vdsModeEnabled: false,
    showCombinedIndex: false,
    addEvent: (e) => {
      events.push({ type: e.type, message: e.message });
    },
  });
  useActiveAssetsStore.setState({ checkedSymbols: { futures: ['BTCUSDT', 'ETHUSDT'], spot: [] } });
  useMarketDataStore.setState({ futuresTickers: { BTCUSDT: tickerRecord('BTCUSDT', 97.5) } });
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => new Response(JSON.stringify({ sessions: document_ }), { status: 200 })),
  );
  shell = installFakeShell();
  shell.onCommand('save_grid_sessions_proxy', (args) => {
    document_ = JSON.parse(String(args.sessionsJson)) as GridSession[];
    return 'Success';
  });
  shell.onCommand('preload_asset_precisions', () => null);
  shell.onCommand('set_market_type', () => null);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  FakeShell.uninstall();
  vi.unstubAllGlobals();
  tokenHolder.clear();
  useAppStore.setState({ addEvent: realAddEvent });
});

describe('GridSessionSummary', () => {
  it('loads the user\'s sessions and lists the visible ones with their figures', async () => {
    document_ = [working('a'), working('b', 'SOLUSDT')];
    await render();
    expect(container.querySelectorAll('tr[data-session]')).toHaveLength(1);
    const row = cells('a');
    expect(row[0]).toBe('BTC');
    expect(row.slice(2, 8)).toEqual(['NEUTRAL', '4', 'Arithmetic', 'Cross', 'BUY', '$98.00']);
    expect(row[8]).toBe('$96.00');
    expect(row[9]).toContain('$97.50');
    expect(row[10]).toBe('$100.00');
    expect(row[12]).toBe('$100.00');
    // One level traded below the trigger of 100 at 0.5 a level.
    expect(row[14]).toBe('0.5');
    expect(container.textContent).toContain('1 Session');
  });

  it('hovering the live price shows the ladder from the next buy and sell, and leaving hides it', async () => {
    document_ = [working('a')];
    await render();
    const live = container.querySelector('tr[data-session="a"] td.grid-live')!;
    act(() => {
      live.dispatchEvent(new MouseEvent('mouseover', { bubbles: true, relatedTarget: document.body }));
    });
    const tip = container.querySelector('.grid-ladder-tooltip');
    expect(tip).not.toBeNull();
    expect(tip!.querySelector('.grid-ladder-title')!.textContent).toBe('96.00BTC104.00');
    const rows = [...tip!.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent));
    // Live 97.5: next buy 96, next sell 100 and up.
    expect(rows).toEqual([
      ['1.5%', '96.00', '100.00', '2.6%'],
      ['', '', '102.00', '4.6%'],
      ['', '', '104.00', '6.7%'],
    ]);
    act(() => {
      live.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: document.body }));
    });
    expect(container.querySelector('.grid-ladder-tooltip')).toBeNull();
  });

  it('shows the empty view with the add button, and nothing for another user\'s list', async () => {
    await render();
    expect(container.textContent).toContain('No grid sessions created yet');
    expect(container.textContent).toContain('+ADD NEW GRID BOT SESSION');
    act(() => useGridBotStore.setState({ sessions: [working('x')], sessionsOwnerUserCode: 'someone' }));
    expect(container.querySelectorAll('tr[data-session]')).toHaveLength(0);
  });

  it('choosing Closed deletes the session at once', async () => {
    document_ = [working('a')];
    await render();
    const select = container.querySelector<HTMLSelectElement>('tr[data-session="a"] select');
    act(() => {
      select!.value = 'Closed';
      select!.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await flush();
    expect(useGridBotStore.getState().sessions).toEqual([]);
    expect(container.textContent).toContain('No grid sessions created yet');
  });

  it('cancelling a session with a position opens the manual close dialog; its cancel returns to Working', async () => {
    document_ = [working('a')];
    await render();
    const select = container.querySelector<HTMLSelectElement>('tr[data-session="a"] select');
    act(() => {
      select!.value = 'Cancelled';
      select!.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await flush();
    expect(container.textContent).toContain('Manual Position Closing');
    expect(container.querySelectorAll('.manual-close-rows tr')).toHaveLength(1);
    const cancel = [...container.querySelectorAll('button')].find((b) => b.textContent === 'Cancel');
    act(() => cancel!.click());
    await flush();
    expect(useGridBotStore.getState().sessions[0].status).toBe('active');
    expect(container.textContent).not.toContain('Manual Position Closing');
  });

  it('creates a session from the form', async () => {
    await render();
    const add = [...container.querySelectorAll('button')].find((b) => b.textContent?.includes('ADD NEW GRID BOT'));
    act(() => add!.click());
    const setValue = (name: string, value: string): void => {
      const el = container.querySelector<HTMLInputElement | HTMLSelectElement>(`[name="${name}"]`)!;
      const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
      el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
    };
    act(() => {
      setValue('symbol', 'BTC');
      setValue('minPrice', '90');
      setValue('rangeWidth', '20');
      setValue('gridCount', '4');
      setValue('quantity', '0,5');
    });
    expect(container.querySelectorAll('.grid-form-ladder tbody tr')).toHaveLength(5);
    const submit = container.querySelector<HTMLButtonElement>('.grid-form-submit');
    act(() => submit!.click());
    await flush();
    const sessions = useGridBotStore.getState().sessions;
    expect(sessions).toHaveLength(1);
    expect(sessions[0].params).toMatchObject({ symbol: 'BTCUSDT', lowerPrice: 90, upperPrice: 110, gridTriggerPrice: 100 });
    expect(sessions[0].levels).toHaveLength(10);
    expect(document_.map((s) => s.id)).toEqual([sessions[0].id]);
    expect(events.map((e) => e.message)).toContain('✅ Grid bot created: BTCUSDT (CROSS)');
    expect(container.querySelector('.grid-form')).toBeNull();
  });

  it('in VDS mode renders only the hidden engine element, and the on-chain view shows "-" for missing values', async () => {
    useAppStore.setState({ vdsModeEnabled: true });
    await render();
    expect(container.querySelector('#grid-session-summary-vds-engine')).not.toBeNull();
    expect(container.querySelector('table')).toBeNull();
    useAppStore.setState({ vdsModeEnabled: false, showCombinedIndex: true });
    window.__onchainData = { currentFng: 61 };
    await render();
    const text = container.textContent ?? '';
    expect(text).toContain('ETH Gas: -');
    expect(text).toContain('DeFi TVL: -');
    expect(text).not.toContain('89.4');
    window.__onchainData = null;
  });
});
