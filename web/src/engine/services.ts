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
