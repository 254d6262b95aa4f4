// The header toolbar as the application root mounts it: its actions bound to the root's
// routines (manual refresh, connection check, stream reconnects) and the profile form it
// opens.
import { useCallback, useState } from 'react';
import { CredentialsForm } from '../accounts';
import { useAppStore } from '../shell/store';
import { runConnectionCheck, runManualRefresh } from '../upkeep/manualRefresh';
import { HeaderToolbar } from './HeaderToolbar';

declare global {
  interface Window {
    /** The market-stream reconnect of the stream supervision; answers whether it ran and succeeded. */
    __handleMarketReconnect?: () => Promise<boolean>;
    __reconnectAccountWebSocket?: () => unknown;
    /** `params.symbol` of the loaded grid sessions, set by the grid-session store. */
    __gridSessionSymbols?: () => string[];
  }
}

export function sessionSymbols(): string[] {
  try {
    const list = window.__gridSessionSymbols?.();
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

export function DesktopHeader() {
  const [refreshing, setRefreshing] = useState(false);
  const credentialsOpen = useAppStore((s) => s.isCredentialsOpen);
  const refresh = useCallback(() => void runManualRefresh({ setRefreshing, sessionSymbols }), []);
  return (
    <>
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
      <CredentialsForm isOpen={credentialsOpen} onClose={() => useAppStore.getState().setCredentialsOpen(false)} />
    </>
  );
}
