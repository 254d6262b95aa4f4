// The header toolbar as the application root mounts it: its actions bound to the root's
// routines (manual refresh, connection check, stream reconnects). The profile form it opens is
// the root's one form (the login slot hosts it in both window modes).
import { useCallback, useState } from 'react';
import { useAppStore } from '../shell/store';
import { runConnectionCheck, runManualRefresh, type PrivateReads } from '../upkeep/manualRefresh';
import { HeaderToolbar } from './HeaderToolbar';
import { headerSlots, type HeaderServices } from './services';

export { headerSlots, type HeaderServices };

declare global {
  interface Window {
    /** The market-stream reconnect of the stream supervision; answers whether it ran and succeeded. */
    __handleMarketReconnect?: () => Promise<boolean>;
    __reconnectAccountWebSocket?: () => unknown;
  }
}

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
