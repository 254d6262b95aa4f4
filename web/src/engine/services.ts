// What the engine needs of other subsystems, plugged in at start-up (boot and app wiring) so the
// engine imports none of their internals. Until then: no token, no account-service address, no
// grid sessions, and the market stream is not asked for anything.

export interface EngineServices {
  /** The account-service session token held in memory, or null. */
  sessionToken: () => string | null;
  /** The account service's base address (no trailing slash), or null when none is configured. */
  accountServiceBase: () => string | null;
  /** Symbols of the grid sessions that are running. */
  activeGridSymbols: () => string[];
  /** Connects or re-subscribes the market ticker stream for the symbols. */
  connectMarketStream: (symbols: string[]) => Promise<void>;
}

export const engineServices: EngineServices = {
  sessionToken: () => null,
  accountServiceBase: () => null,
  activeGridSymbols: () => [],
  connectMarketStream: async () => undefined,
};

export function configureEngineServices(partial: Partial<EngineServices>): void {
  Object.assign(engineServices, partial);
}

/**
 * The timers and passes of the engine that live in their own modules (the order-update and
 * freshness timers, the REST fill detection, the grid runtime, the stream supervision). Each does
 * nothing until its module plugs itself in here.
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

export const engineTimers: EngineTimers = {
  startOrderUpdateTimer: async () => undefined,
  stopOrderUpdateTimer: () => undefined,
  startFreshnessTimer: async () => undefined,
  stopFreshnessTimer: () => undefined,
  prepareInitialFreshness: async () => undefined,
  retimeTimers: async () => undefined,
  reduceFreshnessOverTime: () => undefined,
  detectFillsByRest: async () => undefined,
  buildFillBaseline: async () => undefined,
  refreshGridTriggers: () => undefined,
  stopDataFlowMonitor: () => undefined,
  syncSettingsToLocalStorage: async () => undefined,
  refreshAccountReads: async () => undefined,
};

export function configureEngineTimers(partial: Partial<EngineTimers>): void {
  Object.assign(engineTimers, partial);
}
