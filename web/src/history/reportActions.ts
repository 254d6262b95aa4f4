// The order actions of the account status report: a quick limit order beside a position, closing
// part of a position, cancelling one order (with its split twin) and the panic actions. Orders go
// out only through safePostOrder and the order-change services; every other call through the guards.
import { guardedInvoke, passPaperGate } from '../exchange-guards';
import { closePositionWithFreeQtyPreservation, safePostOrder, type OrderRecord } from '../order-entry';
import { floorToStep, roundToTick, stepOfDecimals } from '../shell/exactDecimals';
import { addDebugMessage } from '../shell/store';
import type { OrderRecordLike, PositionRow } from './accountReport';

export const RATIOS = [1 / 6, 1 / 5, 1 / 4, 1 / 3, 1 / 2, 1] as const;
const QUICK_OFFSET = 0.002;

const num = (v: unknown): number => {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
};
const errorText = (e: unknown): string => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));
const fmt = (text: string, ...values: unknown[]): string => {
  let i = 0;
  return text.replace(/\{\}/g, () => String(values[i++] ?? ''));
};

/** Fraction digits of a quantity as written. */
function fractionDigits(value: number): number {
  const text = String(value);
  if (/e-/i.test(text)) return Number(text.split(/e-/i)[1]);
  const at = text.indexOf('.');
  return at < 0 ? 0 : text.length - at - 1;
}

/** The part of a position to close: as many decimals as the quantity has, rounded down; at least 1 for whole quantities. */
export function closeQuantity(qty: number, ratio: number): number {
  const d = fractionDigits(qty);
  const product = roundToTick(qty * ratio, stepOfDecimals(d + 6));
  const down = floorToStep(product, stepOfDecimals(d));
  if (d === 0 && down < 1) return 1;
  return down;
}

/** Decimal places of a tick or step as the exchange gives it (0 for 1 or more). */
export function sizeDecimals(size: number): number {
  if (!(size > 0) || size >= 1) return 0;
  return fractionDigits(size);
}

export interface QuickOrderInput {
  side: 'BUY' | 'SELL';
  live: number;
  priceDecimals: number;
  qtyDecimals: number;
  stepSize: number | null;
  /** Open futures orders of the symbol. */
  orders: readonly OrderRecordLike[];
  /** The stored per-order volume limit in USDT, or null. */
  volumeLimit: number | null;
}

/** The quick order's quantity and price, or an error text. */
export function planQuickOrder(input: QuickOrderInput): { quantity: number; price: number } | { error: string } {
  const { side, live, priceDecimals: pd, qtyDecimals: qd } = input;
  const same = input.orders.filter((o) => String(o.side).toUpperCase() === side);
  const other = input.orders.filter((o) => String(o.side).toUpperCase() !== side);
  const first = same[0] ?? other[0];
  const limit = input.volumeLimit ?? null;
  let qty: number;
  if (first) {
    qty = [first.executed_quantity, first.origQty, first.quantity, first.cum_quote].map(num).find((v) => v > 0) ?? 0;
  } else {
    qty = (limit ?? 25) / live;
  }
  const unit = stepOfDecimals(qd);
  qty = Math.max(unit, roundToTick(qty, unit));
  const cap = limit ?? 20;
  if (qty * live > cap) qty = Math.max(unit, floorToStep(cap / live, unit));
  qty = floorToStep(qty, input.stepSize && input.stepSize > 0 ? input.stepSize : unit);
  if (!(qty > 0)) return { error: fmt('❌ Hatalı miktar: {}', qty) };
  const tick = stepOfDecimals(pd);
  let price = roundToTick(side === 'BUY' ? live * (1 - QUICK_OFFSET) : live * (1 + QUICK_OFFSET), tick);
  if (side === 'BUY' && price > live) price = roundToTick(live - tick, tick);
  if (side === 'SELL' && price < live) price = roundToTick(live + tick, tick);
  if (!(price > 0)) return { error: fmt('❌ Hatalı limit fiyatı: {}', price) };
  return { quantity: qty, price };
}

