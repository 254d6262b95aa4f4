// The take-profit watch of the untracked holdings: when a position's open profit reaches the
// target share of its entry value an alarm sounds, and with automatic closing on the position
// is closed, but only after a fresh price and a fresh position read confirm the profit.
import { guardedInvoke, passPaperGate } from '../exchange-guards';
import { addDebugMessage } from '../shell/store';

export const LAST_FILL_QUIET_MS = 15_000;
export const ALARM_REPEAT_MS = 1_200;
export const RELEASE_AFTER_MS = 5_000;

export interface WatchRow {
  base: string;
  pnl: number | null;
  livePrice: number | null;
  activeSide: 'long' | 'short' | null;
  activeQty: number;
  entry: number;
}

/** Whether the row's open profit reached S % of its entry value, its base untracked and its last fill 15 s old. */
export function reachedTarget(row: WatchRow, targetPercent: number, now: number, lastFillAt: number | null, tracked: boolean, closing: boolean): boolean {
  if (tracked || closing) return false;
  if (row.pnl === null || row.livePrice === null || !(row.livePrice > 0) || row.activeSide === null || !(row.activeQty > 0)) return false;
  if (lastFillAt !== null && now - lastFillAt < LAST_FILL_QUIET_MS) return false;
  if (!(row.entry > 0)) return false;
  // Exactly at the target counts as reached: binary sums such as (0.11 - 0.1) × 3 land a hair
  // under it, so the comparison allows a relative rounding margin.
  const goal = (row.activeQty * row.entry * targetPercent) / 100;
  return row.pnl >= goal - Math.abs(goal) * 1e-9;
}

function positiveNumber(value: unknown): number | null {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(n) && n > 0 ? n : null;
}

function baseOf(symbol: unknown): string {
  return String(symbol ?? '').toUpperCase().trim().replace(/USDT$/, '');
}

/**
 * Quantity and quantity-weighted entry of one side of the base from a fresh positions answer.
 * Rows whose entry is missing or unreadable are left out: counting them at 0 would make the
 * profit look higher than it is. Null when nothing usable is there.
 */
export function freshPosition(answer: unknown, base: string, side: 'long' | 'short'): { qty: number; entry: number } | null {
  if (!Array.isArray(answer)) return null;
  let qty = 0;
  let value = 0;
  for (const row of answer as Record<string, unknown>[]) {
    if (row === null || typeof row !== 'object' || baseOf(row.symbol) !== base) continue;
    const q = positiveNumber(side === 'long' ? (row.long_qty ?? row.longQty) : (row.short_qty ?? row.shortQty));
    const e = positiveNumber(side === 'long' ? (row.long_entry_price ?? row.longEntryPrice) : (row.short_entry_price ?? row.shortEntryPrice));
    if (q === null || e === null) continue;
    qty += q;
    value += q * e;
  }
  return qty > 0 ? { qty, entry: value / qty } : null;
}

export interface AutoCloseRequest {
  userCode: string | null;
  base: string;
  side: 'long' | 'short';
  marketType: 'futures' | 'spot';
  targetPercent: number;
}

/** Closes the position after the fresh checks; true only when the close commands were sent. */
export async function autoCloseAtTarget(req: AutoCloseRequest): Promise<boolean> {
  const { base, side, marketType, targetPercent: S } = req;
  const symbol = `${base}USDT`;
  if (!req.userCode) {
    console.warn('Auto close skipped: User code not found');
    return false;
  }
  const userCode = req.userCode;
  try {
    passPaperGate('panic_close_all_positions');
  } catch (refusal) {
    // Paper mode: the simulator closes no position, and no live one is closed from here.
    addDebugMessage('warning', `⛔ [TP Kapatma Engellendi] ${base}: ${refusal instanceof Error ? refusal.message : String(refusal)}`);
    return false;
  }
  try {
    let price: number | null = null;
    try {
      const ticker = (await (marketType === 'spot'
        ? guardedInvoke('get_binance_ticker', { symbol })
        : guardedInvoke('get_futures_ticker', { symbol }))) as Record<string, unknown> | null;
      price = positiveNumber(ticker?.price) ?? positiveNumber(ticker?.lastPrice);
    } catch {
      price = null;
    }
    if (price === null) {
      addDebugMessage('warning', `⛔ [TP Kapatma Engellendi] ${base} için Binance'ten güncel canlı fiyat doğrulanamadı.`);
      return false;
    }
    let position: { qty: number; entry: number } | null = null;
    try {
      position = freshPosition(await guardedInvoke('get_futures_positions', { userCode, marketType }), base, side);
    } catch {
      position = null;
    }
    if (position === null) {
      addDebugMessage('warning', `⛔ [TP Kapatma Engellendi] ${base} pozisyon bilgisi Binance'te doğrulanamadı.`);
      return false;
    }
    const real = side === 'long' ? ((price - position.entry) / position.entry) * 100 : ((position.entry - price) / position.entry) * 100;
    if (real < S) {
      addDebugMessage(
        'warning',
        `⛔ [TP Kapatma Engellendi] ${base} gerçek kâr oranı (%${real.toFixed(2)}) hedeflenen %${S} TP altında. Yanıltıcı kapatma engellendi.`,
      );
      return false;
    }
    const positionSide = side === 'long' ? 'LONG' : 'SHORT';
    const orders = await guardedInvoke('panic_close_all_orders', { userCode, marketType, side: null, symbol });
    const positions = await guardedInvoke('panic_close_all_positions', { userCode, marketType, side: positionSide, symbol });
    addDebugMessage(
      'info',
      `🚨 [Auto TakeProfit] ${base} (${positionSide}) reached ${S}% PnL (%${real.toFixed(2)}). Orders cancelled: ${JSON.stringify(orders)}, Positions closed: ${JSON.stringify(positions)}`,
    );
    return true;
  } catch (error) {
    addDebugMessage('error', `❌ [Auto TakeProfit] Failed for ${symbol}: ${error instanceof Error ? error.message : String(error)}`);
    return false;
  }
}
