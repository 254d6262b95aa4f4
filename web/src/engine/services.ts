// What the engine needs of other subsystems, handed over by the composition root so the engine
// imports none of their internals. A slot read before the root wired it throws with its name.
import { defineSlots } from '../shell/slots';

export interface EngineServices {
  /** The account-service session token held in memory, or null. */
  sessionToken: () => string | null;
  /** The account service's base address (no trailing slash), or null when none is configured. */
  accountServiceBase: () => string | null;
  /** Symbols of the grid sessions that are running. */
  activeGridSymbols: () => string[];
  /** Connects or re-subscribes the market ticker stream for the symbols. */
  connectMarketStream: (symbols: string[]) => Promise<void>;
  /**
   * Writes one field of the desktop's remote-control document: "status" ("online"),
   * "settings/skippedAssets/{SYMBOL}".
   */
  syncDeviceData: (path: string, value: unknown) => Promise<void>;
}

export const engineServiceSlots = defineSlots<EngineServices>('engine', {
  sessionToken: true,
  accountServiceBase: true,
  activeGridSymbols: true,
  connectMarketStream: true,
  syncDeviceData: true,
});
export const engineServices: EngineServices = engineServiceSlots.use;

/**
 * The timers and passes of the engine that live in their own modules (the order-update and
 * freshness timers, the REST fill detection, the grid runtime, the stream supervision), handed
 * over by the composition root.
 */
export interface EngineTimers {
  startOrderUpdateTimer: (force: boolean) => Promise<void>;
  stopOrderUpdateTimer: () => void;
  startFreshnessTimer: () => Promise<void>;
  stopFreshnessTimer: () => void;
  prepareInitialFreshness: () => Promise<void>;
  retimeTimers: () => Promise<void>;
  /** One ageing step of the per-asset freshness (the 30-second cycle). */
  reduceFreshnessOverTime: () => void;
  /** Fill detection by REST while the account stream is down (the 30-second cycle). */
  detectFillsByRest: () => Promise<void>;
  /** The per-asset newest-trade baseline the REST fill detection compares with. */
  buildFillBaseline: (symbols: string[]) => Promise<void>;
  refreshGridTriggers: () => void;
  stopDataFlowMonitor: () => void;
  syncSettingsToLocalStorage: (userCode?: string) => Promise<void>;
  /** Balance, positions and the USDT/TRY price by REST (the cycle's batch refresh after the orders). */
  refreshAccountReads: () => Promise<void>;
}

export const engineTimerSlots = defineSlots<EngineTimers>('engineTimers', {
  startOrderUpdateTimer: true,
  stopOrderUpdateTimer: true,
  startFreshnessTimer: true,
  stopFreshnessTimer: true,
  prepareInitialFreshness: true,
  retimeTimers: true,
  reduceFreshnessOverTime: true,
  detectFillsByRest: true,
  buildFillBaseline: true,
  refreshGridTriggers: true,
  stopDataFlowMonitor: true,
  syncSettingsToLocalStorage: true,
  refreshAccountReads: true,
});
export const engineTimers: EngineTimers = engineTimerSlots.use;
