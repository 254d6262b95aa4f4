// The header toolbar as the application root mounts it: its actions bound to the root's
// routines (manual refresh, connection check, stream reconnects). The profile form it opens is
// the root's one form (the login slot hosts it in both window modes).
import { useCallback, useState } from 'react';
import { defineSlots } from '../shell/slots';
import { useAppStore } from '../shell/store';
import { runConnectionCheck, runManualRefresh, type PrivateReads } from '../upkeep/manualRefresh';
import { HeaderToolbar } from './HeaderToolbar';

declare global {
  interface Window {
    /** The market-stream reconnect of the stream supervision; answers whether it ran and succeeded. */
    __handleMarketReconnect?: () => Promise<boolean>;
    __reconnectAccountWebSocket?: () => unknown;
  }
}

/** What the header's actions need of the engine and the grid sessions, handed over by the composition root. */
export interface HeaderServices extends PrivateReads {
  /** `params.symbol` of each loaded grid session, in order: the sessions the connection check counts and whose charts the refresh reloads. */
  sessionSymbols: () => string[];
}

export const headerSlots = defineSlots<HeaderServices>('header', {
  sessionSymbols: true,
  loadOpenOrders: true,
  updatePositions: true,
  updateBalance: true,
});
const services: HeaderServices = headerSlots.use;
const reads: PrivateReads = {
  loadOpenOrders: (force) => services.loadOpenOrders(force),
  updatePositions: () => services.updatePositions(),
  updateBalance: () => services.updateBalance(),
};

/** The symbols as the reader gives them; a reader that fails or is missing gives none. */
export function readSessionSymbols(read: (() => string[]) | undefined): string[] {
  try {
    const list = read?.();
    return Array.isArray(list) ? list.filter((s): s is string => typeof s === 'string') : [];
  } catch {
    return [];
  }
}

export async function reconnectMarketStream(): Promise<void> {
  const run = window.__handleMarketReconnect;
  if (typeof run !== 'function') throw new Error('Market stream reconnect is not available');
  await run();
}

const sessionSymbols = (): string[] => readSessionSymbols(() => services.sessionSymbols());

export function DesktopHeader() {
  const [refreshing, setRefreshing] = useState(false);
  const refresh = useCallback(() => void runManualRefresh({ setRefreshing, sessionSymbols, reads }), []);
  return (
    <HeaderToolbar
      isRefreshing={refreshing}
      onRefreshChart={refresh}
      onReconnect={reconnectMarketStream}
      onReconnectAccount={() => {
        if (typeof window.__reconnectAccountWebSocket === 'function') void window.__reconnectAccountWebSocket();
      }}
      onOpenCredentials={() => useAppStore.getState().setCredentialsOpen(true)}
      onDebugConnection={() => void runConnectionCheck({ sessionSymbols })}
      onOpenLogin={() => useAppStore.getState().setLoginOpen(true)}
    />
  );
}
