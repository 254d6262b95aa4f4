// The user's portfolio holdings (futures longs and shorts, spot balances worth mentioning)
// and the mirror of the open orders, which the ribbon, the signal toasts and the market
// stream read. Holdings belong to one user: a logout or a change of user empties them in
// memory and in storage, so nothing acts on another user's positions before the new
// user's first fetch.
import { create } from 'zustand';
import { guardedInvoke } from '../exchange-guards';
import { handleIpRestriction, isIpRestrictionError, shouldBypassRestCallsAsync } from '../exchange-guards';
import { readLocal, writeLocal } from '../shell/storeSlices/support';
import { useAppStore, type AppState } from '../shell/store';
import { accountWebSocketEventBroker, useMarketDataStore } from '../streams';
import { TimerSet } from './clock';
import { callService, supervisionSlots, type SupervisionContext, type SupervisionServices } from './context';

export interface Holding {
  symbol: string;
  market: 'futures' | 'spot';
  type: 'long' | 'short' | 'spot_holding';
  amount: number;
  entryPrice?: number;
}

export type OpenOrder = Record<string, unknown> & { symbol?: string };

export const HOLDINGS_KEY = 'norvane_portfolio_holdings';
export const SYMBOLS_KEY = 'norvane_portfolio_symbols';
/** The user code the two keys above were written for. */
export const HOLDINGS_OWNER_KEY = 'norvane_portfolio_owner';
export const HOLDINGS_REFRESH_MS = 20_000;
const SPOT_SKIP = new Set(['USDT', 'FDUSD', 'TRY', 'USDC', 'EUR', 'BUSD', 'BFUSD']);
const STABLE = new Set(['FDUSD', 'USDC', 'BUSD', 'DAI', 'BFUSD']);
const TRY_IN_USDT = 0.03;
const MIN_SPOT_HOLDING = 0.0001;

interface HoldingsState {
  holdings: Holding[];
  symbols: string[];
  activeOrders: OpenOrder[];
  activeOrderSymbols: string[];
}

export const useHoldingsStore = create<HoldingsState>()(() => ({
  holdings: [],
  symbols: [],
  activeOrders: [],
  activeOrderSymbols: [],
}));

const num = (v: unknown): number => {
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : 0;
};

