import { describe, expect, it } from 'vitest';
import {
  DEFAULT_FORM_FIELDS,
  basicRefusal,
  correctedMinPrice,
  createRefusal,
  deriveGridForm,
  formLevels,
  formSymbol,
  gridCountTone,
  quantityText,
  quantityValue,
  rangeWidthTone,
  type GridFormFields,
} from './gridForm';
import {
  deleteRow,
  missingPriceRefusal,
  positionRefusal,
  resizeRows,
  rowCountFor,
  sortedForSave,
  typedPrice,
} from './manualClose';
import type { GridMarginMode, GridSession } from './types';

function fields(extra: Partial<GridFormFields> = {}): GridFormFields {
  return { ...DEFAULT_FORM_FIELDS, symbol: 'BTC', minPrice: 100, rangeWidth: 22, gridCount: 22, quantity: 1, gridType: 'arithmetic', ...extra };
}

function existing(symbol: string, marginMode: GridMarginMode = 'cross'): GridSession {
  return {
    id: `session_${symbol}_${marginMode}_${Math.random()}`,
    params: { symbol, marginMode } as GridSession['params'],
    status: 'active',
    levels: [],
    createdAt: '',
    totalTriggers: 0,
    totalPnL: 0,
    lastTradeDirection: null,
    marketType: 'futures',
  };
}

describe('derivation', () => {
  it('arithmetic band of 22 steps: trigger row 11 at 111, rows 122 … 100', () => {
    const d = deriveGridForm(fields(), 2, 'futures');
    expect([d.lower, d.upper, d.step, d.trigger, d.startRow]).toEqual([100, 122, 1, 111, 11]);
    expect(d.rows).toHaveLength(23);
    expect(d.rows[0]).toBe(122);
    expect(d.rows[22]).toBe(100);
  });

  it.each([
    [4, 100, 22.5, 22, 111.25],
    [1, 100, 23, 22, 112],
    [2, 100, 22.5, 22, 111.3],
  ])('tick decimals %i round the trigger to one fewer, at most 2', (decimals, min, width, count, trigger) => {
    expect(deriveGridForm(fields({ minPrice: min, rangeWidth: width, gridCount: count }), decimals, 'futures').trigger).toBe(
      trigger,
    );
  });

  it('geometric rows are highest first and a band without a lower price has none', () => {
    const d = deriveGridForm(fields({ gridType: 'geometric', rangeWidth: 300, gridCount: 2 }), 2, 'futures');
    expect(d.rows).toEqual([400, 200, 100]);
    expect(deriveGridForm(fields({ gridType: 'geometric', minPrice: 0 }), 2, 'futures').rows).toEqual([]);
  });

  it('position columns and the initial position per side, exact on fractional quantities', () => {
    const long = deriveGridForm(fields({ gridCount: 4, rangeWidth: 4, quantity: 0.1, side: 'long' }), 2, 'futures');
    expect(long.longColumn).toEqual([0, 0.1, 0.2, 0.3, 0.4]);
    expect(long.shortColumn).toEqual([0.4, 0.3, 0.2, 0.1, 0]);
    expect(long.initialPosition).toBe(0.2);
    expect(long.position).toBe(0.2);
    const short = deriveGridForm(fields({ gridCount: 4, rangeWidth: 4, quantity: 0.1, side: 'short', balanceCoefficient: 25 }), 2, 'futures');
    expect(short.initialPosition).toBe(-0.3);
    expect(short.position).toBe(0.3);
    const spot = deriveGridForm(fields({ gridCount: 4, rangeWidth: 4, quantity: 0.1, side: 'short' }), 2, 'spot');
    expect(spot.shortColumn).toEqual([]);
    expect(spot.initialPosition).toBe(0);
    expect(deriveGridForm(fields({ side: 'neutral' }), 2, 'futures').initialPosition).toBe(0);
  });

  it('level records: two per row, level 1 the highest price', () => {
    const levels = formLevels([122, 121], 0.5, 1000, () => 0.25);
    expect(levels.map((l) => [l.id, l.level, l.price, l.side, l.totalValue])).toEqual([
      ['buy_0_1000_0.25', 1, 122, 'buy', 61],
      ['sell_0_1000_0.25', 1, 122, 'sell', 61],
      ['buy_1_1000_0.25', 2, 121, 'buy', 60.5],
      ['sell_1_1000_0.25', 2, 121, 'sell', 60.5],
    ]);
  });

  it('symbols and quantity text', () => {
    expect([formSymbol(' btc '), formSymbol('ethusdt'), formSymbol('  ')]).toEqual(['BTCUSDT', 'ETHUSDT', '']);
    expect(quantityText('0.001')).toBe('0,001');
    expect(quantityText('0,00001')).toBeNull();
    expect(quantityText('1,2,3')).toBeNull();
    expect(quantityValue('0,5')).toBe(0.5);
    expect(quantityValue('')).toBe(0);
  });
});

