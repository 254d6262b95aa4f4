// Deleting one order by hand (with its split twin), through the verified cancel, and the
// refill of a side the deletion left empty.
import { createAutoOrder } from '../engine';
import { cancelAndConfirmOrder, type OrderRecord } from '../order-entry';
import { addDebugMessage, useAppStore } from '../shell/store';
import { errorText } from './dialogRules';
import { cachedOrders, reloadOrdersForPanel } from './engineLinks';
import { clearSelection } from './selection';
import { orderIdOf, priceOf, sideOf } from './tableRules';

export const REFILL_DELAY_MS = 300;
const RELOAD_WITHOUT_STREAM_MS = 1_000;
const REFILL_SETTLE_MS = 1_000;

export interface DeleteTimers {
  pause: (ms: number) => Promise<void>;
}

const realTimers: DeleteTimers = { pause: (ms) => new Promise((resolve) => window.setTimeout(resolve, ms)) };

function base(symbol: unknown): string {
  return String(symbol ?? '').toUpperCase().trim().replace('USDT', '');
}

function positionSide(order: OrderRecord): string {
  return String(order.positionSide ?? order.position_side ?? '').toUpperCase();
}

/** The other half of a split order: same base and side, the other position side. */
export function splitTwin(order: OrderRecord, list: readonly OrderRecord[]): OrderRecord | null {
  const ps = positionSide(order);
  if (ps !== 'LONG' && ps !== 'SHORT') return null;
  const other = ps === 'LONG' ? 'SHORT' : 'LONG';
  return list.find((o) => base(o.symbol) === base(order.symbol) && sideOf(o) === sideOf(order) && positionSide(o) === other && orderIdOf(o) !== '') ?? null;
}

/** The options of the delete dialog: the order nearest to the market and the farthest one. */
export function deleteChoices(list: readonly OrderRecord[], asset: string, side: 'BUY' | 'SELL'): { nearest: OrderRecord; farthest: OrderRecord; count: number } | null {
  const own = list.filter((o) => base(o.symbol) === base(asset) && sideOf(o) === side);
  if (own.length === 0) return null;
  const sorted = [...own].sort((a, b) => priceOf(b) - priceOf(a));
  const high = sorted[0] as OrderRecord;
  const low = sorted[sorted.length - 1] as OrderRecord;
  return side === 'BUY' ? { nearest: high, farthest: low, count: own.length } : { nearest: low, farthest: high, count: own.length };
}

/** Cancels one order (and its split twin), then refills the side when nothing of it is left. */
export async function deleteOrder(order: OrderRecord, timers: DeleteTimers = realTimers): Promise<boolean> {
  const id = orderIdOf(order);
  if (!id) {
    addDebugMessage('error', 'Order ID not found!');
    return false;
  }
  const symbol = String(order.symbol ?? '').toUpperCase();
  const side = sideOf(order) || 'SELL';
  try {
    const targets = [order];
    const twin = splitTwin(order, cachedOrders());
    if (twin && orderIdOf(twin) !== id) {
      console.log(`🔗 Split ikiz emir tespit edildi ve birlikte silinecek: ${orderIdOf(twin)}`);
      targets.push(twin);
    }
    const userCode = useAppStore.getState().loggedInUser?.userCode;
    if (!userCode) {
      window.dispatchEvent(new CustomEvent('ordersPanelPopup', { detail: { message: 'User code not found' } }));
      return false;
    }
    for (const target of targets) {
      const result = await cancelAndConfirmOrder(String(userCode), String(target.symbol ?? symbol).toUpperCase(), Number(orderIdOf(target)));
      if (!result.success && result.status !== 'CANCELED') throw new Error(result.error || result.status);
    }
    clearSelection();
    const gone = new Set(targets.map(orderIdOf));
    let updated = cachedOrders().filter((o) => !gone.has(orderIdOf(o)));
    window.dispatchEvent(new CustomEvent('futuresOrdersUpdated', { detail: { symbol, orders: updated } }));
    if (!useAppStore.getState().isAccountWebSocketConnected) {
      await timers.pause(RELOAD_WITHOUT_STREAM_MS);
      updated = await reloadOrdersForPanel(true);
    }
    await timers.pause(REFILL_DELAY_MS);
    const left = updated.some((o) => base(o.symbol) === base(symbol) && sideOf(o) === side);
    if (!left) {
      addDebugMessage('info', `📝 ${symbol} ${side} yönünde emir eksik, tamamlanıyor...`);
      try {
        await createAutoOrder(symbol, side === 'BUY' ? 'ALIŞ' : 'SATIŞ');
        await timers.pause(REFILL_SETTLE_MS);
        window.dispatchEvent(new CustomEvent('futuresOrdersUpdated', { detail: { symbol } }));
        addDebugMessage('success', `✅ ${symbol} ${side} eksik emri tamamlandı`);
      } catch (error) {
        addDebugMessage('error', `❌ ${symbol} ${side} eksik emir oluşturma hatası: ${errorText(error)}`);
      }
    }
    return true;
  } catch (error) {
    addDebugMessage('error', `Order could not be deleted: ${errorText(error)}`);
    return false;
  }
}
