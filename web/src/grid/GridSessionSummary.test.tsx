import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tokenHolder } from '../accounts/tokenHolder';
import { useActiveAssetsStore } from '../engine/activeAssets';
import { useAppStore } from '../shell/store';
import { FakeShell, installFakeShell } from '../shell/testing/fakeShell';
import { useMarketDataStore } from '../streams/marketData';
import { tickerRecord } from '../streams/marketStream';
import { storage } from '../shell/storage';
import { STORAGE_KEYS } from '../shell/storageConstants';
import { playBeep } from '../supervision';
import { ManualGridClock, setGridClock } from './gridClock';
import { GridPanel } from './GridPanel';
import { GridSessionSummary } from './GridSessionSummary';
import { resetGridStoreForTests, useGridBotStore } from './gridStore';
import type { GridSession } from './types';

// The preview chart draws on a canvas jsdom does not have; its own test covers it.
vi.mock('./GridLevelsPreviewChart', () => ({ GridLevelsPreviewChart: () => null }));
// The tone itself is the sound module's; here only whether and which one sounds.
vi.mock('../supervision', async (importOriginal) => ({ ...(await importOriginal<object>()), playBeep: vi.fn() }));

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
    // The dialog closes three animation frames later.
    await vi.waitFor(() => expect(container.querySelector('.grid-form')).toBeNull());
  });

  it('a new symbol in the form is followed up 500 ms after the last change: stream for a symbol without a ticker, then its precision', async () => {
    const clock = new ManualGridClock();
    setGridClock(clock);
    const connected: string[][] = [];
    useMarketDataStore.setState({ connectWebSocket: async (symbols: string[] = []) => void connected.push(symbols) });
    useActiveAssetsStore.setState({ symbolPrecisions: {} });
    let answer: (v: unknown) => void = () => {};
    shell.onCommand('get_asset_precision', () => new Promise((r) => (answer = r)));
    try {
      await render();
      // The load's own stream reconnect runs on the next turn; only the form's are counted.
      act(() => clock.advance(0));
      connected.length = 0;
      const add = [...container.querySelectorAll('button')].find((b) => b.textContent?.includes('ADD NEW GRID BOT'));
      act(() => add!.click());
      const choose = (value: string) =>
        act(() => {
          const el = container.querySelector<HTMLSelectElement>('[name="symbol"]')!;
          Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value')!.set!.call(el, value);
          el.dispatchEvent(new Event('change', { bubbles: true }));
        });
      const decimals = () => [...container.querySelectorAll('.grid-form-box')][1].textContent;
      choose('BTC');
      act(() => clock.advance(400));
      choose('ETH');
      act(() => clock.advance(499));
      expect(connected).toEqual([]);
      act(() => clock.advance(1));
      await flush();
      // Only the last symbol, the one without a ticker, and the tickers already streamed.
      expect(connected).toEqual([['BTCUSDT', 'ETHUSDT']]);
      expect(decimals()).toBe('Decimals Loading...');
      await act(async () => answer([0.001, 0.01]));
      await flush();
      expect(decimals()).toBe('Decimals 3');

      // A symbol with a ticker is not streamed again.
      choose('BTC');
      act(() => clock.advance(500));
      await flush();
      expect(connected).toHaveLength(1);
    } finally {
      setGridClock(null);
    }
  });

  it('the minimum price is rounded to the precision on leaving the field, and big fields are coloured', async () => {
    useActiveAssetsStore.setState({
      symbolPrecisions: { BTCUSDT: { tickSize: 0.01, stepSize: 0.001, tickDecimals: 2, stepDecimals: 3, updatedAt: Date.now() } },
    });
    await render();
    const add = [...container.querySelectorAll('button')].find((b) => b.textContent?.includes('ADD NEW GRID BOT'));
    act(() => add!.click());
    const field = (name: string) => container.querySelector<HTMLInputElement | HTMLSelectElement>(`[name="${name}"]`)!;
    const setValue = (name: string, value: string): void => {
      const el = field(name);
      const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
      el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
    };
    act(() => {
      setValue('symbol', 'BTC');
      setValue('minPrice', '90.1234');
      setValue('rangeWidth', '60');
      setValue('gridCount', '35');
    });
    act(() => field('minPrice').dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    expect((field('minPrice') as HTMLInputElement).value).toBe('90.12');
    expect(events).toContainEqual({ type: 'info', message: 'Min price corrected by precision: 90.1234 → 90.12' });
    // Live 97.5: a width of 60 is more than half the price; 35 grids is orange.
    expect((field('rangeWidth') as HTMLInputElement).style.fontWeight).toBe('bold');
    expect((field('rangeWidth') as HTMLInputElement).style.color).toBe('rgb(168, 85, 247)');
    expect((field('gridCount') as HTMLInputElement).style.color).toBe('rgb(251, 146, 60)');
    const before = events.length;
    act(() => field('minPrice').dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    expect(events).toHaveLength(before);
  });

  it('the Grid toggle sets the flag the charts read and stores it', async () => {
    useAppStore.setState({ showGridLevels: true });
    const stored = vi.spyOn(storage, 'set');
    act(() => root.render(<GridPanel />));
    await flush();
    const toggle = [...container.querySelectorAll('button')].find((b) => b.textContent?.startsWith('Grid '))!;
    expect(toggle.textContent).toBe('Grid ✓');
    await act(async () => toggle.click());
    await flush();
    expect(useAppStore.getState().showGridLevels).toBe(false);
    expect(stored).toHaveBeenCalledWith(STORAGE_KEYS.SHOW_GRID_LEVELS, false);
    stored.mockRestore();
    expect(toggle.textContent).toBe('Grid ○');
    expect(events.map((e) => e.message)).toContain('Grid levels are hidden');
  });

  describe('proximity beeps', () => {
    const onScreen = { left: 10, top: 10, right: 60, bottom: 30, width: 50, height: 20, x: 10, y: 10 };
    const offScreen = { ...onScreen, top: 5000, bottom: 5020, y: 5000 };
    beforeEach(() => {
      vi.mocked(playBeep).mockClear();
      window.__proximityBeepEnabled = true;
      useAppStore.setState({ settings: { ...useAppStore.getState().settings, soundAlerts: true } });
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
    });
    afterEach(() => {
      delete window.__proximityBeepEnabled;
      vi.restoreAllMocks();
    });

    it.each([
      ['on screen', onScreen, false, 1],
      ['while the panel is hidden', onScreen, true, 0],
      ['scrolled out of the window', offScreen, false, 0],
    ])('a critical next buy %s', async (_name, box, hidden, beeps) => {
      vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ ...box, toJSON: () => box } as DOMRect);
      if (hidden) container.style.display = 'none';
      // Next buy 96, live 96.2: 0.2 % away, inside the 0.7 % sensitivity.
      useMarketDataStore.setState({ futuresTickers: { BTCUSDT: tickerRecord('BTCUSDT', 96.2) } });
      document_ = [working('a')];
      await render();
      expect(container.querySelector('tr[data-session="a"] td.grid-buy')!.classList.contains('critical')).toBe(true);
      await render();
      const calls = vi.mocked(playBeep).mock.calls;
      expect(calls).toHaveLength(beeps);
      if (beeps > 0) expect(calls[0]).toEqual([500, 0.08]);
      container.style.display = '';
    });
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
