import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useActiveAssetsStore } from '../engine';
import { apiRateLimiter } from '../exchange-guards';
import { useAppStore } from '../shell/store';
import { FakeShell } from '../shell/testing/fakeShell';
import { AccountDetailModal } from './AccountDetailModal';
import {
  freeQty,
  livePriceText,
  loadReport,
  netQty,
  positionRole,
  positionRows,
  priceMark,
  spotFree,
  tradeRowsWithSpacers,
  tradeSideText,
  type PositionRow,
} from './accountReport';
import { closeQuantity, panicTexts, planQuickOrder } from './reportActions';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const noSleep = () => Promise.resolve();
const none = () => false;

describe('the report figures', () => {
  it('a LONG of 2 and a SHORT of 1 give two rows, SHORT first, net +1', () => {
    const rows = positionRows([{ symbol: 'btcusdt', long_qty: 2, short_qty: 1, long_entry_price: 100, short_entry_price: 110 }], none);
    expect(rows.map((r) => r.side)).toEqual(['SHORT', 'LONG']);
    expect(netQty(rows, 'BTCUSDT')).toBe(1);
  });

  it.each([
    ['a LONG of 5 with SELL orders of 3 and 4', 'LONG', 0],
    ['a SHORT of 5 with a BUY order of 1', 'SHORT', 4],
  ])('free quantity: %s', (_name, side, free) => {
    const row: PositionRow = { symbol: 'BTCUSDT', side: side as 'LONG', qty: 5, entry: 1 };
    const orders = [
      { symbol: 'BTCUSDT', side: 'SELL', quantity: 3 },
      { symbol: 'BTCUSDT', side: 'SELL', origQty: 4 },
      { symbol: 'BTCUSDT', side: 'BUY', quantity: 1 },
    ];
    expect(freeQty(row, orders)).toBe(free);
  });

  it.each([
    [101, 0.7, 'approaching'],
    [100.5, 0.7, 'alert'],
    [103, 0.7, null],
  ])('an order at %s against live 100 with gridValue %s is %s', (price, gridValue, mark) => {
    expect(priceMark(100, price, gridValue)).toBe(mark);
  });

  it.each([
    [{ side: 'BUY', positionSide: 'LONG' }, 'LO'],
    [{ side: 'SELL', positionSide: 'LONG' }, 'LC'],
    [{ side: 'SELL', positionSide: 'SHORT' }, 'SO'],
    [{ side: 'BUY', positionSide: 'SHORT' }, 'SC'],
    [{ side: 'BUY', positionSide: 'BOTH', reduceOnly: true }, 'SC'],
    [{ side: 'SELL' }, 'SO'],
  ])('role of %o is %s', (order, role) => {
    expect(positionRole(order)).toBe(role);
  });

  it.each([
    [{ side: 'BUY', position_side: 'LONG' }, 'futures', 'BUY (LO)'],
    [{ side: 'SELL', positionSide: 'LONG' }, 'futures', 'SELL (LC)'],
    [{ is_buyer: false, position_side: 'SHORT' }, 'futures', 'SELL (SO)'],
    [{ isBuyer: true, position_side: 'SHORT' }, 'futures', 'BUY (SC)'],
    [{ side: 'BUY', position_side: 'BOTH' }, 'futures', 'BUY (LO)'],
    [{ side: 'BUY', position_side: 'LONG' }, 'spot', 'BUY'],
  ])('a trade %o on %s shows as %s', (trade, market, shown) => {
    expect(tradeSideText(trade, market)).toBe(shown);
  });

  it('the trade list puts a spacer row wherever the local day changes', () => {
    const at = (day: number, hour: number) => new Date(2026, 4, day, hour).getTime();
    const trades = [{ id: 1, time: at(3, 9) }, { id: 2, time: at(3, 1) }, { id: 3, time: at(2, 23) }, { id: 4, time: 0 }, { id: 5, time: at(1, 12) / 1000 }];
    expect(tradeRowsWithSpacers(trades).map((r) => (r.kind === 'spacer' ? '-' : String(r.trade.id)))).toEqual(['1', '2', '-', '3', '4', '-', '5']);
  });

  it.each([
    [101.234567, 2, 120, '101.23'],
    [0.0123456, 2, '0.01235', '0.01235'],
    [0.0123456, 4, '0.012', '0.0123'],
    [null, 2, 120, '-'],
  ])('live %s with price decimals %s beside an order at %s reads %s', (live, decimals, price, shown) => {
    expect(livePriceText(live, decimals, price)).toBe(shown);
  });

  it("the USDT balance's free part subtracts price × quantity of every open spot BUY on a USDT pair", () => {
    const orders = [
      { symbol: 'ETHUSDT', side: 'BUY', price: 100, quantity: 2 },
      { symbol: 'SOLUSDT', side: 'BUY', price: 10, origQty: 3 },
      { symbol: 'ETHUSDT', side: 'SELL', price: 200, quantity: 1 },
    ];
    expect(spotFree({ symbol: 'USDTUSDT', long_qty: 1000 }, orders)).toBe(770);
    expect(spotFree({ symbol: 'ETHUSDT', long_qty: 3 }, orders)).toBe(2);
  });

  it.each([
    [7, 1 / 6, 1],
    [0.5, 1 / 2, 0.2],
    [1.25, 1 / 3, 0.41],
    [3, 1, 3],
  ])('a position of %s closed at %s closes %s', (qty, ratio, out) => {
    expect(closeQuantity(qty, ratio)).toBe(out);
  });

  it.each([
    ['BUY', [], { quantity: 0.2, price: 99.8 }],
    ['SELL', [], { quantity: 0.2, price: 100.2 }],
    ['BUY', [{ side: 'BUY', origQty: 0.1 }], { quantity: 0.1, price: 99.8 }],
  ])('a quick %s at live 100 with orders %o is %o', (side, orders, plan) => {
    expect(planQuickOrder({ side: side as 'BUY', live: 100, priceDecimals: 2, qtyDecimals: 3, stepSize: 0.001, orders, volumeLimit: null })).toEqual(plan);
  });

  it('panic texts name the count, the side and the market; Turkish puts the market first', () => {
    expect(panicTexts('EN', 'orders', 'BUY', 'futures', 3)).toEqual({
      title: 'CANCEL BUY ORDERS (FUTURES)',
      question: 'This action will permanently cancel a total of 3 pending BUY open orders on your FUTURES account. Are you sure?',
    });
    expect(panicTexts('TR', 'orders', null, 'spot', 2).question).toBe('Bu işlem SPOT hesabınızdaki toplam 2 adet bekleyen  açık emri kalıcı olarak iptal edecektir. Emin misiniz?');
    expect(panicTexts('EN', 'positions', null, 'futures', 1).title).toBe('CLOSE ALL POSITIONS (FUTURES)');
  });
});

