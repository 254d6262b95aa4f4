import { describe, expect, it } from 'vitest';
import {
  canStep,
  closesPosition,
  effectivePositionSide,
  effectivePrice,
  entryComparison,
  errorText,
  holdToRepeat,
  maxQuantity,
  offsetForTypedPrice,
  proposedPrice,
  quantityCapText,
  roundTo,
  strictPriceWarning,
  typedPositive,
  untrackedNotice,
  validationMessage,
  type HoldTimers,
  type ValidationInputs,
} from './dialogRules';

describe('proposed price', () => {
  it.each([
    ['BUY', 0, undefined, 98.03],
    ['SELL', 0, undefined, 102.01],
    ['BUY', 0, 1, 99],
    ['BUY', 0, 10, 97.08],
    ['SELL', 5, undefined, 101.51],
    ['BUY', -5, undefined, 98.51],
  ] as const)('%s with net position %d and freshness %s is %d', (side, netPosition, freshness, price) => {
    expect(proposedPrice({ side, base: 100, netPosition, freshness, tick: 0.01, decimals: 2 })).toBe(price);
  });
});

describe('proposed price on a tick that is not a power of ten', () => {
  // The price the dialog shows is the one the order road sends: on the tick itself, not first
  // on the tick's decimal places (2445 on tick 10, 102.8 on tick 0.5).
  it.each([
    ['BUY', 2503.692, 10, 0, 2440],
    ['SELL', 100.3, 0.5, 1, 103],
  ] as const)('%s from %d on tick %d (%d places) is %d', (side, base, tick, decimals, price) => {
    expect(proposedPrice({ side, base, netPosition: 0, freshness: undefined, tick, decimals })).toBe(price);
    expect(effectivePrice({ side, price, live: base, tick, decimals, offset: 1, quick: false }) % tick).toBe(0);
  });
});

describe('effective price', () => {
  const base = { price: 98.03, live: 100, tick: 0.01, decimals: 2 };
  it.each([
    ['BUY', 0, true, 99.9],
    ['SELL', 0, true, 100.1],
    ['BUY', 0, false, 98.03],
    ['BUY', 3, false, 98.06],
    ['BUY', 500, false, 99.7],
    ['SELL', -500, false, 100.3],
  ] as const)('%s offset %d quick %s gives %d', (side, offset, quick, price) => {
    expect(effectivePrice({ ...base, side, offset, quick })).toBe(price);
  });
});

describe('price steps', () => {
  it('a sell with a long position stops above price x 0.996', () => {
    let offset = 0;
    while (canStep('SELL', false, 100, offset, 0.01, 1) && offset > -1000) offset -= 1;
    expect(100 + offset * 0.01).toBeCloseTo(99.6, 6);
  });
  it('a buy goes up at most 0.4 %, 1.7 % with a short position, and always down', () => {
    expect(canStep('BUY', true, 100, 39, 0.01, 0)).toBe(true);
    expect(canStep('BUY', true, 100, 40, 0.01, 0)).toBe(false);
    expect(canStep('BUY', true, 100, 100, 0.01, -1)).toBe(true);
    expect(canStep('BUY', false, 100, -10_000, 0.01, 0)).toBe(true);
  });
  it('the maximum quantity follows the position when closing, else the volume limit', () => {
    expect(maxQuantity(true, 0.5, 0.8, 20, 10, 3)).toBe(0.5);
    expect(maxQuantity(false, 0, 0.8, 20, 3, 3)).toBe(6.666);
    // Floored exactly: 8.12 USDT at 7 is 1.16, which a binary floor of 116 hundredths made 1.15.
    expect(maxQuantity(false, 0, 0.8, 8.12, 7, 2)).toBe(1.16);
  });
});