export async function postQuickOrder(symbol: string, side: 'BUY' | 'SELL', plan: { quantity: number; price: number }): Promise<boolean> {
  try {
    const posted = await safePostOrder({
      symbol,
      direction: side,
      quantity: plan.quantity,
      price: plan.price,
      positionSide: side === 'BUY' ? 'LONG' : 'SHORT',
      source: 'quickCreate',
      marketType: 'futures',
      priority: true,
      mustPost: true,
    });
    if (!posted) {
      // The order road said why in the event log; no success text for an order that did not go out.
      addDebugMessage('error', fmt('❌ Hızlı limit emri gönderilmedi: {} {}', symbol, side));
      return false;
    }
    addDebugMessage('success', fmt('✅ Hızlı limit emri post edildi: {} {} {} @ {}', symbol, side, plan.quantity, plan.price));
    window.dispatchEvent(new CustomEvent('futuresOrdersUpdated', { detail: { symbol } }));
    return true;
  } catch (e) {
    addDebugMessage('error', fmt('❌ Hızlı limit emri hatası: {}', errorText(e)));
    return false;
  }
}

export const orderIdOf = (o: OrderRecordLike): number => num(o.orderId ?? o.order_id);

/** What a bulk cancel answered: the orders the exchange cancelled, and those it listed as failed. */
export function bulkCancelOutcome(answer: unknown): { cancelled: number; failed: number } {
  const record = answer !== null && typeof answer === 'object' ? (answer as Record<string, unknown>) : {};
  const count = Number(record.deletedCount);
  return {
    cancelled: Number.isInteger(count) && count > 0 ? count : 0,
    failed: Array.isArray(record.failures) ? record.failures.length : 0,
  };
}

/** Closes part of a position, first cancelling the given orders on its opening side in one request. */
export async function closePosition(
  userCode: string,
  row: PositionRow,
  qty: number,
  ratio: number,
  futuresOrders: readonly OrderRecordLike[],
  cancelFirst: readonly OrderRecordLike[],
  lang: string,
): Promise<boolean> {
  try {
    // Paper mode: the simulator closes no position; refused before any cancel goes out.
    passPaperGate('panic_close_all_positions');
    const orders = cancelFirst.map((o) => ({ symbol: String(o.symbol), orderId: orderIdOf(o) })).filter((o) => Number.isFinite(o.orderId) && o.orderId > 0);
    if (orders.length > 0) {
      // The position is a futures one: its orders are cancelled on futures, whatever market the shared client holds.
      const answer = await guardedInvoke('cancel_futures_orders_bulk', { userCode, orders, marketType: 'futures' }, { priority: true });
      const { cancelled, failed } = bulkCancelOutcome(answer);
      addDebugMessage('info', fmt(lang === 'TR' ? '🧹 {} adet bekleyen emir iptal edildi.' : '🧹 {} pending orders canceled.', cancelled));
      if (failed > 0 || cancelled < orders.length) {
        addDebugMessage(
          'warning',
          fmt(lang === 'TR' ? '⚠️ {} / {} bekleyen emir iptal edilemedi.' : '⚠️ {} of {} pending orders were not canceled.', orders.length - cancelled, orders.length),
        );
      }
    }
    await closePositionWithFreeQtyPreservation({ posSymbol: row.symbol, posSide: row.side, closeQty: qty, futuresOrders: futuresOrders as OrderRecord[], lang });
    addDebugMessage('success', fmt('✅ {} {} pozisyonunun %{} ({}) kadarı kapatıldı.', row.symbol, row.side, Math.round(ratio * 10000) / 100, qty));
    return true;
  } catch (e) {
    addDebugMessage('error', fmt('❌ Pozisyon kapatma hatası: {}', errorText(e)));
    return false;
  }
}


const base = (s: unknown): string => String(s ?? '').toUpperCase().trim().replace(/USDT$/, '');

/**
 * Cancels one order, and for a hedge-mode futures order its split twin (same symbol and side,
 * the other position side). Each cancel names its market, so the shared client stays on the
 * global market whatever happens.
 */