let shell: FakeShell;
let root: Root;
let host: HTMLDivElement;
let failSpotOrders: boolean;
let tradesAnswer: (args: Record<string, unknown>) => unknown;

const text = () => host.textContent ?? '';
const calls = (cmd: string) => shell.commands.filter((c) => c.cmd === cmd);
const flush = async () => {
  for (let i = 0; i < 20; i++) await act(async () => await Promise.resolve());
};
const button = (label: string, scope: ParentNode = host) =>
  [...scope.querySelectorAll('button')].find((b) => b.textContent === label || b.title === label) as HTMLButtonElement;
const click = async (b: HTMLElement) => {
  await act(async () => b.click());
  await flush();
};
const open = async (detail: Record<string, unknown> = {}) => {
  await act(async () => window.dispatchEvent(new CustomEvent('openDetailedReport', { detail })));
  await flush();
};

beforeEach(() => {
  localStorage.clear();
  // The all-symbol order reads weigh more than one limiter window; the report's own pacing is what is tested here.
  vi.spyOn(apiRateLimiter, 'recordCall').mockResolvedValue(undefined);
  failSpotOrders = false;
  useAppStore.setState({ loggedInUser: { userCode: 'u1' } as never, marketType: 'futures', gridValue: 0.7, accountWebSocketBanUntil: null, isBanned: false });
  useActiveAssetsStore.setState({ checked: { futures: [], spot: [] } });
  window.__futuresAllOrders = [
    { symbol: 'BTCUSDT', side: 'SELL', positionSide: 'LONG', orderId: 11 },
    { symbol: 'BTCUSDT', side: 'SELL', positionSide: 'SHORT', orderId: 12 },
  ] as never;
  tradesAnswer = (args) => [
    { id: 1, side: 'BUY', qty: '2', price: '100', time: 1_700_000_000_000, symbol: args.symbol },
    { id: 2, side: 'SELL', qty: '1', price: '130', time: 1_700_000_100_000, symbol: args.symbol },
  ];
  shell = new FakeShell().install();
  shell.onCommand('get_futures_positions', (args) =>
    args.marketType === 'spot'
      ? [{ symbol: 'USDTUSDT', long_qty: 500 }, { symbol: 'ETHUSDT', long_qty: 0 }]
      : [{ symbol: 'BTCUSDT', long_qty: 2, short_qty: 1, long_entry_price: 100, short_entry_price: 110 }],
  );
  shell.onCommand('get_futures_orders', (args) => {
    if (args.marketType === 'spot') {
      if (failSpotOrders) throw new Error('<b>down</b>');
      return [];
    }
    return [{ symbol: 'BTCUSDT', side: 'SELL', positionSide: 'LONG', price: 120, quantity: 1, orderId: 11, type: 'LIMIT' }];
  });
  shell.onCommand('get_merged_user_trades', (args) => tradesAnswer(args));
  shell.onCommand('cancel_futures_order', () => ({ ok: true }));
  shell.onCommand('panic_close_all_orders', () => 1);
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root.render(<AccountDetailModal sleep={noSleep} />));
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.restoreAllMocks();
});