describe('validation', () => {
  const ok: ValidationInputs = {
    language: 'EN',
    side: 'BUY',
    quantity: 1,
    price: 10,
    proposal: 10,
    decimals: 2,
    qtyDecimals: 1,
    closing: false,
    positionQty: 0,
    priceLimited: true,
    tracked: true,
    volumeLimit: 20,
    maxQty: 2,
    netPosition: 0,
  };
  it.each<[Partial<ValidationInputs>, string | null]>([
    [{}, null],
    [{ closing: true, positionQty: 0.5 }, 'Quantity limit exceeded! Max closeable: 0.5'],
    [{ closing: true, positionQty: 0.5, language: 'TR' }, 'Miktar sınırı aşıldı! En fazla kapatılabilir miktar: 0.5'],
    [{ price: 10.05 }, 'Price limit exceeded! Max: 10.04'],
    [{ side: 'SELL', price: 9.5, netPosition: 1 }, 'Price limit exceeded! Min: 9.96'],
    [{ side: 'SELL', price: 9.5, netPosition: 1, language: 'TR' }, 'Fiyat sınırı aşıldı! En az: 9.96'],
    [{ quantity: 3 }, 'Volume limit exceeded! Max: 20.00 USDT (Current: 30.00 USDT). Max qty: 2'],
    [{ quantity: 0.3, maxQty: 2 }, 'Order volume is below 5 USDT! Minimum quantity at this price: 0.5'],
    [{ quantity: 0.3, language: 'TR' }, "Emir tutarı 5 USDT'nin altındadır! Bu fiyat için minimum miktar: 0.5"],
    [{ quantity: 3, language: 'TR' }, 'Girilen miktar üst hacim limitini (20.00 USDT) aşıyor! Max girilebilir miktar: 2'],
    [{ quantity: 3, tracked: false, priceLimited: false }, null],
  ])('%o gives %s', (patch, message) => {
    expect(validationMessage({ ...ok, ...patch })).toBe(message);
  });

  it.each<[boolean, number, string | null]>([
    [false, 4.08, null],
    [false, 4.09, 'ℹ️ Bilgilendirme: Takip dışı varlık (XRP) için girilen hacim ($4.09 USDT), tavsiye edilen hassasiyet sınırını ($4 USDT) aşıyor. Yetki kullanıcıdadır, engelleme yapılmaz.'],
    [true, 30, null],
  ])('an untracked asset over its one-fifth limit only informs: tracked %s notional %d', (tracked, notional, line) => {
    expect(untrackedNotice(tracked, 'XRP', notional, 4)).toBe(line);
  });
});

