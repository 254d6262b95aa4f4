// The active-assets store: per market, the close-tracked assets ("checked", the ones the
// automatic trading keeps orders for), the active but untracked ones ("nonchecked": open orders,
// positions or grid sessions) and the formerly traded ones ("traded"), plus the exchange's price
// and quantity precision per symbol. The three lists form the user's asset document, mirrored in
// browser storage and kept in the account service.
//
// The account-service copy is only written after it was read for the same user: a failed read
// never lets local lists overwrite it. Saves are serialised: one in flight, later ones coalesced
// into one that sends the newest lists.
import { create } from 'zustand';
import { guardedInvoke } from '../exchange-guards';
import { invoke } from '../shell/bridge';
import { decimalsOf } from '../shell/exactDecimals';
import { useAppStore } from '../shell/store';
import { baseAsset, dispatch, readLocal, writeLocal } from './internal';
import { engineServices } from './services';

export { decimalsOf };

export type AssetMarket = 'futures' | 'spot';

export interface SymbolPrecision {
  tickSize: number;
  stepSize: number;
  tickDecimals: number;
  stepDecimals: number;
  updatedAt: number;
}

export type MarketLists = Record<AssetMarket, string[]>;

export interface AssetLifecycleEvent {
  type: 'order_posted' | 'order_filled' | 'position_closed' | 'order_cancelled' | 'toggle_checked';
  symbol: string;
  marketType?: string;
  checked?: boolean;
  hasOtherOrdersOrPos?: boolean;
  hasFilledTrades?: boolean;
}

/** A row whose last refresh failed, by market, for the mark in the sidebar and the control panel. */
export interface ErrorSymbol {
  symbol: string;
  marketType: AssetMarket;
}

export interface AssetDocument {
  checked: MarketLists;
  nonchecked: MarketLists;
  traded: MarketLists;
}

export interface ActiveAssetsState {
  checked: MarketLists;
  nonchecked: MarketLists;
  traded: MarketLists;
  /** Always equal to `checked` (older readers use these names). */
  checkedSymbolsByMarket: MarketLists;
  checkedSymbols: MarketLists;
  /** Union of the three lists per market. */
  symbolsByMarket: MarketLists;
  /** Bases an order was posted for in this session, per market. */
  tradedAssets: MarketLists;
  symbolPrecisions: Record<string, SymbolPrecision>;
  errorSymbols: ErrorSymbol[];
  getSymbolPrecision: (symbol: string) => SymbolPrecision | undefined;
  setSymbolPrecision: (symbol: string, tickSize: number, stepSize: number) => void;
  getCheckedSymbols: (marketType?: string) => string[];
  isChecked: (symbol: string, marketType?: string) => boolean;
  isSymbolChecked: (symbol: string, marketType?: string) => boolean;
  getAllSymbols: (marketType?: string) => string[];
  setChecked: (symbol: string, marketType: string, checked: boolean) => Promise<void>;
  toggleChecked: (symbol: string, marketType: string) => Promise<void>;
  setCheckedSymbolsForMarket: (market: AssetMarket, symbols: string[]) => void;
  /**
   * Makes the market's listed symbols exactly the given ones: a symbol left out leaves the
   * untracked lists; the close-tracked ones stay until `setCheckedSymbolsForMarket` drops them.
   */
  setSymbolsForMarket: (market: AssetMarket, symbols: string[]) => void;
  recordTradedAsset: (symbol: string, marketType?: string) => void;
  syncAssetLifecycle: (event: AssetLifecycleEvent) => Promise<void>;
  reclassifyNonCheckedAndTradedAssets: () => Promise<void>;
  clearMarket: (market: AssetMarket) => void;
  clearAll: () => void;
  setErrorSymbols: (symbols: readonly ErrorSymbol[]) => void;
  clearErrorSymbols: () => void;
  ensureSymbolPrecisions: (symbols: string[]) => Promise<void>;
  loadAllSymbolPrecisions: () => Promise<void>;
  loadForUser: (userCode: string) => Promise<void>;
  loadFromRemote: () => Promise<void>;
  /** Writes the lists to browser storage and, once the remote copy was read, to the account service. */
  saveToRemote: () => Promise<void>;
}

