// The executed-orders repair of the state push: assets the phone follows whose recent fills are
// missing from the executed-trades cache get their trades fetched (through the exchange guards,
// at most once per 30 s per asset, one fetch per asset at a time) and stored in the cache; the
// push's next round sends them. Runs when a device is set up and then every 600 s.
import { dedupeTrades, type TradeRecord } from '../shell/tradeUtils';
import { baseOf } from './miniState';
import type { RemoteClock } from './clock';

export const REPAIR_INTERVAL_MS = 600_000;
export const FETCH_SPACING_MS = 30_000;
export const MAX_REPAIR_SYMBOLS = 200;
const TRADE_LIMIT = 300;
const SYMBOL = /^[A-Z0-9]{2,20}$/;
/** A cache text longer than this first frees the chart and proximity leftovers of browser storage. */
export const CACHE_CLEANUP_CHARS = 2 * 1024 * 1024;
const DISPOSABLE_PREFIXES = ['tradingview.', 'chart_', 'tv.', '__tradingview', 'asset_proximity_'];
const DISPOSABLE_KEYS = new Set(['futures_orders_data']);

type Loose = Record<string, unknown>;
const isObj = (v: unknown): v is Loose => !!v && typeof v === 'object' && !Array.isArray(v);

export interface RepairDeps {
  exchange: (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
  now: () => number;
  storedJson: (key: string) => unknown;
  /** Stores a cache text; a failing write (storage full) throws. */
  storeText: (key: string, text: string) => void;
  storageKeys: () => string[];
  removeKey: (key: string) => void;
  /** Logged-in user, market type and whether fetching is allowed now (start-up over, exchange on). */
  context: () => { userCode: string; marketType: string; allowed: boolean };
}

function average(trades: readonly Loose[], side: 'BUY' | 'SELL'): number | null {
  let cost = 0;
  let quantity = 0;
  for (const t of trades) {
    if (String(t.side).toUpperCase() !== side) continue;
    const p = Number(t.price);
    const q = Number(t.quantity);
    if (!Number.isFinite(p) || !Number.isFinite(q)) continue;
    cost += p * q;
    quantity += q;
  }
  return quantity > 0 ? cost / quantity : null;
}

/** The symbols of interest, upper-cased, without repeats, that are plain symbols. */
export function repairSymbols(lists: readonly (readonly unknown[])[]): string[] {
  const out = new Set<string>();
  for (const list of lists) {
    for (const raw of list) {
      const symbol = typeof raw === 'string' ? raw.trim().toUpperCase() : '';
      if (SYMBOL.test(symbol)) out.add(symbol);
      if (out.size >= MAX_REPAIR_SYMBOLS) return [...out];
    }
  }
  return [...out];
}

/** Removes the disposable browser-storage keys; answers how many went. */
function freeStorage(deps: Pick<RepairDeps, 'storageKeys' | 'removeKey'>): number {
  let freed = 0;
  for (const key of deps.storageKeys()) {
    if (!DISPOSABLE_KEYS.has(key) && !DISPOSABLE_PREFIXES.some((prefix) => key.startsWith(prefix))) continue;
    try {
      deps.removeKey(key);
      freed += 1;
    } catch {
      // Another key may still make room.
    }
  }
  return freed;
}

export function createExecutedRepair(deps: RepairDeps) {
  const inFlight = new Set<string>();
  const lastAttempt = new Map<string, number>();

  const cacheKeys = (market: string): string[] => ['tooltip_cached_data', `tooltip_cached_data_${market}`];

  const groupsOf = (market: string): Loose => {
    const cache = deps.storedJson(`tooltip_cached_data_${market}`) ?? deps.storedJson('tooltip_cached_data');
    return isObj(cache) && isObj(cache.assetGroups) ? cache.assetGroups : {};
  };

  /** Fetches one symbol's trades into the cache; true when fills were stored. */
  const fetchTrades = async (symbol: string, forced: boolean): Promise<boolean> => {
    const { userCode, marketType, allowed } = deps.context();
    if (!allowed || !userCode || inFlight.has(symbol)) return false;
    const now = deps.now();
    if (!forced && now - (lastAttempt.get(symbol) ?? -Infinity) < FETCH_SPACING_MS) return false;
    inFlight.add(symbol);
    lastAttempt.set(symbol, now);
    try {
      const answer = await deps.exchange('get_merged_user_trades', { userCode, symbol, limit: TRADE_LIMIT, marketType });
      const trades = (Array.isArray(answer) ? answer : []).filter(isObj);
      const avg = { buy: average(trades, 'BUY'), sell: average(trades, 'SELL') };
      const fills = dedupeTrades(trades as TradeRecord[]);
      for (const key of cacheKeys(marketType)) {
        try {
          const stored = deps.storedJson(key);
          const cache: Loose = isObj(stored) ? stored : {};
          const avgPrices: Loose = isObj(cache.avgPrices) ? cache.avgPrices : {};
          const assetGroups: Loose = isObj(cache.assetGroups) ? cache.assetGroups : {};
          avgPrices[symbol] = avg;
          assetGroups[symbol] = fills;
          for (const [name, list] of Object.entries(assetGroups))
            if (Array.isArray(list)) assetGroups[name] = dedupeTrades(list as TradeRecord[]).slice(0, 50);
          const text = JSON.stringify({ ...cache, avgPrices, assetGroups, updatedAt: deps.now() });
          if (text.length > CACHE_CLEANUP_CHARS) {
            const freed = freeStorage(deps);
            if (freed > 0) console.log(`🧹 [DataSync] Proactive cleanup: freed ${freed} localStorage keys`);
          }
          deps.storeText(key, text);
        } catch {
          // The other cache key may still take it.
        }
      }
      lastAttempt.set(symbol, deps.now());
      return fills.length > 0;
    } catch (error) {
      console.warn(`⚠️ [DataSync] Failed to fetch trades for ${symbol}:`, error);
      lastAttempt.set(symbol, deps.now());
      return false;
    } finally {
      inFlight.delete(symbol);
    }
  };

  return {
    fetchTrades,
    /**
     * Fetches, one after the other, the symbols of interest whose cache group is empty or missing
     * (the cache's own symbols first). Answers how many got fills.
     */
    async repair(interest: readonly unknown[]): Promise<number> {
      const { marketType } = deps.context();
      const groups = groupsOf(marketType);
      const symbols = repairSymbols([Object.keys(groups), interest]);
      let stored = 0;
      for (const symbol of symbols) {
        const group = groups[symbol] ?? groups[baseOf(symbol)];
        if (Array.isArray(group) && group.length > 0) continue;
        if (await fetchTrades(symbol, false)) stored += 1;
      }
      return stored;
    },
  };
}

/** After a fill the exchange may list the trade late: its asset is synced at once (forced), then twice more. */
export const FILL_SYNC_DELAYS_MS: readonly (readonly [number, boolean])[] = [
  [100, true],
  [2_000, false],
  [5_000, false],
];

export interface FillFollowDeps {
  clock: RemoteClock;
  sync: (symbol: string, marketType: string, forced: boolean) => Promise<void>;
}

/**
 * The follow-up syncs of filled orders. A new fill of the same asset and market replaces the
 * syncs still pending for it, so a burst of fills gives one series.
 */
export function createFillFollow(deps: FillFollowDeps) {
  const pending = new Map<string, unknown[]>();
  const cancel = (key: string): void => {
    for (const handle of pending.get(key) ?? []) deps.clock.clearTimeout(handle);
    pending.delete(key);
  };
  return {
    filled(rawSymbol: unknown, rawMarket: unknown): void {
      const symbol = typeof rawSymbol === 'string' ? rawSymbol.trim().toUpperCase() : '';
      if (!SYMBOL.test(symbol)) return;
      const marketType = rawMarket === 'spot' ? 'spot' : 'futures';
      const key = `${marketType}:${symbol}`;
      cancel(key);
      const handles = FILL_SYNC_DELAYS_MS.map(([delay, forced], i) =>
        deps.clock.setTimeout(() => {
          if (i === FILL_SYNC_DELAYS_MS.length - 1) pending.delete(key);
          void deps.sync(symbol, marketType, forced).catch(() => undefined);
        }, delay),
      );
      pending.set(key, handles);
    },
    stop(): void {
      for (const key of [...pending.keys()]) cancel(key);
    },
  };
}

export interface RefreshTargetSources {
  /** The asset names of the executed-trades cache of the current market. */
  cacheSymbols: readonly string[];
  sessionSymbols: readonly string[];
  storageKeys: readonly string[];
  /** The asset names of both trade-history snapshots (spot and futures). */
  historySymbols: readonly string[];
}

const NAME_BEFORE = /^(.+)_(net_position|long_qty)$/;

/**
 * The assets a targeted executed-orders refresh reads again: the requested ones first, then the
 * cache's, the grid sessions', those with a stored net position or long quantity and those of
 * the trade-history snapshots; each once, as a plain futures symbol.
 */
export function refreshTargets(requested: readonly string[], src: RefreshTargetSources): string[] {
  const out = new Set<string>();
  const add = (raw: unknown): void => {
    const upper = typeof raw === 'string' ? raw.trim().toUpperCase() : '';
    const symbol = upper && !upper.endsWith('USDT') ? `${upper}USDT` : upper;
    if (SYMBOL.test(symbol)) out.add(symbol);
  };
  for (const list of [requested, src.cacheSymbols, src.sessionSymbols]) for (const s of list) add(s);
  for (const key of src.storageKeys) {
    const m = NAME_BEFORE.exec(key);
    if (!m) continue;
    // Any name before "_net_position"; one of 3 to 14 characters before "_long_qty".
    if (m[2] === 'net_position' || (m[1].length >= 3 && m[1].length <= 14)) add(m[1]);
  }
  for (const s of src.historySymbols) add(s);
  return [...out];
}