describe('submit checks', () => {
  const ok = fields();
  const derived = deriveGridForm(ok, 2, 'futures');
  const refusal = (f: GridFormFields, sessions: GridSession[] = [], market: 'futures' | 'spot' = 'futures') =>
    createRefusal(f, deriveGridForm(f, 2, market), sessions, market, 2);

  it('passes a sound form', () => {
    expect(createRefusal(ok, derived, [], 'futures', 2)).toBeNull();
  });

  it.each([
    ['no symbol', fields({ symbol: '' }), [], 'futures', '❌ Asset (Symbol) is required!'],
    ['no minimum', fields({ minPrice: 0 }), [], 'futures', '❌ Minimum price is required'],
    ['no width', fields({ rangeWidth: -1 }), [], 'futures', '❌ Range width is required'],
    ['grid count 1', fields({ gridCount: 1 }), [], 'futures', '❌ Grid count must be between 2 and 169!\n\nCurrent: 1'],
    ['grid count 170', fields({ gridCount: 170 }), [], 'futures', '❌ Grid count must be between 2 and 169!'],
    ['no quantity', fields({ quantity: 0 }), [], 'futures', '❌ Quantity is required'],
    [
      'an eleventh session',
      fields(),
      Array.from({ length: 10 }, (_, i) => existing(['AUSDT', 'BUSDT', 'CUSDT'][i % 3], 'isolated')),
      'futures',
      '❌ Maximum 10 sessions allowed!',
    ],
    [
      'a seventh symbol',
      fields(),
      ['AUSDT', 'BUSDT', 'CUSDT', 'DUSDT', 'EUSDT', 'FUSDT'].map((s) => existing(s)),
      'futures',
      '❌ Maximum 6 different assets allowed!\n\nCurrent assets (6):\nAUSDT, BUSDT, CUSDT, DUSDT, EUSDT, FUSDT\n\nYou are trying to add: BTCUSDT',
    ],
    ['short on spot', fields({ side: 'short' }), [], 'spot', '❌ Short trading not allowed in Spot market!'],
    ['a second cross session', fields(), [existing('BTCUSDT')], 'futures', '❌ There is already a CROSS margin session for BTCUSDT!'],
    [
      'a fifth isolated session',
      fields({ marginMode: 'isolated' }),
      ['AUSDT', 'BUSDT', 'CUSDT', 'DUSDT'].map((s) => existing(s, 'isolated')),
      'futures',
      '❌ Maximum 4 ISOLATED margin sessions allowed!\n\nCurrent ISOLATED sessions (4):\nAUSDT, BUSDT, CUSDT, DUSDT',
    ],
  ] as const)('refuses %s', (_name, f, sessions, market, start) => {
    expect(refusal(f, [...sessions], market)).toMatch(new RegExp(`^${start.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
  });

  it('a seventh symbol is fine when the symbol is already traded; spot cross is no refusal', () => {
    const six = ['AUSDT', 'BUSDT', 'CUSDT', 'DUSDT', 'EUSDT', 'BTCUSDT'].map((s) => existing(s, 'isolated'));
    expect(refusal(fields({ marginMode: 'isolated' }), six.slice(0, 3))).toBeNull();
    expect(refusal(fields(), [existing('BTCUSDT')], 'spot')).toBeNull();
  });

  it('update runs the first three checks with their first lines only', () => {
    expect(basicRefusal(fields({ minPrice: 0 }), true)).toBe('❌ Minimum price is required and must be greater than 0!');
    expect(basicRefusal(fields({ gridCount: 200 }), true)).toBe('❌ Grid count must be between 2 and 169!');
    expect(basicRefusal(fields({ quantity: 0 }), true)).toBeNull();
  });
});

describe('manual close rows', () => {
  it('a short of 3 units opens with 3 empty rows', () => {
    expect(rowCountFor(-3, 1)).toBe(3);
    expect(rowCountFor(0, 1)).toBe(1);
    expect(rowCountFor(0.25, 0.1)).toBe(3);
  });

  it.each([
    [2.5, 1, 'Position value must be divisible by 1!'],
    [0.3, 0.1, null],
    [-0.6, 0.2, null],
    [0, 1, 'Position value cannot be 0!'],
    [1e6, 1, 'Position value is too large: at most 500 rows!'],
  ])('position %s with unit %s', (value, unit, message) => {
    expect(positionRefusal(value, unit)).toBe(message);
  });

  it('reducing the rows keeps the priced rows first', () => {
    const rows = [
      { price: 0, quantity: 1 },
      { price: 101, quantity: 1 },
      { price: 0, quantity: 1 },
      { price: 103, quantity: 1 },
    ];
    expect(resizeRows(rows, 2, 1)).toEqual([
      { price: 101, quantity: 1 },
      { price: 103, quantity: 1 },
    ]);
    expect(resizeRows(rows.slice(0, 1), 3, 1)).toHaveLength(3);
  });

  it('prices, deletion, the save check and the fill order', () => {
    expect(typedPrice('101,2345', 2)).toBe(101.23);
    expect(typedPrice('abc', 2)).toBe(0);
    expect(typedPrice('99.6', 0)).toBe(100);
    const rows = [
      { price: 101, quantity: 0.1 },
      { price: 0, quantity: 0.1 },
      { price: 0, quantity: 0.1 },
    ];
    expect(deleteRow(rows, 0, -0.3, 0.1)).toEqual({ rows: rows.slice(1), position: -0.2 });
    expect(missingPriceRefusal(rows)).toBe('Please fill in the price field in row(s) 2, 3!');
    const priced = [{ price: 105, quantity: 1 }, { price: 110, quantity: 1 }, { price: 100, quantity: 1 }];
    expect(sortedForSave(priced, -3).map((r) => r.price)).toEqual([110, 105, 100]);
    expect(sortedForSave(priced, 3).map((r) => r.price)).toEqual([100, 105, 110]);
  });
});

describe('the form fields drawn by their size', () => {
  it.each([
    [10, 100, null],
    [25, 100, null],
    [30, 100, 'yellow'],
    [35, 100, 'orange'],
    [45, 100, 'red'],
    [50, 100, 'red'],
    [51, 100, 'purple'],
    [51, 0, null],
  ])('range width %s at live price %s is %s', (width, live, colour) => {
    const tone = rangeWidthTone(width, live);
    expect(tone?.colour ?? null).toBe(colour);
    expect(tone?.bold ?? false).toBe(colour === 'purple');
  });

  it.each([
    [22, null],
    [23, 'yellow'],
    [30, 'orange'],
    [39, 'orange'],
    [40, 'red'],
    [49, 'red'],
    [50, 'purple'],
    [NaN, null],
  ])('grid count %s is %s', (count, colour) => {
    expect(gridCountTone(count)?.colour ?? null).toBe(colour);
  });

  it.each([
    [90.1234, 2, 90.12],
    [90.125, 2, 90.13],
    [90.12, 2, null],
    [0.123456, 4, 0.1235],
    [0, 2, null],
  ])('a minimum price of %s with %s decimals is corrected to %s', (price, decimals, corrected) => {
    expect(correctedMinPrice(price, decimals)).toBe(corrected);
  });
});
