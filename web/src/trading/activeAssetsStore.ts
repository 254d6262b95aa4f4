// The active-assets store of the trading engine, as far as the shared formatters need it: the
// symbol precisions, keyed by upper-case exchange symbol. The asset categories and their
// operations belong to the trading engine's own build-out.
import { create } from 'zustand';

export interface SymbolPrecision {
  tickSize: number;
  stepSize: number;
  tickDecimals: number;
  stepDecimals: number;
  /** Milliseconds since the epoch. */
  updatedAt: number;
}

export interface ActiveAssetsState {
  symbolPrecisions: Record<string, SymbolPrecision>;
}

export const useActiveAssetsStore = create<ActiveAssetsState>()(() => ({
  symbolPrecisions: {},
}));