const PRECISION_MAX_AGE_MS = 24 * 3_600_000;

export function marketOf(marketType: string | null | undefined): AssetMarket {
  return String(marketType ?? '').toLowerCase() === 'spot' ? 'spot' : 'futures';
}

/** De-duplicated, upper-cased, trimmed, without empties, in plain string order. */
export function normalizeList(symbols: readonly unknown[] | null | undefined): string[] {
  if (!Array.isArray(symbols)) return [];
  const list = [...new Set(symbols.map((s) => String(s ?? '').toUpperCase().trim()).filter(Boolean))];
  return list.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

function emptyLists(): MarketLists {
  return { futures: [], spot: [] };
}

function normalizeLists(value: unknown): MarketLists {
  const record = value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  return { futures: normalizeList(record.futures as unknown[]), spot: normalizeList(record.spot as unknown[]) };
}

function withSuffix(symbol: string): string {
  const upper = String(symbol).toUpperCase().trim();
  return upper.endsWith('USDT') ? upper : `${upper}USDT`;
}

function keyOf(symbol: string): string {
  const base = String(symbol).trim().toUpperCase().replace(/USDT$/, '');
  return `${base}USDT`;
}

/** An entry matches when it is K or its base B. */
function present(list: readonly string[], key: string): boolean {
  const base = key.replace(/USDT$/, '');
  return list.some((s) => s === key || s === base);
}

function without(list: readonly string[], key: string): string[] {
  const base = key.replace(/USDT$/, '');
  return list.filter((s) => s !== key && s !== base);
}

function union(a: MarketLists, b: MarketLists, c: MarketLists): MarketLists {
  return {
    futures: normalizeList([...a.futures, ...b.futures, ...c.futures]),
    spot: normalizeList([...a.spot, ...b.spot, ...c.spot]),
  };
}

function listsState(checked: MarketLists, nonchecked: MarketLists, traded: MarketLists) {
  const c = { futures: normalizeList(checked.futures), spot: normalizeList(checked.spot) };
  const n = { futures: normalizeList(nonchecked.futures), spot: normalizeList(nonchecked.spot) };
  const t = { futures: normalizeList(traded.futures), spot: normalizeList(traded.spot) };
  return { checked: c, nonchecked: n, traded: t, checkedSymbolsByMarket: c, checkedSymbols: c, symbolsByMarket: union(c, n, t) };
}

function numberAt(key: string): number {
  const n = Number(readLocal(key));
  return Number.isFinite(n) ? n : 0;
}

function workingOrderSymbols(): Set<string> {
  const result = new Set<string>();
  let list: unknown = window.__futuresAllOrders;
  if (!Array.isArray(list) || list.length === 0) {
    try {
      list = JSON.parse(readLocal('futures_orders_data') ?? '[]');
    } catch {
      list = [];
    }
  }
  if (!Array.isArray(list)) return result;
  for (const order of list as Record<string, unknown>[]) {
    if (order === null || typeof order !== 'object') continue;
    const status = String(order.status ?? order.orderStatus ?? order.order_status ?? '').toUpperCase();
    if (status === 'NEW' || status === 'PARTIALLY_FILLED') result.add(String(order.symbol ?? '').toUpperCase().trim());
  }
  return result;
}

function gridSymbols(): Set<string> {
  try {
    return new Set(engineServices.activeGridSymbols().map((s) => String(s).toUpperCase().trim()));
  } catch {
    return new Set();
  }
}

// The user whose remote document was last read successfully; saves to the service need it.
let remoteReadFor: string | null = null;
let saveInFlight: Promise<void> | null = null;
let savePending = false;

function userCodeNow(): string | undefined {
  const code = useAppStore.getState().loggedInUser?.userCode;
  return code ? String(code) : undefined;
}

/** Forgets which user's remote document was read and any pending save (a new session). */
export function resetActiveAssetsSession(): void {
  remoteReadFor = null;
  savePending = false;
}

export const useActiveAssetsStore = create<ActiveAssetsState>()((set, get) => {
  function documentOf(): AssetDocument {
    const { checked, nonchecked, traded } = get();
    return { checked, nonchecked, traded };
  }

  async function sendOnce(): Promise<void> {
    const userCode = userCodeNow();
    if (!userCode) return;
    const text = JSON.stringify(documentOf());
    writeLocal(`user_active_assets_${userCode}`, text);
    const token = engineServices.sessionToken();
    if (!token) return;
    if (remoteReadFor !== userCode) {
      console.warn('⏸️ Active assets kept locally: the remote copy was not read yet for this user');
      return;
    }
    await invoke('save_qiro_assets_proxy', { userCode, token, assetsJson: text });
    console.log('✅ QiroAssets (3 categories clean JSON) synced to Remote DB');
  }

  async function save(): Promise<void> {
    if (saveInFlight) {
      savePending = true;
      return saveInFlight;
    }
    const run = (async () => {
      try {
        do {
          savePending = false;
          try {
            await sendOnce();
          } catch (error) {
            console.error('❌ saveToRemote failed:', error);
          }
        } while (savePending);
      } finally {
        saveInFlight = null;
      }
    })();
    saveInFlight = run;
    return run;
  }

  function applyLists(checked: MarketLists, nonchecked: MarketLists, traded: MarketLists): void {
    set(listsState(checked, nonchecked, traded));
  }

  async function lifecycle(event: AssetLifecycleEvent): Promise<void> {
    const market = marketOf(event.marketType);
    const key = keyOf(event.symbol);
    if (key === 'USDT') return;
    const state = get();
    const checked = [...state.checked[market]];
    let nonchecked = [...state.nonchecked[market]];
    let traded = [...state.traded[market]];
    let newChecked = checked;
    const tracked = present(checked, key);
    let changed = false;
    const addTo = (list: string[]): string[] => {
      if (present(list, key)) return list;
      changed = true;
      return [...list, key];
    };
    const removeFrom = (list: string[]): string[] => {
      if (!present(list, key)) return list;
      changed = true;
      return without(list, key);
    };
    switch (event.type) {
      case 'order_posted':
        if (!tracked) {
          nonchecked = addTo(nonchecked);
          traded = removeFrom(traded);
        }
        break;
      case 'position_closed':
        if (!event.hasOtherOrdersOrPos && !tracked) {
          nonchecked = removeFrom(nonchecked);
          traded = addTo(traded);
        }
        break;
      case 'order_cancelled':
        if (!event.hasOtherOrdersOrPos && !tracked) {
          nonchecked = removeFrom(nonchecked);
          traded = event.hasFilledTrades ? addTo(traded) : removeFrom(traded);
        }
        break;
      case 'toggle_checked':
        if (event.checked === true && !tracked) {
          newChecked = addTo(checked);
          nonchecked = removeFrom(nonchecked);
          traded = removeFrom(traded);
        } else if (event.checked === false && tracked) {
          newChecked = removeFrom(checked);
          if (event.hasOtherOrdersOrPos) nonchecked = addTo(nonchecked);
          else if (event.hasFilledTrades) traded = addTo(traded);
        }
        break;
      default:
        break;
    }
    if (!changed) return;
    applyLists(
      { ...state.checked, [market]: newChecked },
      { ...state.nonchecked, [market]: nonchecked },
      { ...state.traded, [market]: traded },
    );
    await save();
  }

  return {
    ...listsState(emptyLists(), emptyLists(), emptyLists()),
    tradedAssets: emptyLists(),
    symbolPrecisions: {},
    errorSymbols: [],

    getSymbolPrecision: (symbol) => get().symbolPrecisions[String(symbol).toUpperCase().trim()],
    setSymbolPrecision: (symbol, tickSize, stepSize) => {
      if (!(tickSize > 0) || !(stepSize > 0)) return;
      const entry: SymbolPrecision = {
        tickSize,
        stepSize,
        tickDecimals: decimalsOf(tickSize),
        stepDecimals: decimalsOf(stepSize),
        updatedAt: Date.now(),
      };
      set({ symbolPrecisions: { ...get().symbolPrecisions, [String(symbol).toUpperCase().trim()]: entry } });
    },

    getCheckedSymbols: (marketType) => get().checked[marketOf(marketType)].map(withSuffix),
    isChecked: (symbol, marketType = 'futures') => {
      const base = baseAsset(symbol);
      if (!base) return false;
      return get().checked[marketOf(marketType)].some((s) => s === base || s === `${base}USDT` || baseAsset(s) === base);
    },
    isSymbolChecked: (symbol, marketType) => get().isChecked(symbol, marketType),
    getAllSymbols: (marketType) => {
      const market = marketOf(marketType);
      return normalizeList([...get().symbolsByMarket[market], ...get().checked[market]].map(withSuffix));
    },

    setChecked: async (symbol, marketType, checked) => {
      const pending = lifecycle({ type: 'toggle_checked', symbol, marketType, checked });
      dispatch('activeAssetsChanged', { symbol, marketType: marketOf(marketType), checked });
      await pending;
    },
    toggleChecked: (symbol, marketType) => get().setChecked(symbol, marketType, !get().isChecked(symbol, marketType)),

    setCheckedSymbolsForMarket: (market, symbols) => {
      const state = get();
      applyLists({ ...state.checked, [market]: symbols }, state.nonchecked, state.traded);
      void save();
      dispatch('activeAssetsChanged', { marketType: market, symbols: get().checked[market] });
    },
    setSymbolsForMarket: (market, symbols) => {
      const state = get();
      const wanted = new Set(normalizeList(symbols).map(keyOf));
      const kept = (list: readonly string[]) => list.filter((s) => wanted.has(keyOf(s)));
      const nonchecked = kept(state.nonchecked[market]);
      const traded = [...kept(state.traded[market])];
      for (const key of wanted) {
        if (key === 'USDT' || present(state.checked[market], key) || present(nonchecked, key) || present(traded, key)) continue;
        traded.push(key);
      }
      applyLists(state.checked, { ...state.nonchecked, [market]: nonchecked }, { ...state.traded, [market]: traded });
      void save();
    },
    recordTradedAsset: (symbol, marketType = 'futures') => {
      const market = marketOf(marketType);
      const base = baseAsset(symbol);
      const traded = get().tradedAssets[market];
      if (base && !traded.includes(base)) set({ tradedAssets: { ...get().tradedAssets, [market]: [...traded, base] } });
      void lifecycle({ type: 'order_posted', symbol, marketType: market });
    },
    syncAssetLifecycle: (event) => lifecycle(event),

    reclassifyNonCheckedAndTradedAssets: async () => {
      const orders = workingOrderSymbols();
      const grids = gridSymbols();
      let positions: Record<string, Record<string, unknown>> = {};
      try {
        const parsed: unknown = JSON.parse(readLocal('futures_positions_map') ?? '{}');
        if (parsed !== null && typeof parsed === 'object') positions = parsed as Record<string, Record<string, unknown>>;
      } catch {
        positions = {};
      }
      const positionNet = (name: string): number | null => {
        const entry = positions[name];
        if (!entry || typeof entry !== 'object') return null;
        const long = Number(entry.long_qty ?? entry.long_position ?? 0) || 0;
        const short = Number(entry.short_qty ?? entry.short_position ?? 0) || 0;
        return long - short;
      };
      const active = (key: string): boolean => {
        const base = key.replace(/USDT$/, '');
        if (orders.has(key) || orders.has(base)) return true;
        const net = positionNet(key) ?? positionNet(base);
        if (net !== null && net !== 0) return true;
        if (numberAt(`${key}_net_position`) !== 0 || numberAt(`${base}_net_position`) !== 0) return true;
        return grids.has(key) || grids.has(base);
      };
      const state = get();
      const nonchecked = emptyLists();
      const traded = emptyLists();
      for (const market of ['futures', 'spot'] as const) {
        for (const symbol of state.symbolsByMarket[market]) {
          const key = keyOf(symbol);
          if (present(state.checked[market], key)) continue;
          (active(key) ? nonchecked : traded)[market].push(key);
        }
      }
      applyLists(state.checked, nonchecked, traded);
      console.log('🔄 Active assets reclassified:', get().nonchecked, get().traded);
      await save();
    },

    clearMarket: (market) => {
      const state = get();
      applyLists({ ...state.checked, [market]: [] }, state.nonchecked, state.traded);
      void save();
      dispatch('activeAssetsChanged', { marketType: market, symbols: [] });
    },
    clearAll: () => {
      const state = get();
      applyLists(emptyLists(), state.nonchecked, state.traded);
      set({ errorSymbols: [] });
      void save();
      dispatch('activeAssetsChanged', { cleared: true });
    },
    setErrorSymbols: (symbols) => {
      const seen = new Set<string>();
      const list: ErrorSymbol[] = [];
      for (const entry of Array.isArray(symbols) ? symbols : []) {
        if (entry === null || typeof entry !== 'object') continue;
        const symbol = String(entry.symbol ?? '').toUpperCase().trim();
        const marketType = marketOf(entry.marketType);
        if (!symbol || seen.has(`${marketType}:${symbol}`)) continue;
        seen.add(`${marketType}:${symbol}`);
        list.push({ symbol, marketType });
      }
      set({ errorSymbols: list });
    },
    clearErrorSymbols: () => set({ errorSymbols: [] }),

    ensureSymbolPrecisions: async (symbols) => {
      const now = Date.now();
      const wanted = normalizeList(symbols);
      const stale = wanted.filter((symbol) => {
        const p = get().symbolPrecisions[symbol];
        return !p || !(p.tickSize > 0) || !(p.stepSize > 0) || !p.updatedAt || now - p.updatedAt > PRECISION_MAX_AGE_MS;
      });
      if (stale.length === 0) return;
      try {
        await guardedInvoke('preload_asset_precisions', { symbols: stale });
      } catch (error) {
        console.warn('⚠️ preload_asset_precisions failed:', error);
      }
      const answers = await Promise.all(
        stale.map(async (symbol) => {
          try {
            return [symbol, await guardedInvoke('get_asset_precision', { symbol })] as const;
          } catch {
            return [symbol, null] as const;
          }
        }),
      );
      const next = { ...get().symbolPrecisions };
      let changed = false;
      for (const [symbol, answer] of answers) {
        if (!Array.isArray(answer)) continue;
        const tickSize = Number(answer[0]);
        const stepSize = Number(answer[1]);
        if (!(Number.isFinite(tickSize) && tickSize > 0 && Number.isFinite(stepSize) && stepSize > 0)) continue;
        next[symbol] = { tickSize, stepSize, tickDecimals: decimalsOf(tickSize), stepDecimals: decimalsOf(stepSize), updatedAt: Date.now() };
        changed = true;
      }
      if (changed) set({ symbolPrecisions: next });
    },
    loadAllSymbolPrecisions: async () => {
      try {
        const answer = await guardedInvoke('get_all_asset_precisions', {});
        if (answer === null || typeof answer !== 'object') return;
        const next = { ...get().symbolPrecisions };
        let count = 0;
        for (const [name, value] of Object.entries(answer as Record<string, unknown>)) {
          if (!Array.isArray(value)) continue;
          const tickSize = Number(value[0]);
          const stepSize = Number(value[1]);
          if (!(tickSize > 0 && stepSize > 0)) continue;
          const symbol = name.toUpperCase().trim();
          const held = next[symbol];
          const entry = { tickSize, stepSize, tickDecimals: decimalsOf(tickSize), stepDecimals: decimalsOf(stepSize), updatedAt: Date.now() };
          if (
            held &&
            held.tickSize === entry.tickSize &&
            held.stepSize === entry.stepSize &&
            held.tickDecimals === entry.tickDecimals &&
            held.stepDecimals === entry.stepDecimals
          )
            continue;
          next[symbol] = entry;
          count += 1;
        }
        if (count > 0) {
          set({ symbolPrecisions: next });
          console.log(`✅ Loaded ${count} asset precisions from exchange info`);
        }
      } catch (error) {
        console.warn('⚠️ Failed to load all asset precisions:', error);
      }
    },

    loadForUser: async (userCode) => {
      if (!useAppStore.getState().isAuthenticated) return;
      if (userCodeNow() !== userCode) return;
      await get().loadFromRemote();
      if (get().symbolsByMarket.futures.length + get().symbolsByMarket.spot.length === 0) {
        console.log(`ℹ️ No active assets stored for ${userCode}`);
      }
    },

    loadFromRemote: async () => {
      const userCode = userCodeNow();
      const token = engineServices.sessionToken();
      if (!userCode || !token) return;
      try {
        let document: unknown = null;
        let read = false;
        try {
          const text = await invoke('load_qiro_assets_proxy', { userCode, token });
          read = true;
          if (typeof text === 'string' && text.trim() !== '') document = text;
          else if (text !== null && typeof text === 'object') document = text;
        } catch (error) {
          console.warn('⚠️ load_qiro_assets_proxy failed, asking the account service directly:', error);
        }
        if (document === null) {
          const base = engineServices.accountServiceBase();
          if (base) {
            const response = await fetch(`${base}/api/user?op=norvane-assets&userCode=${encodeURIComponent(userCode)}`, {
              headers: { Authorization: `Bearer ${token}` },
            });
            if (response.ok) {
              const body = (await response.json()) as Record<string, unknown>;
              document = body?.assets ?? null;
              read = true;
            } else {
              read = false;
              throw new Error(`account service answered ${response.status}`);
            }
          }
        }
        if (!read) throw new Error('the asset document could not be read');
        // A user change while reading: the answer belongs to someone else.
        if (userCodeNow() !== userCode) return;
        if (typeof document === 'string') document = document.trim() === '' ? null : JSON.parse(document);
        remoteReadFor = userCode;
        const record = document !== null && typeof document === 'object' ? (document as Record<string, unknown>) : null;
        if (!record) return;
        const oldForm = record.checked === undefined && (record.checkedSymbolsByMarket !== undefined || record.symbolsByMarket !== undefined);
        const checked = normalizeLists(record.checked ?? record.checkedSymbolsByMarket);
        let nonchecked = normalizeLists(record.nonchecked);
        let traded = normalizeLists(record.traded);
        if (oldForm) {
          const all = normalizeLists(record.symbolsByMarket);
          const orders = workingOrderSymbols();
          const grids = gridSymbols();
          nonchecked = emptyLists();
          traded = emptyLists();
          for (const symbol of all.futures) {
            if (present(checked.futures, keyOf(symbol))) continue;
            const activeNow = grids.has(symbol) || orders.has(symbol) || numberAt(`${symbol}_net_position`) !== 0;
            (activeNow ? nonchecked : traded).futures.push(symbol);
          }
          for (const symbol of all.spot) {
            if (present(checked.spot, keyOf(symbol))) continue;
            (numberAt(`${symbol}_long_qty`) !== 0 ? nonchecked : traded).spot.push(symbol);
          }
        }
        applyLists(checked, nonchecked, traded);
        writeLocal(`user_active_assets_${userCode}`, JSON.stringify(documentOf()));
        for (const market of ['spot', 'futures'] as const) {
          dispatch('activeAssetsChanged', { marketType: market, symbols: get().checked[market], loaded: true, userCode });
        }
        if (oldForm) await save();
      } catch (error) {
        console.error('❌ loadFromRemote failed:', error);
      }
    },

    saveToRemote: () => save(),
  };
});