describe('the account status report', () => {
  it('one failing account read lists its message as text and still shows the other three parts', async () => {
    failSpotOrders = true;
    const data = await loadReport('u1', noSleep);
    expect(data.errors).toEqual(['Spot emirleri alınamadı: <b>down</b>']);
    expect(data.futuresPositions).toHaveLength(1);
    await open();
    expect(text()).toContain('Bazı veriler yüklenemedi:');
    expect(host.querySelector('.report-errors b')).toBeNull();
    expect(text()).toContain('Active Positions (2)');
    expect(text()).toContain('Asset Balances (1)');
  });

  it("opened for an asset shows its fills with the list's own figures when the snapshot has none", async () => {
    await open({ symbol: ' btcusdt ' });
    expect(calls('get_merged_user_trades')[0].args).toMatchObject({ userCode: 'u1', symbol: 'BTCUSDT', limit: 100, marketType: 'futures', deep: false });
    const side = host.querySelector('[data-testid="report-trades"]')!;
    expect(side.querySelectorAll('tbody tr')).toHaveLength(2);
    expect(side.querySelector('[data-figure="avg-buy"]')!.textContent).toBe('$100.00');
    expect(side.querySelector('[data-figure="avg-sell"]')!.textContent).toBe('$130.00');
    expect(side.querySelector('[data-figure="pnl"]')!.textContent).toBe('$30.00');
    expect(text()).toContain('NET +1');
  });

  it("a futures asset's fills show their position role, a spacer at each day change, and the live price with the order's digits", async () => {
    const day = (d: number) => new Date(2026, 4, d, 12).getTime();
    tradesAnswer = () => [
      { id: 3, side: 'SELL', qty: '1', price: '130', time: day(3), position_side: 'LONG' },
      { id: 2, side: 'BUY', qty: '1', price: '120', time: day(2), position_side: 'LONG' },
      { id: 1, side: 'BUY', qty: '1', price: '110', time: day(2) - 3_600_000, position_side: 'SHORT' },
    ];
    localStorage.setItem('BTCUSDT_header_price', '101.234567');
    shell.onCommand('get_futures_orders', (args) =>
      args.marketType === 'spot' ? [] : [{ symbol: 'BTCUSDT', side: 'SELL', positionSide: 'LONG', price: '120.125', quantity: 1, orderId: 11, type: 'LIMIT' }],
    );
    await open({ symbol: 'BTCUSDT' });
    const list = host.querySelector('[data-testid="report-trades"]')!;
    const sides = [...list.querySelectorAll('tr[data-trade]')].map((r) => r.children[1].textContent);
    expect(sides).toEqual(['SELL (LC)', 'BUY (LO)', 'BUY (SC)']);
    const kinds = [...list.querySelectorAll('tbody tr')].map((r) => (r.hasAttribute('data-spacer') ? '-' : 't'));
    expect(kinds).toEqual(['t', '-', 't', 't']);
    const orders = host.querySelector('[data-table="futures-orders"]')!;
    expect(orders.querySelector('[data-cell="live"]')!.textContent).toBe('101.235');
  });

  it("the tables mark the selected asset's rows, each further asset's first row and each fill's side and role", async () => {
    shell.onCommand('get_futures_orders', (args) =>
      args.marketType === 'spot'
        ? []
        : [
            { symbol: 'BTCUSDT', side: 'SELL', positionSide: 'LONG', price: 120, quantity: 1, orderId: 11, type: 'LIMIT' },
            { symbol: 'ETHUSDT', side: 'BUY', positionSide: 'LONG', price: 10, quantity: 1, orderId: 21, type: 'LIMIT' },
            { symbol: 'ETHUSDT', side: 'SELL', positionSide: 'SHORT', price: 12, quantity: 1, orderId: 22, type: 'LIMIT' },
          ],
    );
    tradesAnswer = () => [
      { id: 2, side: 'SELL', qty: '1', price: '130', time: 1_700_000_100_000, position_side: 'LONG', is_maker: true },
      { id: 1, side: 'BUY', qty: '2', price: '100', time: 1_700_000_000_000, position_side: 'LONG' },
    ];
    await open({ symbol: 'ETHUSDT' });
    const orderRows = [...host.querySelectorAll('[data-table="futures-orders"] tbody tr')];
    expect(orderRows.map((r) => [r.classList.contains('highlighted-row'), r.classList.contains('group-start-row')])).toEqual([
      [false, false],
      [true, true],
      [true, false],
    ]);
    const fills = [...host.querySelectorAll('[data-testid="report-trades"] tr[data-trade]')];
    expect(fills.map((r) => [r.className, r.querySelector('.history-side-cell .badge')!.className, r.lastElementChild!.className])).toEqual([
      ['trade-row-sell', 'badge sell', 'maker-cell'],
      ['trade-row-buy', 'badge buy', ''],
    ]);
    expect(host.querySelector('[data-figure="pnl"]')!.className).toBe('side-panel-badge pnl positive');
  });

  it('in All Assets mode the total realized profit is the sum over the snapshot', async () => {
    localStorage.setItem('tradeHistory:snapshot:u1:futures', JSON.stringify({ rowMetricsBySymbol: { BTCUSDT: { totalPnl: 30 }, ETHUSDT: { totalPnl: -5.5 }, XRPUSDT: { totalPnl: null } } }));
    await open({ forceAll: true });
    expect(host.querySelector('[data-figure="total-pnl"]')!.textContent).toBe('PnL: $24.50');
    expect(text()).toContain('FILLED ORDERS');
  });

  it('an asset answer arriving after the user clicked another asset is discarded', async () => {
    let release: (v: unknown) => void = () => undefined;
    tradesAnswer = () => new Promise((r) => (release = r));
    await open({ symbol: 'BTCUSDT' });
    const slow = release;
    tradesAnswer = () => [{ id: 9, side: 'SELL', qty: '4', price: '7', time: 1_700_000_000_000 }];
    await click(button('BTC'));
    slow([{ id: 1, side: 'BUY', qty: '1', price: '1', time: 1 }, { id: 2, side: 'BUY', qty: '1', price: '1', time: 2 }]);
    await flush();
    expect(host.querySelectorAll('[data-testid="report-trades"] tbody tr')).toHaveLength(1);
  });

  it('a single cancel names its market and takes the split twin along, never switching the shared client', async () => {
    await open();
    const orders = host.querySelector('[data-table="futures-orders"]')!;
    await click(button('Cancel Order', orders));
    expect(calls('cancel_futures_order').map((c) => c.args)).toEqual([
      { userCode: 'u1', symbol: 'BTCUSDT', orderId: 11, marketType: 'futures' },
      { userCode: 'u1', symbol: 'BTCUSDT', orderId: 12, marketType: 'futures' },
    ]);
    expect(calls('set_market_type')).toHaveLength(0);
    expect(window.__futuresAllOrders).toEqual([]);
  });

  it('a panic cancel asks first and runs only on confirm; a button without such orders is disabled', async () => {
    await open();
    const futures = host.querySelector('[data-section="futures"]')!;
    expect(button('CANCEL BUY', futures).disabled).toBe(true);
    await click(button('CANCEL SELL', futures));
    expect(text()).toContain('CANCEL SELL ORDERS (FUTURES)');
    expect(calls('panic_close_all_orders')).toHaveLength(0);
    await click(button('CONFIRM'));
    expect(calls('panic_close_all_orders')[0].args).toEqual({ userCode: 'u1', marketType: 'futures', side: 'SELL' });
  });
});
