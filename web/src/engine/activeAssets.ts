// The active-assets store, in the least form the order road reads: the symbol precisions
// and which assets of each market are under close tracking ("checked"). Asset categories,
// their life cycle and the send to the account service belong to the engine and are not
// here yet; the order road only tells the store that it posted for an asset, and the
// position-mode dialog saves the checked lists in browser storage.
import { create } from 'zustand';
import { useAppStore } from '../shell/store';
import { decimalsOf } from '../shell/exactDecimals';
import { baseAsset, dispatch, writeLocal } from './internal';

export { decimalsOf };

export type AssetMarket = 'futures' | 'spot';

export interface SymbolPrecision {
  tickSize: number;
  stepSize: number;
  tickDecimals: number;
  stepDecimals: number;
  updatedAt: number;
}

export interface ActiveAssetsState {
  /** Keyed by upper-cased symbol. */
  symbolPrecisions: Record<string, SymbolPrecision>;
  /** Upper-cased, de-duplicated, sorted symbols per market. */
  checkedSymbols: Record<AssetMarket, string[]>;
  /** Assets an order was posted for, per market, as upper-cased bases. */
  tradedAssets: Record<AssetMarket, string[]>;
  getSymbolPrecision: (symbol: string) => SymbolPrecision | undefined;
  setSymbolPrecision: (symbol: string, tickSize: number, stepSize: number) => void;
  isChecked: (symbol: string, marketType?: string) => boolean;
  setCheckedSymbolsForMarket: (market: AssetMarket, symbols: string[]) => void;
  recordTradedAsset: (symbol: string, marketType?: string) => void;
  /** Stores the checked lists of both markets under the user's key; nothing without a logged-in user. */
  saveToRemote: () => Promise<void>;
}

function marketOf(marketType: string | undefined): AssetMarket {
  return marketType === 'spot' ? 'spot' : 'futures';
}

export const useActiveAssetsStore = create<ActiveAssetsState>()((set, get) => ({
  symbolPrecisions: {},
  checkedSymbols: { futures: [], spot: [] },
  tradedAssets: { futures: [], spot: [] },
  getSymbolPrecision: (symbol) => get().symbolPrecisions[String(symbol).toUpperCase()],
  setSymbolPrecision: (symbol, tickSize, stepSize) => {
    if (!(tickSize > 0) || !(stepSize > 0)) return;
    const entry: SymbolPrecision = {
      tickSize,
      stepSize,
      tickDecimals: decimalsOf(tickSize),
      stepDecimals: decimalsOf(stepSize),
      updatedAt: Date.now(),
    };
    set({ symbolPrecisions: { ...get().symbolPrecisions, [String(symbol).toUpperCase()]: entry } });
  },
  isChecked: (symbol, marketType = 'futures') => {
    const base = baseAsset(symbol);
    if (!base) return false;
    return get().checkedSymbols[marketOf(marketType)].some((s) => baseAsset(s) === base);
  },
  setCheckedSymbolsForMarket: (market, symbols) => {
    const list = [...new Set(symbols.map((s) => String(s).toUpperCase().trim()).filter(Boolean))].sort();
    set({ checkedSymbols: { ...get().checkedSymbols, [market]: list } });
    dispatch('activeAssetsChanged', { marketType: market, symbols: list });
  },
  recordTradedAsset: (symbol, marketType = 'futures') => {
    const market = marketOf(marketType);
    const base = baseAsset(symbol);
    const traded = get().tradedAssets[market];
    if (!base || traded.includes(base)) return;
    set({ tradedAssets: { ...get().tradedAssets, [market]: [...traded, base] } });
  },
  saveToRemote: async () => {
    try {
      const userCode = useAppStore.getState().loggedInUser?.userCode;
      if (!userCode) return;
      const { checkedSymbols } = get();
      writeLocal(
        `user_active_assets_${userCode}`,
        JSON.stringify({ futures: { checked: checkedSymbols.futures }, spot: { checked: checkedSymbols.spot } }),
      );
    } catch (error) {
      console.error('Active assets save failed:', error);
    }
  },
}));
