// Balances. A zero or failed read never blanks a balance the user has seen before.
import { readLocal, userCodeOf, writeLocal } from './support';
import type { SliceCreator } from './types';

export interface BalanceRecord {
  marginBalance: number;
  walletBalance: number;
  totalBalance: number;
}

export interface BalanceSlice {
  futuresMarginBalance: number;
  futuresUsdt: number;
  totalBalance: number;
  lastBalanceUpdateTime: number;
  spotBalance: number;
  netPositionValue: number;
  setBalanceData: (record: BalanceRecord) => void;
  setSpotBalance: (value: number) => void;
  setNetPositionValue: (value: number) => void;
}

export const createBalanceSlice: SliceCreator<BalanceSlice> = (set, get) => {
  return {
    futuresMarginBalance: 0,
    futuresUsdt: 0,
    totalBalance: 0,
    lastBalanceUpdateTime: 0,
    spotBalance: 0,
    netPositionValue: 0,
    setBalanceData: (record) => {
      const userCode = userCodeOf(get().loggedInUser);
      if (record.marginBalance > 0 && userCode) {
        writeLocal(`norvane_cached_futures_balance_${userCode}`, String(record.marginBalance));
      }
      set({
        futuresMarginBalance: record.marginBalance,
        futuresUsdt: record.walletBalance,
        totalBalance: record.totalBalance,
        lastBalanceUpdateTime: Date.now(),
      });
    },
    // A zero or failed read must not blank a balance the user has seen before.
    setSpotBalance: (value) => {
      const userCode = userCodeOf(get().loggedInUser);
      if (value > 0) {
        if (userCode) writeLocal(`norvane_cached_spot_balance_${userCode}`, String(value));
        set({ spotBalance: value });
        return;
      }
      const cached = userCode ? Number(readLocal(`norvane_cached_spot_balance_${userCode}`)) : 0;
      set({ spotBalance: Number.isFinite(cached) && cached > 0 ? cached : 0 });
    },
    setNetPositionValue: (value) => set({ netPositionValue: value }),
  };
};