export function dedupeHoldings(list: readonly Holding[]): Holding[] {
  const seen = new Set<string>();
  const out: Holding[] = [];
  for (const h of list) {
    if (!h.symbol || !(h.amount > 0)) continue;
    const key = `${h.symbol.toUpperCase()}_${h.market}_${h.type}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(h);
  }
  return out;
}

export function symbolsOf(list: readonly Holding[]): string[] {
  return [...new Set(list.filter((h) => h.amount > 0).map((h) => h.symbol.toUpperCase()))];
}

/** Long and short holdings of position records (snake or camel case). */
export function futuresHoldings(positions: unknown): Holding[] {
  if (!Array.isArray(positions)) return [];
  const out: Holding[] = [];
  for (const raw of positions) {
    const p = (raw ?? {}) as Record<string, unknown>;
    if (typeof p.symbol !== 'string') continue;
    const symbol = p.symbol.toUpperCase();
    const long = num(p.long_qty ?? p.longQty);
    const short = num(p.short_qty ?? p.shortQty);
    if (long > 0) out.push({ symbol, market: 'futures', type: 'long', amount: long, entryPrice: num(p.long_entry_price ?? p.longEntryPrice ?? p.entryPrice ?? p.entry_price) });
    if (short > 0) out.push({ symbol, market: 'futures', type: 'short', amount: short, entryPrice: num(p.short_entry_price ?? p.shortEntryPrice ?? p.entryPrice ?? p.entry_price) });
  }
  return out;
}

/** The USDT value of one unit of a spot symbol, by the tickers at hand. */
export function spotUnitPrice(symbol: string, tickers: Record<string, { price?: number } | undefined>): number {
  if (symbol === 'USDT' || symbol === 'USDTUSDT') return 1;
  const own = num(tickers[symbol]?.price);
  if (own > 0) return own;
  const base = symbol.replace(/USDT$/, '');
  const inverse = num(tickers[`USDT${base}`]?.price);
  if (inverse > 0) return 1 / inverse;
  if (STABLE.has(base)) return 1;
  if (base === 'TRY') return TRY_IN_USDT;
  return 0;
}

function readList<T>(key: string): T[] {
  try {
    const v: unknown = JSON.parse(readLocal(key) ?? '[]');
    return Array.isArray(v) ? (v as T[]) : [];
  } catch (error) {
    console.warn('Failed to load cached portfolio symbols/holdings:', error);
    return [];
  }
}

function store(list: readonly Holding[], owner: string | null): void {
  const holdings = dedupeHoldings(list);
  const symbols = symbolsOf(holdings);
  useHoldingsStore.setState({ holdings, symbols });
  try {
    window.localStorage.setItem(HOLDINGS_KEY, JSON.stringify(holdings));
    window.localStorage.setItem(SYMBOLS_KEY, JSON.stringify(symbols));
    if (owner !== null) window.localStorage.setItem(HOLDINGS_OWNER_KEY, owner);
    else window.localStorage.removeItem(HOLDINGS_OWNER_KEY);
  } catch (error) {
    console.error('Failed to save portfolio symbols to localStorage:', error);
  }
}

function userCodeOf(s: AppState): string | null {
  const code = s.loggedInUser?.userCode;
  return typeof code === 'string' && code !== '' ? code : null;
}

function readOrderCache(): OpenOrder[] {
  const live = (window as unknown as { __futuresAllOrders?: unknown }).__futuresAllOrders;
  if (Array.isArray(live)) return [...(live as OpenOrder[])];
  return readList<OpenOrder>('futures_orders_data');
}

function refreshOrderMirror(): void {
  const s = useAppStore.getState();
  const orders = s.isAuthenticated && userCodeOf(s) ? readOrderCache() : [];
  const symbols = [...new Set(orders.map((o) => (typeof o.symbol === 'string' ? o.symbol.toUpperCase() : '')).filter(Boolean))];
  useHoldingsStore.setState({ activeOrders: orders, activeOrderSymbols: symbols });
}

export async function fetchPortfolio(): Promise<void> {
  const app = useAppStore.getState();
  if (app.isStartupProcessActive) {
    console.log('⏭️ App: Skipping fetchPortfolioSymbols API calls during system initialization.');
    return;
  }
  const userCode = userCodeOf(app);
  if (!app.isAuthenticated || !userCode || !app.binanceEnabled) return store([], null);
  const collected: Holding[] = [];
  try {
    if (await shouldBypassRestCallsAsync()) {
      try {
        const snapshot: unknown = JSON.parse(readLocal('futures_positions_snapshot') ?? 'null');
        if (Array.isArray(snapshot)) return fetchedFor(userCode, futuresHoldings(snapshot));
      } catch {
        // An unreadable snapshot falls through to the exchange reads.
      }
    }
    try {
      const positions = await guardedInvoke('get_futures_positions', { userCode, marketType: 'futures' }, { dedupeKey: `get_futures_positions_app:${userCode}` });
      collected.push(...futuresHoldings(positions));
    } catch (error) {
      if (isIpRestrictionError(error)) handleIpRestriction(error, 'fetchUserHoldings:futures');
      console.error('Failed to fetch user futures positions in App:', error);
    }
    try {
      const balances = await guardedInvoke('get_futures_positions', { userCode, marketType: 'spot' });
      const tickers = useMarketDataStore.getState().futuresTickers as Record<string, { price?: number }>;
      let total = 0;
      for (const raw of Array.isArray(balances) ? balances : []) {
        const b = (raw ?? {}) as Record<string, unknown>;
        const qty = num(b.long_qty ?? b.longQty);
        if (typeof b.symbol !== 'string' || !(qty > 0)) continue;
        const symbol = b.symbol.toUpperCase();
        total += qty * spotUnitPrice(symbol, tickers);
        const base = symbol.replace(/USDT$/, '');
        if (qty > MIN_SPOT_HOLDING && !SPOT_SKIP.has(base)) collected.push({ symbol, market: 'spot', type: 'spot_holding', amount: qty });
      }
      if (total > 0) {
        useAppStore.getState().setSpotBalance(total);
        console.log(`💰 App: Spot valuation updated directly from /api/v3/account: $${total.toFixed(2)}`);
      } else {
        const summary = await guardedInvoke('get_futures_account_balance_summary', { userCode, marketType: 'spot' }).catch(() => null);
        const value = typeof summary === 'number' ? summary : num((summary as Record<string, unknown> | null)?.total_margin_balance ?? (summary as Record<string, unknown> | null)?.total_wallet_balance);
        if (value > 0) useAppStore.getState().setSpotBalance(value);
      }
    } catch (error) {
      if (isIpRestrictionError(error)) handleIpRestriction(error, 'fetchUserHoldings:spot');
      console.error('Failed to fetch user spot balances in App:', error);
    }
    try {
      const summary: unknown = await guardedInvoke('get_futures_account_balance_summary', { userCode, marketType: 'futures' });
      const r = (summary ?? {}) as Record<string, unknown>;
      const margin = typeof summary === 'number' ? summary : num(r.total_margin_balance ?? r.marginBalance);
      const wallet = typeof summary === 'number' ? summary : num(r.total_wallet_balance ?? r.walletBalance);
      if (margin > 0) {
        useAppStore.setState((s) => ({
          futuresMarginBalance: margin,
          futuresUsdt: wallet,
          totalBalance: margin + s.spotBalance,
          lastBalanceUpdateTime: Date.now(),
        }));
      }
    } catch {
      // The balance is refreshed again on the next pass.
    }
  } catch (error) {
    console.error('Error fetching user portfolio symbols in App:', error);
  }
  fetchedFor(userCode, collected);
}

// Stores a fetch only when the user it was made for is still the one logged in.
function fetchedFor(userCode: string, list: Holding[]): void {
  if (userCodeOf(useAppStore.getState()) !== userCode) return;
  store(list, userCode);
}

/** Applies a "positions-updated" detail to the stored holdings. */
export function applyPositionUpdate(positions: unknown): void {
  if (!Array.isArray(positions)) return;
  const current = readList<Holding>(HOLDINGS_KEY);
  const named = new Set(positions.map((p) => String((p as { symbol?: unknown })?.symbol ?? '').toUpperCase()));
  const dropped = current.filter((h) => h.market === 'futures' && named.has(h.symbol.toUpperCase()));
  const kept = current.filter((h) => !(h.market === 'futures' && named.has(h.symbol.toUpperCase())));
  const updated = futuresHoldings(positions).map((h) => {
    if (h.entryPrice) return h;
    const before = dropped.find((d) => d.symbol.toUpperCase() === h.symbol && d.type === h.type);
    return { ...h, entryPrice: before?.entryPrice ?? 0 };
  });
  store([...kept, ...updated], userCodeOf(useAppStore.getState()));
}

/**
 * Cancels the order a signal toast points at through the order road, and once the order is gone
 * drops it from the order cache at once. Answers whether it was cancelled.
 */
export async function cancelSignalOrder(
  symbol: string,
  orderId: number | string | null | undefined,
  market: 'futures' | 'spot' = 'futures',
  services: Pick<SupervisionServices, 'cancelOrder'> = supervisionSlots.use,
): Promise<boolean> {
  if (orderId === null || orderId === undefined || orderId === '') {
    console.warn('[CancelSignalOrder] Order ID not found!');
    return false;
  }
  const userCode = userCodeOf(useAppStore.getState());
  if (!userCode) {
    console.warn('[CancelSignalOrder] User code not found - API call cannot be made');
    return false;
  }
  const id = Number(orderId);
  if (!Number.isSafeInteger(id) || id <= 0) {
    console.warn('[CancelSignalOrder] Order ID is not a number!');
    return false;
  }
  try {
    const result = await services.cancelOrder(userCode, symbol, id, market);
    if (!result.success) {
      console.error(`❌ Failed to cancel order ${id}:`, result);
      return false;
    }
    console.log(`✅ Order deleted via signal notification: ${symbol} - ID: ${id}`);
    const rest = readOrderCache().filter((o) => num(o.order_id ?? o.orderId ?? 0) !== id);
    (window as unknown as { __futuresAllOrders?: unknown }).__futuresAllOrders = rest;
    writeLocal('futures_orders_data', JSON.stringify(rest));
    refreshOrderMirror();
    window.dispatchEvent(new CustomEvent('futuresDisplayOrdersUpdated'));
    window.dispatchEvent(new CustomEvent('futuresOrdersUpdated', { detail: { symbol, orders: rest } }));
    window.dispatchEvent(new CustomEvent('refreshPortfolioSymbols'));
    return true;
  } catch (error) {
    console.error(`❌ Failed to cancel order ${id}:`, error);
    return false;
  }
}

export function startHoldings(ctx: SupervisionContext): () => void {
  const timers = new TimerSet(ctx.clock);
  let owner: string | null = null;

  const arm = (): void => {
    timers.clear();
    const s = useAppStore.getState();
    const code = s.isAuthenticated ? userCodeOf(s) : null;
    if (code !== owner) {
      // Another user's (or nobody's) holdings must not show, nor be acted on.
      const storedOwner = readLocal(HOLDINGS_OWNER_KEY);
      if (code !== null && storedOwner === code) {
        const holdings = dedupeHoldings(readList<Holding>(HOLDINGS_KEY));
        useHoldingsStore.setState({ holdings, symbols: symbolsOf(holdings) });
      } else {
        useHoldingsStore.setState({ holdings: [], symbols: [] });
        // At page start nobody is logged in yet: the stored lists wait for the auto-login.
        if ((owner !== null || code !== null) && storedOwner !== code) {
          writeLocal(HOLDINGS_KEY, '[]');
          writeLocal(SYMBOLS_KEY, '[]');
          if (code === null) window.localStorage.removeItem(HOLDINGS_OWNER_KEY);
        }
      }
      owner = code;
    }
    refreshOrderMirror();
    if (code === null) return;
    if (!s.isStartupProcessActive) {
      void fetchPortfolio();
      void callService('Failed to force start orderUpdateTimer on startup finish:', () => ctx.services.startOrderUpdateTimer(true));
    }
    timers.interval(() => {
      if (!useAppStore.getState().isStartupProcessActive) void fetchPortfolio();
    }, HOLDINGS_REFRESH_MS);
  };

  const key = (s: AppState) => [s.isAuthenticated, userCodeOf(s), s.isStartupProcessActive].join('|');
  let last = key(useAppStore.getState());
  const unsubscribe = useAppStore.subscribe((s) => {
    const k = key(s);
    if (k === last) return;
    last = k;
    arm();
  });
  arm();

  const onPositions = (e: Event): void => applyPositionUpdate((e as CustomEvent).detail);
  const onRefresh = (): void => void fetchPortfolio();
  const onOrders = (): void => refreshOrderMirror();
  window.addEventListener('positions-updated', onPositions);
  window.addEventListener('refreshPortfolioSymbols', onRefresh);
  window.addEventListener('futuresDisplayOrdersUpdated', onOrders);
  window.addEventListener('futuresOrdersUpdated', onOrders);

  const balanceId = accountWebSocketEventBroker.subscribeBalanceUpdate((payload) => {
    try {
      const b = (payload ?? {}) as { asset?: unknown; free?: unknown; locked?: unknown };
      const s = useAppStore.getState();
      if (!s.isAuthenticated || typeof b.asset !== 'string' || b.asset === '') return;
      const asset = b.asset.toUpperCase();
      void fetchPortfolio();
      if (SPOT_SKIP.has(asset)) return;
      const total = num(b.free) + num(b.locked);
      const symbol = `${asset}USDT`;
      const rest = useHoldingsStore.getState().holdings.filter((h) => !(h.market === 'spot' && h.symbol === symbol));
      store(total > MIN_SPOT_HOLDING ? [...rest, { symbol, market: 'spot', type: 'spot_holding', amount: total }] : rest, userCodeOf(s));
      console.log(`✅ App: Spot balance updated via WebSocket - Asset: ${asset}, Total: ${total}`);
    } catch (error) {
      console.error('❌ App: Spot balance update error:', error);
    }
  });

  return () => {
    unsubscribe();
    timers.clear();
    accountWebSocketEventBroker.unsubscribe(balanceId);
    window.removeEventListener('positions-updated', onPositions);
    window.removeEventListener('refreshPortfolioSymbols', onRefresh);
    window.removeEventListener('futuresDisplayOrdersUpdated', onOrders);
    window.removeEventListener('futuresOrdersUpdated', onOrders);
  };
}