export async function cancelOrder(userCode: string | null | undefined, order: OrderRecordLike, market: 'futures' | 'spot'): Promise<boolean> {
  if (!userCode) {
    addDebugMessage('error', 'Kullanıcı kodu bulunamadı.');
    return false;
  }
  try {
    const id = orderIdOf(order);
    if (!(id > 0)) throw new Error('Order ID is missing');
    const targets: OrderRecordLike[] = [order];
    const ps = String(order.positionSide ?? order.position_side ?? '').toUpperCase();
    if (market === 'futures' && (ps === 'LONG' || ps === 'SHORT')) {
      const twin = ((window.__futuresAllOrders ?? []) as OrderRecordLike[]).find(
        (o) =>
          base(o.symbol) === base(order.symbol) &&
          String(o.side).toUpperCase() === String(order.side).toUpperCase() &&
          String(o.positionSide ?? o.position_side ?? '').toUpperCase() === (ps === 'LONG' ? 'SHORT' : 'LONG') &&
          orderIdOf(o) > 0 &&
          orderIdOf(o) !== id,
      );
      if (twin) {
        console.log('🔗 Split ikiz emir tespit edildi ve birlikte silinecek (Modal):', orderIdOf(twin));
        targets.push(twin);
      }
    }
    for (const t of targets) {
      await guardedInvoke('cancel_futures_order', { userCode, symbol: String(t.symbol), orderId: orderIdOf(t), marketType: market }, { priority: true });
    }
    const gone = new Set(targets.map(orderIdOf));
    if (Array.isArray(window.__futuresAllOrders)) window.__futuresAllOrders = window.__futuresAllOrders.filter((o) => !gone.has(orderIdOf(o as OrderRecordLike)));
    console.log(`✅ Orders deleted from popup: count=${gone.size} (${[...gone].join(',')})`);
    addDebugMessage('success', '✅ Emirler başarıyla iptal edildi.');
    return true;
  } catch (e) {
    console.warn('Cancel from the report failed:', errorText(e));
    addDebugMessage('error', 'Emir iptal edilemedi.');
    return false;
  }
}

// ---- panic actions ----

export type PanicKind = 'orders' | 'spot' | 'positions';
export type Lang = 'TR' | 'EN' | 'RU' | 'ZN';

const SIDE_WORDS: Record<Lang, Record<string, string>> = {
  EN: { BUY: 'BUY', SELL: 'SELL' },
  TR: { BUY: 'ALIŞ', SELL: 'SATIŞ' },
  RU: { BUY: 'ПОКУПКА (BUY)', SELL: 'ПРОДАЖА (SELL)' },
  ZN: { BUY: '买单 (BUY)', SELL: '卖单 (SELL)' },
};
const ALL: Record<Lang, string> = { EN: 'ALL', TR: 'TÜM', RU: 'ВСЕ', ZN: '所有' };
const TEXTS: Record<Lang, Record<string, string>> = {
  EN: {
    ordersAmount: '{} pending {} open orders',
    positionsAmount: '{} active {} positions',
    spotAmount: '{} different crypto assets (altcoins)',
    ordersTitle: 'CANCEL {} ORDERS ({})',
    spotTitle: 'SELL ALL ASSETS (SPOT)',
    positionsTitle: 'CLOSE {} POSITIONS (FUTURES)',
    ordersQuestion: 'This action will permanently cancel a total of {} on your {} account. Are you sure?',
    spotQuestion: 'This action will sell a total of {} on your spot account at market price and convert them to USDT. Are you sure?',
    positionsQuestion: 'This action will close a total of {} on your futures account at market price. Are you sure?',
    ordersDone: '✅ Pending{} orders canceled. ({} - Canceled symbols count: {})',
    spotDone: '✅ All spot assets successfully converted to USDT. (Sold assets count: {})',
    positionsDone: '✅ Active{} futures positions successfully closed. (Closed positions count: {})',
  },
  TR: {
    ordersAmount: '{} adet bekleyen {} açık emri',
    positionsAmount: '{} adet aktif {} pozisyonu',
    spotAmount: "{} farklı kripto varlığı (altcoin'i)",
    ordersTitle: '{} EMİRLERİ İPTAL ET ({})',
    spotTitle: 'TÜM VARLIKLARI SAT (SPOT)',
    positionsTitle: '{} POZİSYONLARI KAPAT (FUTURES)',
    ordersQuestion: 'Bu işlem {} hesabınızdaki toplam {} kalıcı olarak iptal edecektir. Emin misiniz?',
    spotQuestion: "Bu işlem spot hesabınızdaki toplam {} piyasa fiyatından satarak USDT'ye dönüştürecektir. Emin misiniz?",
    positionsQuestion: 'Bu işlem vadeli hesabınızdaki toplam {} piyasa fiyatından kapatacaktır. Emin misiniz?',
    ordersDone: '✅ Bekleyen{} emirler iptal edildi. ({} - İptal edilen sembol sayısı: {})',
    spotDone: "✅ Tüm spot varlıklar başarıyla USDT'ye dönüştürüldü. (Satılan varlık sayısı: {})",
    positionsDone: '✅ Aktif{} vadeli pozisyonlar başarıyla kapatıldı. (Kapatılan pozisyon sayısı: {})',
  },
  RU: {
    ordersAmount: '{} ожидающих ордеров {}',
    positionsAmount: '{} активных позиций {}',
    spotAmount: '{} различных криптоактивов (альткоинов)',
    ordersTitle: 'ОТМЕНИТЬ {} ОРДЕРА ({})',
    spotTitle: 'ПРОДАТЬ ВСЕ АКТИВЫ (SPOT)',
    positionsTitle: 'ЗАКРЫТЬ {} ПОЗИЦИИ (FUTURES)',
    ordersQuestion: 'Это действие навсегда отменит всего {} на вашем {} аккаунте. Вы уверены?',
    spotQuestion: 'Это действие продаст всего {} на вашем спотовом аккаунте по рыночной цене и конвертирует их в USDT. Вы уверены?',
    positionsQuestion: 'Это действие закроет всего {} на вашем фьючерсном аккаунте по рыночной цене. Вы уверены?',
    ordersDone: '✅ Ожидающие ордера{} были отменены. ({} - Количество отмененных символов: {})',
  },
  ZN: {
    ordersAmount: '{} 个待成交的 {} 挂单',
    positionsAmount: '{} 个活跃的 {} 持仓',
    spotAmount: '{} 个不同的数字资产 (山寨币)',
    ordersTitle: '取消{}挂单 ({})',
    spotTitle: '全部资产卖出 (现货)',
    positionsTitle: '平仓所有 {} 多空持仓 (期货)',
    ordersQuestion: '此操作将永久取消您 {} 账户中的 {}。您确定吗？',
    spotQuestion: '此操作将以市价卖出您现货账户中总共 {} 并将其兑换为 USDT。您确定吗？',
    positionsQuestion: '此操作将以市价平仓您期货账户中总共 {}。您确定吗？',
    ordersDone: '✅ 待成交 of {} orders cancelled. ({} - Cancelled symbols: {})',
  },
};

