import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { useActiveAssetsStore } from '../engine';
import { apiRateLimiter } from '../exchange-guards/rateLimiter';
import { clearSkippedSide, reportSkippedSide, resetSkippedSides } from '../engine/skippedSides';
import { useAppStore } from '../shell/store';
import { FakeShell } from '../shell/testing/fakeShell';
import { ControlPanel } from './ControlPanel';
import { chooseExportPath, exportRows, loadSnapshots, refreshTable, resetRefreshGuard, SNAPSHOT_EVENT } from './controlPanel';
import { snapshotKey } from './tradeMetrics';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const noSleep = () => Promise.resolve();
type Fill = { id: number; side: string; qty: string; price: string; time: number };

let shell: FakeShell;
let fillsBySymbol: Record<string, Fill[]>;
let failing: Set<string>;

function messages(): string[] {
  return useAppStore.getState().events.map((e) => e.message);
}

beforeEach(() => {
  localStorage.clear();
  resetRefreshGuard();
  // The guards pace by the weight of the calls made so far; each case starts with none.
  apiRateLimiter.reset();
  useAppStore.setState({ events: [], lastEventTime: 0, loggedInUser: { userCode: 'u1' } as never, binanceEnabled: true, marketType: 'futures' });
  useActiveAssetsStore.setState({ checkedSymbols: { futures: [], spot: [] } });
  fillsBySymbol = {
    BTCUSDT: [
      { id: 1, side: 'BUY', qty: '2', price: '100', time: 1_000 },
      { id: 2, side: 'SELL', qty: '1', price: '110', time: 2_000 },
    ],
    ETHUSDT: [{ id: 10, side: 'BUY', qty: '1', price: '3000', time: 1_500 }],
  };
  failing = new Set();
  shell = new FakeShell().install();
  // The native command's own shape: [tickSize, stepSize].
  shell.onCommand('get_asset_precision', () => [0.1, 0.001]);
  shell.onCommand('get_user_trades_all_from_id', (args) => {
    const symbol = String(args.symbol);
    if (failing.has(symbol)) throw 'Failed to get user trades: API request failed: boom';
    const from = typeof args.startFromId === 'number' ? args.startFromId : 0;
    return (fillsBySymbol[symbol] ?? []).filter((f) => f.id >= from);
  });
});
afterEach(() => {
  FakeShell.uninstall();
  vi.restoreAllMocks();
});

