// Panic create and panic delete: one order on the chosen side for every close-tracked asset,
// or the cancel of each asset's working order of that side nearest to the market.
import { apiRateLimiter, guardedInvoke } from '../exchange-guards';
import { safePostOrder, VirtualTradingManager, type OrderRecord } from '../order-entry';
import { addDebugMessage, useAppStore } from '../shell/store';
import { cachedOrders, clearRemoteSkip, livePrice, reloadOrdersForPanel, trackedSymbols } from './engineLinks';
import { clearSelection, isSkipped, SKIP_PREFIX } from './selection';
import { orderIdOf, orderQuantityText, priceOf, sideOf } from './tableRules';

export const PANIC_SPACING_MS = 250;
export const PANIC_OFFSET = 0.002;
const RELOAD_WITHOUT_STREAM_MS = 1_000;

export interface PanicTimers {
  pause: (ms: number) => Promise<void>;
}

const realTimers: PanicTimers = { pause: (ms) => new Promise((resolve) => window.setTimeout(resolve, ms)) };

function popup(message: string): void {
  window.dispatchEvent(new CustomEvent('ordersPanelPopup', { detail: { message } }));
}

function emit(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

function symbolOf(order: OrderRecord): string {
  return String(order.symbol ?? '').toUpperCase().trim();
}

/** The stored list when it holds orders, else the cache the engine keeps. */
function workingList(): OrderRecord[] {
  // In paper mode the panics act on the simulator's orders, whatever the caches still hold.
  if (VirtualTradingManager.isPaperTradingMode()) {
    return VirtualTradingManager.getInstance().getOpenOrders() as unknown as OrderRecord[];
  }
  try {
    const parsed: unknown = JSON.parse(window.localStorage.getItem('futures_orders_data') ?? '[]');
    if (Array.isArray(parsed) && parsed.length > 0) return parsed as OrderRecord[];
  } catch {
    // Unreadable mirror: fall back to the cache.
  }
  return cachedOrders();
}

async function listOrReload(): Promise<OrderRecord[]> {
  const list = workingList();
  if (list.length > 0) return list;
  return reloadOrdersForPanel(true);
}

function eligibleSymbols(kind: 'create' | 'delete'): { eligible: string[]; skipped: string[] } {
  const eligible: string[] = [];
  const skipped: string[] = [];
  for (const symbol of trackedSymbols()) {
    if (isSkipped(symbol)) {
      addDebugMessage('info', `⏭️ Asset skipped (${kind} ignored): ${symbol}`);
      skipped.push(symbol);
    } else eligible.push(symbol);
  }
  return { eligible, skipped };
}

function resetSkipped(symbols: readonly string[]): void {
  for (const symbol of symbols) {
    try {
      window.localStorage.setItem(`${SKIP_PREFIX}${symbol.toUpperCase()}`, 'false');
    } catch {
      // Storage refused: the flag stays as it was.
    }
    clearRemoteSkip(symbol);
    emit('assetSkipStateChanged', { symbol, skipped: false });
  }
}

function userCode(): string | null {
  const code = useAppStore.getState().loggedInUser?.userCode;
  return code ? String(code) : null;
}

/** Panic create: the template order's quantity at live × (1 ∓ 0.2 %), one asset every 250 ms. */
export async function panicCreate(side: 'BUY' | 'SELL', timers: PanicTimers = realTimers): Promise<number> {
  const list = await listOrReload();
  if (list.length === 0) {
    addDebugMessage('warning', '⚠️ No orders available for bulk create (after refresh)');
    popup('No eligible assets available for bulk create');
    return 0;
  }
  const { eligible, skipped } = eligibleSymbols('create');
  if (eligible.length === 0) {
    popup('No eligible assets available for bulk create');
    return 0;
  }
  addDebugMessage('warning', `🚨 PANIC CREATE triggered for ${side} (${eligible.length} assets)`);
  if (!userCode()) {
    popup('User code not found');
    return 0;
  }
  addDebugMessage('info', `🚀 Executing PANIC CREATE for ${eligible.length} assets...`);
  try {
    await guardedInvoke('preload_asset_precisions', { symbols: eligible });
  } catch {
    // The order road loads what it lacks.
  }
  let submitted = 0;
  for (const symbol of eligible) {
    const own = list.filter((o) => symbolOf(o) === symbol);
    const template = own.find((o) => sideOf(o) === side) ?? own.find((o) => sideOf(o) !== '' && sideOf(o) !== side);
    if (!template) continue;
    const quantity = Number(orderQuantityText(template));
    if (!(quantity > 0)) continue;
    const live = livePrice(symbol);
    if (live === null || !(live > 0)) continue;
    const price = side === 'BUY' ? live * (1 - PANIC_OFFSET) : live * (1 + PANIC_OFFSET);
    try {
      await safePostOrder({ symbol, direction: side, quantity, price, marketType: 'futures', source: 'panicCreate', priority: true });
      submitted += 1;
      await timers.pause(PANIC_SPACING_MS);
    } catch (error) {
      addDebugMessage('error', `❌ Panic create failed for ${symbol}: ${error instanceof Error ? error.message : String(error)}`);
    }
  }
  addDebugMessage('success', `✅ Panic Create Complete: ${submitted}/${eligible.length} sent`);
  await reloadOrdersForPanel(true);
  for (const symbol of eligible) emit('futuresOrdersUpdated', { symbol });
  resetSkipped(skipped);
  clearSelection();
  return submitted;
}

/** The order of one side nearest to the market; without a live price the highest buy or lowest sell. */
export function nearestOrder(orders: readonly OrderRecord[], side: 'BUY' | 'SELL', live: number | null): OrderRecord | null {
  const withId = orders.filter((o) => sideOf(o) === side && orderIdOf(o) !== '');
  if (withId.length === 0) return null;
  const score = (o: OrderRecord): number =>
    live !== null && live > 0 ? Math.abs(priceOf(o) - live) : side === 'BUY' ? -priceOf(o) : priceOf(o);
  return withId.reduce((best, o) => (score(o) < score(best) ? o : best));
}

/** Panic delete: per close-tracked asset, the working order of the side nearest to the market, in one bulk cancel. */
export async function panicDelete(side: 'BUY' | 'SELL', timers: PanicTimers = realTimers): Promise<number> {
  const list = await listOrReload();
  if (list.length === 0) {
    addDebugMessage('warning', '⚠️ No orders available for bulk delete (after refresh)');
    popup('No eligible orders to delete');
    return 0;
  }
  const { eligible, skipped } = eligibleSymbols('delete');
  if (eligible.length === 0) {
    popup('No eligible assets available for bulk delete');
    return 0;
  }
  const chosen: OrderRecord[] = [];
  for (const symbol of eligible) {
    const pick = nearestOrder(
      list.filter((o) => symbolOf(o) === symbol),
      side,
      livePrice(symbol),
    );
    if (pick) chosen.push(pick);
    else addDebugMessage('info', `ℹ️ No deletable order (with id) found for ${symbol} ${side}`);
  }
  if (chosen.length === 0) {
    popup(`No pending ${side} orders found across all assets`);
    return 0;
  }
  addDebugMessage('warning', `🚨 PANIC DELETE triggered for ${chosen.length} assets (${side})`);
  const code = userCode();
  if (!code) {
    popup('User code not found');
    return 0;
  }
  const refs = chosen
    .map((o) => ({ symbol: symbolOf(o), orderId: Number(orderIdOf(o)) }))
    .filter((r) => Number.isFinite(r.orderId) && r.orderId > 0);
  let deleted = 0;
  if (VirtualTradingManager.isPaperTradingMode()) {
    // Paper mode: the simulator's orders are cancelled there; nothing goes to the exchange.
    const simulator = VirtualTradingManager.getInstance();
    deleted = refs.filter((r) => simulator.cancelOrder(r.symbol, r.orderId).success).length;
  } else {
    for (let i = 0; i < chosen.length; i += 1) await apiRateLimiter.recordCall('cancel_futures_order', true);
    try {
      const answer = (await guardedInvoke('cancel_futures_orders_bulk', { userCode: code, orders: refs, marketType: 'futures' })) as { deletedCount?: unknown } | null;
      const count = Number(answer?.deletedCount ?? 0);
      deleted = Number.isFinite(count) ? count : 0;
    } catch (error) {
      console.warn('Panic delete bulk cancel failed:', error);
    }
  }
  addDebugMessage('success', `✅ Panic Delete Complete: ${deleted}/${chosen.length} orders deleted`);
  clearSelection();
  const gone = new Set(chosen.map(orderIdOf));
  const remaining = cachedOrders().filter((o) => !gone.has(orderIdOf(o)));
  for (const symbol of new Set(chosen.map(symbolOf))) {
    emit('futuresOrdersUpdated', { symbol, orders: remaining });
  }
  if (!useAppStore.getState().isAccountWebSocketConnected) {
    await timers.pause(RELOAD_WITHOUT_STREAM_MS);
    await reloadOrdersForPanel(true);
  }
  resetSkipped(skipped);
  return deleted;
}