export function langOf(language: unknown): Lang {
  const l = String(language ?? '').toUpperCase();
  return l === 'TR' || l === 'RU' || l === 'ZN' ? l : l === 'ZH' ? 'ZN' : 'EN';
}

const text = (lang: Lang, key: string): string => TEXTS[lang][key] ?? TEXTS.EN[key];

/** Title and question of a panic confirmation. */
export function panicTexts(lang: Lang, kind: PanicKind, side: string | null, market: 'futures' | 'spot', count: number): { title: string; question: string } {
  const marketText = market.toUpperCase();
  if (kind === 'spot') return { title: text(lang, 'spotTitle'), question: fmt(text(lang, 'spotQuestion'), fmt(text(lang, 'spotAmount'), count)) };
  const sideWord = side ? (SIDE_WORDS[lang][side] ?? side) : '';
  const titleSide = side ?? ALL[lang];
  if (kind === 'orders') {
    const amount = fmt(text(lang, 'ordersAmount'), count, sideWord);
    const marketFirst = lang === 'TR' || lang === 'ZN';
    return {
      title: fmt(text(lang, 'ordersTitle'), titleSide, marketText),
      question: marketFirst ? fmt(text(lang, 'ordersQuestion'), marketText, amount) : fmt(text(lang, 'ordersQuestion'), amount, marketText),
    };
  }
  return { title: fmt(text(lang, 'positionsTitle'), titleSide), question: fmt(text(lang, 'positionsQuestion'), fmt(text(lang, 'positionsAmount'), count, sideWord)) };
}

/** Runs a confirmed panic action and reports its outcome. */
export async function runPanic(userCode: string, lang: Lang, kind: PanicKind, side: string | null, market: 'futures' | 'spot'): Promise<boolean> {
  try {
    const sideNote = side ? ` ${side}` : '';
    if (kind === 'orders') {
      const n = await guardedInvoke('panic_close_all_orders', { userCode, marketType: market, side }, { priority: true });
      addDebugMessage('success', fmt(text(lang, 'ordersDone'), sideNote ? ` (${side})` : '', market.toUpperCase(), n));
    } else {
      const n = await guardedInvoke('panic_close_all_positions', { userCode, marketType: kind === 'spot' ? 'spot' : 'futures', side: kind === 'spot' ? null : side }, { priority: true });
      const l = lang === 'TR' ? 'TR' : 'EN';
      addDebugMessage('success', kind === 'spot' ? fmt(text(l, 'spotDone'), n) : fmt(text(l, 'positionsDone'), sideNote ? ` (${side})` : '', n));
    }
    return true;
  } catch (e) {
    addDebugMessage('error', fmt('❌ Panic operation failed: {}', errorText(e)));
    return false;
  }
}