describe('control panel refresh', () => {
  it('fetches each row, then only newer fills, and writes the shared snapshot with version 3', async () => {
    const seen: unknown[] = [];
    const onEvent = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener(SNAPSHOT_EVENT, onEvent);
    const first = await refreshTable('u1', { spot: [], futures: ['BTCUSDT', 'ETHUSDT'] }, {}, { sleep: noSleep });
    expect(first!.metrics['futures:BTCUSDT']).toMatchObject({ buyQtyTotal: 2, sellQtyTotal: 1, totalPnl: 10, nextFromId: 3 });
    expect(first!.metrics['futures:BTCUSDT'].precision).toEqual({ tickSize: 0.1, stepSize: 0.001 });
    const stored = JSON.parse(localStorage.getItem(snapshotKey('u1', 'futures'))!);
    expect(stored.cacheVersion).toBe(3);
    expect(stored.rowMetricsBySymbol.ETHUSDT.avgBuyPrice).toBe(3000);
    expect(seen).toContainEqual({ marketType: 'futures', source: 'ControlPanel' });
    expect(messages()).toContain('Table refreshed');

    fillsBySymbol.BTCUSDT.push({ id: 3, side: 'SELL', qty: '1', price: '120', time: 5_000 });
    shell.commands.length = 0;
    const second = await refreshTable('u1', { spot: [], futures: ['BTCUSDT'] }, first!.metrics, { sleep: noSleep });
    const calls = shell.commands.filter((c) => c.cmd === 'get_user_trades_all_from_id');
    expect(calls.map((c) => c.args.startFromId)).toEqual([3, 11]);
    expect(calls.every((c) => c.args.deep === true)).toBe(true);
    expect(second!.metrics['futures:BTCUSDT']).toMatchObject({ sellQtyTotal: 2, avgSellPrice: 115, totalPnl: 30, firstTradeTime: 1000 });
    window.removeEventListener(SNAPSHOT_EVENT, onEvent);
  });

  it('a failing row keeps its figures and is named; a second refresh in flight is skipped', async () => {
    const before = { 'futures:ETHUSDT': { buyQtyTotal: 7, nextFromId: 10 } };
    const handed: unknown[] = [];
    const { clearErrorSymbols, setErrorSymbols } = useActiveAssetsStore.getState();
    onTestFinished(() => useActiveAssetsStore.setState({ clearErrorSymbols, setErrorSymbols }));
    useActiveAssetsStore.setState({
      clearErrorSymbols: () => handed.push([]),
      setErrorSymbols: (list: unknown) => handed.push(list),
    } as never);
    failing.add('ETHUSDT');
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const running = refreshTable('u1', { spot: [], futures: ['BTCUSDT'] }, before, { sleep: () => gate });
    expect(await refreshTable('u1', { spot: [], futures: ['BTCUSDT'] }, {}, { sleep: noSleep })).toBeNull();
    release();
    const result = await running;
    expect(result!.metrics['futures:ETHUSDT']).toEqual(before['futures:ETHUSDT']);
    expect(result!.errors).toEqual([{ marketType: 'futures', symbol: 'ETHUSDT', error: 'Failed to get user trades: API request failed: boom' }]);
    expect(messages()).toContain('Table refreshed with 1 error(s): Futures ETHUSDT');
    // The store is told which rows failed, by market, for the sidebar's mark, after clearing the old ones.
    expect(handed).toEqual([[], [{ symbol: 'ETHUSDT', marketType: 'futures' }]]);
  });

  it('needs a user and a symbol', async () => {
    expect(await refreshTable(undefined, { spot: [], futures: ['BTCUSDT'] }, {})).toBeNull();
    expect(messages()).toEqual(['Login required first']);
    useAppStore.setState({ events: [], lastEventTime: 0 });
    expect(await refreshTable('u1', { spot: [], futures: [] }, {})).toBeNull();
    expect(messages()).toEqual(['Select at least one symbol to refresh']);
    expect(shell.commands).toEqual([]);
  });
  it("keeps a row the engine's trade-history timer stores while the refresh runs", async () => {
    const timerRow = { nextFromId: 77, buyQtyTotal: 5, cacheVersion: 3 };
    // Between the two rows the timer stores its own row of another symbol in the same snapshot.
    const sleep = async () => {
      const stored = JSON.parse(localStorage.getItem(snapshotKey('u1', 'futures'))!);
      stored.rowMetricsBySymbol.XRPUSDT = timerRow;
      localStorage.setItem(snapshotKey('u1', 'futures'), JSON.stringify(stored));
    };
    await refreshTable('u1', { spot: [], futures: ['BTCUSDT', 'ETHUSDT'] }, {}, { sleep });
    expect(Object.keys(loadSnapshots('u1')).sort()).toEqual(['futures:BTCUSDT', 'futures:ETHUSDT', 'futures:XRPUSDT']);
    expect(loadSnapshots('u1')['futures:XRPUSDT']).toEqual(timerRow);
    expect(loadSnapshots('u1')['futures:ETHUSDT']).toMatchObject({ avgBuyPrice: 3000 });
  });
});