describe('error text', () => {
  it.each<[unknown, string]>([
    [null, 'Bilinmeyen hata'],
    ['', 'Bilinmeyen hata'],
    ['{"code":-2019,"msg":"Margin is insufficient."}', 'Binance: Margin is insufficient.'],
    ['plain words', 'plain words'],
    [new Error('Binance API Error: {"code":-1,"msg":"Bad"}'), 'Binance: Bad'],
    [new Error('Order creation failed: 400 Bad Request {"msg":"Too many"}'), 'Binance: Too many'],
    [new Error('code -1111 precision'), 'Precision error: Price or amount exceeds maximum precision for selected asset. Values corrected automatically, please try again.'],
    [new Error("Order's notional must be no smaller than 5"), 'Notional error: Order notional value too small. Minimum $5 required. Amount corrected automatically, please try again.'],
    [new Error(''), 'Hata'],
    [{ message: 'boom' }, 'boom'],
    [{ code: 5 }, '{"code":5}'],
  ])('%o gives %s', (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});

describe('rounding to places', () => {
  it('rounds the decimal text, halves away from zero, where binary rounding falls short', () => {
    // 1.005 and 8.345 lie just below their halves in binary; toFixed gives 1.00 and 8.34.
    const cases: Array<[number, number, number]> = [[1.005, 2, 1.01], [8.345, 2, 8.35], [0.1 + 0.2, 2, 0.3], [-2.5, 0, -3], [12.3456, 3, 12.346]];
    for (const [value, places, expected] of cases) expect(roundTo(value, places)).toBe(expected);
  });
});

describe('position side', () => {
  it.each([
    ['BUY', '', false, undefined, 'LONG', false],
    ['SELL', '', false, undefined, 'SHORT', false],
    ['BUY', '', true, 'SHORT', 'SHORT', true],
    ['BUY', 'LONG', true, 'SHORT', 'LONG', false],
    ['SELL', 'LONG', true, 'SHORT', 'LONG', true],
    // Without a position on the other side the switch's choice does not count.
    ['SELL', 'LONG', false, 'SHORT', 'SHORT', false],
  ] as const)('%s chosen "%s" (other side held: %s, dialog %s) goes out as %s, closing %s', (side, chosen, other, dialogSide, expected, closing) => {
    const ps = effectivePositionSide(side, chosen, other, dialogSide);
    expect(ps).toBe(expected);
    expect(closesPosition(side, ps)).toBe(closing);
  });
});

describe('typed values', () => {
  it.each<[string, number | null]>([
    ['98.5', 98.5],
    [' 0,25 ', 0.25],
    ['.5', 0.5],
    ['0', null],
    ['-1', null],
    ['1e3', null],
    ['abc', null],
    ['', null],
  ])('"%s" reads as %s', (text, value) => {
    expect(typedPositive(text)).toBe(value);
  });
  it.each([
    [98.05, 98.03, 0.01, 2],
    [98.034, 98.03, 0.01, 0],
    [98.036, 98.03, 0.01, 1],
    [97, 98.03, 0.01, -103],
    [1.2345, 1.2, 0.005, 7],
  ])('a typed %d from %d on ticks of %d is %d ticks', (typed, price, tick, offset) => {
    expect(offsetForTypedPrice(typed, price, tick)).toBe(offset);
  });
});

describe('holding a step button', () => {
  it('steps at once, again after 350 ms, then every max(20, 200 - 12 n) ms until released', () => {
    let now = 0;
    let pending: { at: number; fn: () => void; id: number } | null = null;
    const timers: HoldTimers = {
      set: (fn, ms) => {
        pending = { at: now + ms, fn, id: 1 };
        return 1;
      },
      clear: () => {
        pending = null;
      },
    };
    const at: number[] = [];
    const release = holdToRepeat(() => at.push(now), timers);
    const advanceTo = (end: number): void => {
      while (pending && pending.at <= end) {
        const due: { at: number; fn: () => void } = pending;
        now = due.at;
        due.fn();
      }
      now = end;
    };
    advanceTo(1_000);
    // At once, 350 ms later, then 176, 164, 152 and 140 ms apart.
    expect(at).toEqual([0, 350, 526, 690, 842, 982]);
    release();
    advanceTo(5_000);
    expect(at).toHaveLength(6);
  });
  it('the fastest repeat is 20 ms', () => {
    const delays: number[] = [];
    const release = holdToRepeat(() => undefined, {
      set: (fn, ms) => {
        delays.push(ms);
        if (delays.length < 30) fn();
        return delays.length;
      },
      clear: () => undefined,
    });
    release();
    expect(delays.slice(0, 3)).toEqual([350, 176, 164]);
    expect(delays.slice(-3)).toEqual([20, 20, 20]);
  });
  it.each([
    ['TR', 'Açık pozisyon miktarı aşılamaz!'],
    ['EN', 'Cannot exceed open position quantity!'],
    ['RU', 'Нельзя превысить объем открытой позиции!'],
    ['ZN', '不能超过持仓数量！'],
  ])('the quantity cap popup in %s', (language, text) => {
    expect(quantityCapText(language)).toBe(text);
  });
});

describe('entry price distance', () => {
  it.each([
    [101.25, 100, 'LONG', '+1.25%', true],
    [98.5, 100, 'LONG', '-1.50%', false],
    [98.5, 100, 'SHORT', '-1.50%', true],
    [100, 100, 'SHORT', '0.00%', false],
  ] as const)('price %d against entry %d on %s is %s (profit %s)', (price, entry, side, text, profit) => {
    expect(entryComparison(price, entry, side, 2)).toEqual({ text, profit, held: true, tooltip: 'Giriş Fiyatı: $100.00' });
  });
  it('without an open position it shows 0.00% and says so', () => {
    expect(entryComparison(100, null, 'LONG', 2)).toEqual({ text: '0.00%', profit: false, held: false, tooltip: 'Açık pozisyon yok (0.00%)' });
  });
});

describe('strict price warning', () => {
  it.each<[string, 'BUY' | 'SELL', number, number, string]>([
    ['BUY_BELOW_BUY', 'BUY', 99.5, 98.01, '⚠️ UYARI: Girilen BUY fiyatı ($99.50), en son gerçekleşen BUY fiyatının ($99.00) %1 altında değil (Maks: $98.01)'],
    ['SELL_ABOVE_SELL', 'SELL', 99.5, 99.99, '⚠️ UYARI: Girilen SELL fiyatı ($99.50), en son gerçekleşen SELL fiyatının ($99.00) %1 üstünde değil (Min: $99.99)'],
  ])('%s', (ruleType, direction, price, limit, text) => {
    expect(strictPriceWarning(direction, price, { isViolated: true, lastRealizedPrice: 99, limitPrice: limit, ruleType }, 2)).toBe(text);
  });
  it('says nothing without a violation', () => {
    expect(strictPriceWarning('BUY', 99, { isViolated: false, lastRealizedPrice: 99, limitPrice: 98.01, ruleType: null }, 2)).toBeNull();
  });
});
