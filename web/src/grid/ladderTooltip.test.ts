import { describe, expect, it } from 'vitest';
import { ladderTooltip, ladderTooltipPosition, type LadderInputs, type LadderRow } from './ladderTooltip';
import type { GridSessionSnapshot, GridSessionStatus } from './types';

// Levels 96, 98, 100, 102, 104 (each price as a buy and a sell record), band 96 … 104.
function session(status: GridSessionStatus, next: { buy?: number; sell?: number } = {}): GridSessionSnapshot {
  const prices = [96, 98, 100, 102, 104];
  return {
    id: 's1',
    status,
    params: { lowerPrice: 96, upperPrice: 104, nextBuyPrice: next.buy, nextSellPrice: next.sell },
    levels: prices.flatMap((price) => [
      { price, side: 'buy' },
      { price, side: 'sell' },
    ]),
  } as unknown as GridSessionSnapshot;
}

/** The rows as "buy price/percent | sell price/percent". */
function shown(rows: LadderRow[]): string[] {
  const side = (c: LadderRow['buy']): string => (c ? `${c.price}/${c.percent}${c.near ? '*' : ''}` : '');
  return rows.map((r) => `${side(r.buy)}|${side(r.sell)}`);
}

describe('ladderTooltip', () => {
  const cases: { name: string; s: GridSessionSnapshot; inputs: LadderInputs; want: string[] }[] = [
    {
      name: 'a working session starts at its next buy and sell',
      s: session('active', { buy: 98, sell: 102 }),
      inputs: { live: 100 },
      want: ['98/2.0|102/2.0', '96/4.0|104/4.0'],
    },
    {
      name: 'inside the band without next prices: the levels around the last trade price',
      s: session('pending'),
      inputs: { live: 100.5, mapPrice: 101 },
      want: ['100/0.5*|102/1.5', '98/2.5|104/3.5', '96/4.5|'],
    },
    {
      name: 'inside the band without a last trade price: the levels around the live price',
      s: session('pending'),
      inputs: { live: 99 },
      want: ['98/1.0|100/1.0', '96/3.0|102/3.0', '|104/5.1'],
    },
    {
      name: 'outside the band an active frozen record gives the starts',
      s: session('pending'),
      inputs: { live: 110, frozen: { active: true, type: 'top', buyPrice: 100, sellPrice: 104 } },
      want: ['100/9.1|104/5.5', '98/10.9|', '96/12.7|'],
    },
    {
      name: 'above the band: the second-highest level as buy, no sells',
      s: session('pending'),
      inputs: { live: 110 },
      want: ['102/7.3|', '100/9.1|', '98/10.9|', '96/12.7|'],
    },
    {
      name: 'below the band: the second-lowest level as sell, no buys',
      s: session('pending'),
      inputs: { live: 90 },
      want: ['|98/8.9', '|100/11.1', '|102/13.3', '|104/15.6'],
    },
    {
      name: 'without a live price there is one empty row and no distances',
      s: session('pending'),
      inputs: { live: 0 },
      want: ['|'],
    },
    {
      name: 'a working session with only one next price falls back to the band rule',
      s: session('active', { buy: 98 }),
      inputs: { live: 101, mapPrice: 100 },
      want: ['98/3.0|102/1.0*', '96/5.0|104/3.0'],
    },
  ];
  it.each(cases)('$name', ({ s, inputs, want }) => {
    const tip = ladderTooltip(s, inputs);
    expect(tip.empty).toBe(false);
    expect({ lower: tip.lower, upper: tip.upper }).toEqual({ lower: 96, upper: 104 });
    expect(shown(tip.rows)).toEqual(want);
  });

  it('lists a cancelled session\'s open closing orders in their side\'s column, or marks it empty', () => {
    const cancelled = session('paused', { buy: 98, sell: 102 });
    const sell = ladderTooltip(cancelled, {
      live: 100,
      manualClose: { posValue: 2, side: 'sell', entries: [{ price: 100.5, quantity: 1 }, { price: 103, quantity: 1 }] },
    });
    expect(shown(sell.rows)).toEqual(['|100.5/0.5*', '|103/3.0']);
    const buy = ladderTooltip(cancelled, { live: 100, manualClose: { posValue: -1, side: 'buy', entries: [{ price: 97, quantity: 1 }] } });
    expect(shown(buy.rows)).toEqual(['97/3.0|']);
    for (const manualClose of [null, { posValue: 0, side: 'buy' as const, entries: [] }]) {
      const none = ladderTooltip(cancelled, { live: 100, manualClose });
      expect(none.empty).toBe(true);
      expect(none.rows).toEqual([]);
    }
  });
});

describe('ladderTooltipPosition', () => {
  it.each([
    { name: 'right of the cell and below it', cell: { left: 100, bottom: 300 }, width: 1400, want: { left: 665, top: 305 } },
    { name: 'past the right edge: pulled back 440 px from it', cell: { left: 600, bottom: 300 }, width: 1400, want: { left: 960, top: 305 } },
    { name: 'exactly fitting stays', cell: { left: 435, bottom: 0 }, width: 1400, want: { left: 1000, top: 5 } },
    { name: 'left of the 10 px margin: at 0', cell: { left: -560, bottom: 20 }, width: 1400, want: { left: 0, top: 25 } },
    { name: 'a window narrower than the gap: at 0', cell: { left: 0, bottom: 20 }, width: 300, want: { left: 0, top: 25 } },
  ])('$name', ({ cell, width, want }) => {
    expect(ladderTooltipPosition(cell, width)).toEqual(want);
  });
});