describe('control panel export', () => {
  const metrics = { 'futures:BTCUSDT': { buyQtyTotal: 2 }, 'spot:BTCUSDT': { sellQtyTotal: 1 }, 'futures:XRPUSDT': {} };

  it('sends the rows with quantities and the chosen path with the extension added', async () => {
    shell.onCommand('export_trades_to_xlsx', () => '2 files created in /home/u/Downloads');
    const choose = vi.fn(async () => '/home/u/Downloads/report');
    const answer = await exportRows(
      'u1',
      [{ market: 'futures', symbol: 'XRPUSDT' }, { market: 'spot', symbol: 'BTCUSDT' }, { market: 'futures', symbol: 'BTCUSDT' }],
      metrics,
      choose,
    );
    expect(answer).toBe('2 files created in /home/u/Downloads');
    expect(choose).toHaveBeenCalledWith('BTCUSDT_Trade_Analyse.xlsx');
    const call = shell.commands.find((c) => c.cmd === 'export_trades_to_xlsx')!;
    expect(call.args).toEqual({
      userCode: 'u1',
      selections: [{ marketType: 'futures', symbol: 'BTCUSDT' }, { marketType: 'spot', symbol: 'BTCUSDT' }],
      outputPath: '/home/u/Downloads/report.xlsx',
    });
    expect(messages()).toContain('Excel created: 2 files created in /home/u/Downloads');
  });

  it.each([
    { name: 'no row with quantities opens no dialog', rows: [{ market: 'futures' as const, symbol: 'XRPUSDT' }], path: '/x', message: 'Select an XLSX export option', dialog: false },
    { name: 'a cancelled dialog', rows: [{ market: 'futures' as const, symbol: 'BTCUSDT' }], path: null, message: 'Export cancelled', dialog: true },
  ])('$name', async ({ rows, path, message, dialog }) => {
    const choose = vi.fn(async () => path);
    expect(await exportRows('u1', rows, metrics, choose)).toBeNull();
    expect(choose).toHaveBeenCalledTimes(dialog ? 1 : 0);
    expect(messages()).toContain(message);
    expect(shell.commands.some((c) => c.cmd === 'export_trades_to_xlsx')).toBe(false);
  });

  it('a refused export is reported', async () => {
    shell.onCommand('export_trades_to_xlsx', () => {
      throw 'Export path must be the file chosen in the save dialog or inside the download folder';
    });
    expect(await exportRows('u1', [{ market: 'futures', symbol: 'BTCUSDT' }], metrics, async () => '/etc/x.XLSX')).toBeNull();
    expect(shell.commands.find((c) => c.cmd === 'export_trades_to_xlsx')!.args.outputPath).toBe('/etc/x.XLSX');
    expect(messages()).toContain('Export failed: Export path must be the file chosen in the save dialog or inside the download folder');
  });
});

