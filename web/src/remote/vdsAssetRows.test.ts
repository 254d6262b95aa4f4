import { describe, expect, it } from 'vitest';
import { orderHighlights, shareFlagged } from './assetsPanelMath';
import { computePanelRows, formatNetQty, formatPanelPrice, otherPill, panelOrders, type PanelInputs } from './vdsAssetRows';

function inputs(over: Partial<PanelInputs> = {}, storage: Record<string, string> = {}): PanelInputs {
  return {
    loggedIn: true,
    marketType: 'futures',
    knownSymbols: [],
    closeTracked: [],
    sessions: [],
    orders: [],
    holdings: [],
    stats: {},
    filledStats: {},
    ribbon: {},
    percentages: {},
    totalPositionCentral: 0,
    stored: (k) => storage[k] ?? null,
    livePrices: {},
    futuresTicker: () => 0,
    spotTicker: () => 0,
    futuresPrice: () => 0,
    pnlPercentage: 15,
    marginBalance: 1000,
    sortByDistance: true,
    ...over,
  };
}

const order = (symbol: string, side: string, price: number, qty: number, orderId = 1) => ({ symbol, side, price: String(price), origQty: String(qty), orderId });

describe('VDS asset rows', () => {
  it('gives a session-only symbol a close-watch row and a bare known symbol none', () => {
    const r = computePanelRows(inputs({ knownSymbols: ['XRPUSDT', 'ADAUSDT'], sessions: [{ symbol: 'adausdt', nextBuyPrice: 0.5, nextSellPrice: 0.6 }] }));
    expect(r.closeWatch.map((x) => x.baseSym)).toEqual(['ADA']);
    expect(r.others).toEqual([]);
    expect(r.closeWatch[0].closestBuyPrice).toBe(0.5);
    expect(r.closeWatch[0].livePrice).toBeCloseTo(0.55);
  });

  it('shows nothing while logged out', () => {
    const r = computePanelRows(inputs({ loggedIn: false, closeTracked: ['BTCUSDT'] }));
    expect(r.closeWatch).toEqual([]);
  });

  it.each([
    // [case, holdings, storage, expected long, short, net]
    ['long holding', [{ symbol: 'SOLUSDT', type: 'long', amount: 2, entryPrice: 100 }], {}, 2, 0, 2],
    ['short holding as text', [{ symbol: 'SOLUSDT', type: 'short', positionAmt: '-3', entryPrice: '1,00' }], {}, 0, 3, -3],
    ['stored quantities', [], { SOL_long_qty: '1.5', SOLUSDT_short_qty: '0.5' }, 1.5, 0.5, 1],
    ['stored net only', [], { SOL_net_position: '-4' }, 0, 0, -4],
    ['spot holding of another market', [{ symbol: 'SOL', type: 'long', amount: 2, market: 'spot' }], {}, 0, 0, 0],
  ] as const)('%s', (_name, holdings, storage, long, short, net) => {
    const r = computePanelRows(inputs({ knownSymbols: ['SOLUSDT'], holdings: [...holdings], livePrices: { SOLUSDT: 100 } }, { ...storage }));
    const row = r.others.find((x) => x.baseSym === 'SOL');
    if (long === 0 && short === 0 && net === 0) {
      expect(row).toBeUndefined();
      return;
    }
    expect([row?.longQty, row?.shortQty, row?.netPosQty]).toEqual([long, short, net]);
  });

  it('finds the closest orders, counts pending per side and the free quantity', () => {
    const r = computePanelRows(
      inputs({
        knownSymbols: ['SOLUSDT'],
        holdings: [{ symbol: 'SOLUSDT', type: 'long', amount: 2, entryPrice: 100 }],
        orders: panelOrders([order('SOLUSDT', 'SELL', 110, 1, 1), order('SOLUSDT', 'SELL', 120, 0.5, 2), order('SOLUSDT', 'BUY', 90, 1, 3), order('SOLUSDT', 'BUY', 95, 1, 4)]),
        livePrices: { SOL: 105 },
      }),
    );
    const row = r.others[0];
    expect([row.closestBuyPrice, row.closestSellPrice, row.closestBuyOrder?.orderId, row.closestSellOrder?.orderId]).toEqual([95, 110, '4', '1']);
    expect([row.pendingBuyCount, row.pendingSellCount, row.pendingSellQty]).toEqual([2, 2, 1.5]);
    expect(row.totalFreeQty).toBeCloseTo(0.5);
    expect(row.totalPnL).toBe(10);
    expect(r.summary).toEqual({ signedNetPositionUsd: 210, otherAssetsTotalPnL: 10, pendingOrders: 4 });
  });

  it('projects a long of 2 at 100 through sells of 1 at 110 and 1 at 120 with live 105 to 30', () => {
    const r = computePanelRows(
      inputs({
        knownSymbols: ['SOLUSDT'],
        holdings: [{ symbol: 'SOLUSDT', type: 'long', amount: 2, entryPrice: 100 }],
        orders: panelOrders([order('SOLUSDT', 'SELL', 110, 1), order('SOLUSDT', 'SELL', 120, 1, 2)]),
        livePrices: { SOLUSDT: 105 },
      }),
    );
    expect(r.others[0].projectedPnL).toBe(30);
    expect(otherPill(r.others).pnlK).toBe('0.03K');
  });

  it.each([
    // [case, over, expected pnl, reached]
    ['entries, not reached', {}, 10, false],
    ['ribbon override on another row', { ribbon: { SOL: { pnl: 40, hasPnL: true } } }, 40, true],
    ['statistics override only on close-watch rows', { stats: { SOLUSDT: { pnl1000: 99 } } }, 10, false],
  ] as const)('profit: %s', (_n, over, pnl, reached) => {
    const r = computePanelRows(
      inputs({ knownSymbols: ['SOLUSDT'], holdings: [{ symbol: 'SOLUSDT', type: 'long', amount: 2, entryPrice: 100 }], livePrices: { SOLUSDT: 105 }, ...over }),
    );
    expect([r.others[0].totalPnL, r.others[0].isReached]).toEqual([pnl, reached]);
  });

  it('takes the close-watch profit from the statistics first', () => {
    const r = computePanelRows(inputs({ closeTracked: ['SOLUSDT'], stats: { SOL: { pnl1000: 7, price: 50 } }, ribbon: { CLOSE_WATCH_SOL: { pnl: 3 } } }));
    expect([r.closeWatch[0].totalPnL, r.closeWatch[0].livePrice]).toEqual([7, 50]);
    expect(r.summary.otherAssetsTotalPnL).toBe(0);
  });

  it('sorts other rows by order distance, then profit, then symbol; by position when asked', () => {
    const orders = panelOrders([order('AAAUSDT', 'BUY', 90, 1), order('BBBUSDT', 'BUY', 99, 1), order('CCCUSDT', 'BUY', 90, 1)]);
    const base = {
      knownSymbols: ['AAAUSDT', 'BBBUSDT', 'CCCUSDT'],
      orders,
      livePrices: { AAA: 100, BBB: 100, CCC: 100 },
      ribbon: { CCC: { pnl: 5 } },
      holdings: [{ symbol: 'AAAUSDT', type: 'long', amount: 1, entryPrice: 100 }],
    };
    expect(computePanelRows(inputs(base)).others.map((r) => r.baseSym)).toEqual(['BBB', 'CCC', 'AAA']);
    expect(computePanelRows(inputs({ ...base, sortByDistance: false })).others.map((r) => r.baseSym)).toEqual(['AAA', 'CCC', 'BBB']);
  });

  it('computes the share from the total when none is stored', () => {
    const r = computePanelRows(
      inputs({ knownSymbols: ['SOLUSDT'], holdings: [{ symbol: 'SOLUSDT', type: 'long', amount: 2, entryPrice: 100 }], livePrices: { SOLUSDT: 100 }, totalPositionCentral: 800 }),
    );
    expect(r.others[0].posPercentage).toBe(25);
  });

  it('the buy at 99.95 is near and blinks, the sell at 100.20 is the farther', () => {
    const h = orderHighlights(100, 99.95, 100.2);
    expect([h.buy.className, h.buy.blink, h.sell.className, h.sell.blink]).toEqual(['close-btn', true, 'further-btn', false]);
  });

  it('with eleven other rows the threshold is 5 % and 1.8 % never flags', () => {
    expect(shareFlagged(false, 5.1, 11)).toBe(true);
    expect(shareFlagged(false, 5, 11)).toBe(false);
    expect(shareFlagged(false, 1.8, 20)).toBe(false);
  });

  it.each([
    [0.001234, '0.001234'],
    [0.5, '0.5000'],
    [5, '5.000'],
    [12345.678, '12,345.68'],
    [0, '-'],
  ])('price %s shows as %s', (v, text) => expect(formatPanelPrice(v)).toBe(text));

  it('net quantity cuts trailing zeros and shows flat as "-"', () => {
    expect([formatNetQty(1.5), formatNetQty(-0.12345), formatNetQty(0.000001)]).toEqual(['1.5', '-0.1235', '-']);
  });

  it('ignores orders with unusable symbols or sides', () => {
    expect(panelOrders([order('bad sym', 'BUY', 1, 1), order('SOLUSDT', 'HOLD', 1, 1), { symbol: 'SOLUSDT', side: 'buy', price: 'x', qty: 2 }]).map((o) => [o.symbol, o.price, o.qty])).toEqual([['SOLUSDT', 0, 2]]);
  });
});