describe('control panel page', () => {
  let container: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
  });

  it('shows the stored rows with their totals, refreshes from the global hook and limits checked symbols', async () => {
    localStorage.setItem(
      snapshotKey('u1', 'futures'),
      JSON.stringify({ updatedAt: 1, cacheVersion: 3, rowMetricsBySymbol: { BTCUSDT: { nextFromId: 1 } } }),
    );
    useActiveAssetsStore.setState({ checkedSymbols: { futures: ['A1USDT', 'A2USDT', 'A3USDT', 'A4USDT', 'A5USDT', 'A6USDT'], spot: [] } });
    await act(async () => root.render(<ControlPanel connectionStatus="connected" />));
    expect(container.textContent).toContain('WebSocket Connected');
    expect(container.querySelector('[data-row="futures:BTCUSDT"]')).not.toBeNull();
    expect(container.querySelector('[data-testid="pnl-total"]')!.textContent).toBe('Total PnL --');

    await act(async () => {
      await window.__handleRefreshTable!();
    });
    const row = container.querySelector('[data-row="futures:BTCUSDT"]')!;
    expect(row.querySelector('[data-cell="buy-qty"]')!.textContent).toBe('2');
    expect(row.querySelector('[data-cell="sell-qty"]')!.textContent).toBe('1');
    expect(row.querySelector('[data-cell="avg-buy"]')!.textContent).toBe('$100.00');
    expect(row.querySelector('[data-cell="pnl"]')!.textContent).toBe('$10.00');
    expect(container.querySelector('[data-testid="pnl-total"]')!.textContent).toBe('Total PnL $10.00');
    expect(loadSnapshots('u1')['futures:BTCUSDT'].totalPnl).toBe(10);

    // A seventh checked symbol in one market is refused. The event log keeps a short gap between
    // entries, so the refresh's own message must not swallow the warning on a fast run.
    useAppStore.setState({ lastEventTime: 0 });
    const check = row.querySelector('input[type="checkbox"]') as HTMLInputElement;
    await act(async () => check.click());
    expect(messages()).toContain('Limitied up to 6 symbols in the same Market');
    expect(useActiveAssetsStore.getState().checkedSymbols.futures).toHaveLength(6);
  });

  it("shows a side the engine cannot trade on the asset's row, with the limit and the exchange's minimum", async () => {
    localStorage.setItem(
      snapshotKey('u1', 'futures'),
      JSON.stringify({ updatedAt: 1, cacheVersion: 3, rowMetricsBySymbol: { BTCUSDT: { nextFromId: 1 }, ETHUSDT: { nextFromId: 1 } } }),
    );
    resetSkippedSides();
    await act(async () => root.render(<ControlPanel connectionStatus="connected" />));
    await act(async () => reportSkippedSide({ symbol: 'BTCUSDT', side: 'BUY', limit: 50, minimumUsdt: 95.123, market: 'futures' }));
    const notes = (key: string) => [...container.querySelectorAll(`[data-row="${key}"] [data-cell="skipped-side"]`)].map((n) => n.textContent);
    expect(notes('futures:BTCUSDT')).toEqual(['BUY skipped: limit 50 USDT < minimum 95.13 USDT']);
    expect(notes('futures:ETHUSDT')).toEqual([]);
    await act(async () => clearSkippedSide('BTCUSDT', 'BUY'));
    expect(notes('futures:BTCUSDT')).toEqual([]);
  });

  const typeSymbol = async (text: string) => {
    const input = container.querySelector('input[placeholder="BTCUSDT"]') as HTMLInputElement;
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    await act(async () => {
      setValue.call(input, text);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const add = [...container.querySelectorAll('button')].find((b) => b.textContent === 'Add')!;
    await act(async () => add.click());
  };

  it('the add is told in the event log even when another line came just before it', async () => {
    shell.onCommand('get_exchange_symbols', () => ['BTCUSDT', 'SOLUSDT']);
    shell.onCommand('preload_asset_precisions', () => null);
    shell.onCommand('save_qiro_assets_proxy', () => 'Success');
    await act(async () => root.render(<ControlPanel connectionStatus="connected" />));
    vi.useFakeTimers({ toFake: ['setTimeout', 'Date'] });
    try {
      useAppStore.getState().addEvent({ type: 'info', message: 'WebSocket reconnected' });
      await typeSymbol('sol');
      expect(messages()).not.toContain('Added: SOLUSDT');
      await act(async () => vi.advanceTimersByTime(100));
      expect(messages()).toContain('Added: SOLUSDT');
      expect(messages().filter((m) => m === 'Added: SOLUSDT')).toHaveLength(1);
    } finally {
      vi.useRealTimers();
      const held = useActiveAssetsStore.getState().symbolsByMarket.futures ?? [];
      useActiveAssetsStore.getState().setSymbolsForMarket('futures', held.filter((s) => s !== 'SOLUSDT'));
    }
  });

  it('a symbol added lives in the store with its precision; a removed row leaves the table and the checked list', async () => {
    shell.onCommand('get_exchange_symbols', () => ['BTCUSDT', 'SOLUSDT']);
    shell.onCommand('preload_asset_precisions', () => null);
    shell.onCommand('save_qiro_assets_proxy', () => 'Success');
    useActiveAssetsStore.setState({ symbolPrecisions: {} });
    useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
    const announced: { rows: { symbol: string; marketType: string }[] }[] = [];
    const onRows = (e: Event) => announced.push((e as CustomEvent).detail);
    window.addEventListener('controlPanelSymbolsChanged', onRows);
    await act(async () => root.render(<ControlPanel connectionStatus="connected" />));
    await typeSymbol('sol');
    window.removeEventListener('controlPanelSymbolsChanged', onRows);
    expect(messages()).toContain('Added: SOLUSDT');
    // The sidebar takes the rows by symbol and market type.
    expect(announced.at(-1)!.rows).toContainEqual(expect.objectContaining({ symbol: 'SOLUSDT', marketType: 'futures' }));
    expect(useActiveAssetsStore.getState().symbolsByMarket.futures).toContain('SOLUSDT');
    expect(useActiveAssetsStore.getState().symbolPrecisions.SOLUSDT).toMatchObject({ tickSize: 0.1, stepSize: 0.001 });
    expect(container.querySelector('[data-row="futures:SOLUSDT"]')).not.toBeNull();
    useAppStore.setState({ lastEventTime: 0 });
    await typeSymbol('SOL');
    expect(messages()).toContain('Symbol SOLUSDT already in list');

    const remove = (key: string) => container.querySelector(`[data-row="${key}"] button`) as HTMLButtonElement;
    await act(async () => remove('futures:BTCUSDT').click());
    expect(container.querySelector('[data-row="futures:BTCUSDT"]')).toBeNull();
    expect(useActiveAssetsStore.getState().checkedSymbols.futures).not.toContain('BTCUSDT');
    expect(useActiveAssetsStore.getState().symbolsByMarket.futures).toEqual(['SOLUSDT']);
    // A panel opened again (as after a restart) does not bring the removed row back.
    act(() => root.unmount());
    root = createRoot(container);
    await act(async () => root.render(<ControlPanel connectionStatus="connected" />));
    expect([...container.querySelectorAll('tr[data-row]')].map((r) => (r as HTMLElement).dataset.row)).toEqual(['futures:SOLUSDT']);
    // A removed symbol can be added again.
    await typeSymbol('BTC');
    expect(container.querySelector('[data-row="futures:BTCUSDT"]')).not.toBeNull();
  });

  it("draws the rows of the store's error list amber, by market", async () => {
    localStorage.setItem(
      snapshotKey('u1', 'futures'),
      JSON.stringify({ updatedAt: 1, rowMetricsBySymbol: { BTCUSDT: { nextFromId: 1 }, ETHUSDT: { nextFromId: 1 } } }),
    );
    localStorage.setItem(snapshotKey('u1', 'spot'), JSON.stringify({ updatedAt: 1, rowMetricsBySymbol: { BTCUSDT: { nextFromId: 1 } } }));
    useActiveAssetsStore.setState({ errorSymbols: [{ symbol: 'BTCUSDT', marketType: 'spot' }] });
    await act(async () => root.render(<ControlPanel connectionStatus="connected" />));
    const colour = (key: string) => (container.querySelector(`[data-row="${key}"] td:nth-child(2)`) as HTMLElement).style.color;
    expect([colour('spot:BTCUSDT'), colour('futures:BTCUSDT')]).toEqual(['rgb(234, 179, 8)', 'rgb(16, 185, 129)']);
    await act(async () => useActiveAssetsStore.setState({ errorSymbols: [] }));
    expect(colour('spot:BTCUSDT')).toBe('rgb(59, 130, 246)');
  });

  it('the export choice is read back from storage when the panel opens', async () => {
    localStorage.setItem(
      snapshotKey('u1', 'futures'),
      JSON.stringify({ updatedAt: 1, rowMetricsBySymbol: { BTCUSDT: { buyQtyTotal: 2 }, ETHUSDT: { sellQtyTotal: 1 } } }),
    );
    localStorage.setItem('tradeHistory:export:u1:futures', JSON.stringify(['btcusdt']));
    await act(async () => root.render(<ControlPanel connectionStatus="connected" />));
    const exportBox = (key: string) => container.querySelectorAll(`[data-row="${key}"] input[type="checkbox"]`)[1] as HTMLInputElement;
    expect(exportBox('futures:BTCUSDT').checked).toBe(true);
    expect(exportBox('futures:ETHUSDT').checked).toBe(false);
    expect(container.textContent).toContain('Export (1)');
  });

  it('without the exchange connection draws no table and disables the controls', async () => {
    useAppStore.setState({ binanceEnabled: false });
    await act(async () => root.render(<ControlPanel connectionStatus="connected" />));
    expect(container.querySelector('table')).toBeNull();
    expect(container.textContent).toContain('No Connection');
    expect((container.querySelector('button') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('chooseExportPath', () => {
  afterEach(() => {
    delete (window as { __NORVANE__?: unknown }).__NORVANE__;
  });

  it('opens the save dialog in the download folder the shell names', async () => {
    const pathCall = vi.fn(async (op: string, args: Record<string, unknown>) =>
      op === 'resolve_directory' && args.directory === 'download' ? '/home/trader/Downloads/' : null,
    );
    const dialogCall = vi.fn(async () => '/home/trader/Downloads/BTCUSDT.xlsx');
    (window as { __NORVANE__?: unknown }).__NORVANE__ = { path: { call: pathCall }, dialog: { call: dialogCall } };
    await expect(chooseExportPath('BTCUSDT.xlsx')).resolves.toBe('/home/trader/Downloads/BTCUSDT.xlsx');
    expect(dialogCall).toHaveBeenCalledWith('save', expect.objectContaining({ defaultPath: '/home/trader/Downloads/BTCUSDT.xlsx' }));
  });
});
