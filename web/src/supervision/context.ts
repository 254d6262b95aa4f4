// What the supervision routines need from the rest of the web part. The services of other
// subsystems (the background timers, the grid sessions, the login dialog) are handed over by
// the composition root through `supervisionSlots`.
import { defineSlots } from '../shell/slots';
import { realClock, type Clock } from './clock';

export interface SupervisionServices {
  /** The order-update timer; `force` starts it even when it believes it runs. */
  startOrderUpdateTimer: (force: boolean) => unknown;
  /** The freshness timer. */
  startFreshnessTimer: () => unknown;
  /** Both background timers re-align their intervals (after the page was hidden). */
  updateTimerIntervals: () => unknown;
  /** An immediate order sync over REST, for when the account stream has dropped. */
  triggerBackupRestSync: () => unknown;
  startAutoRefresh: () => unknown;
  stopAllAutoRefresh: () => unknown;
  /** True when at least one grid session is loaded. */
  hasGridSessions: () => boolean;
  /** Upper-case symbols of the loaded grid sessions. */
  sessionSymbols: () => string[];
  /** Checked and all symbols of a market, from the active-assets store. */
  checkedSymbols: (market: string) => string[];
  allSymbols: (market: string) => string[];
  openLoginDialog: () => void;
  /** Queues an opportunity hit for the phone; answers true when it went out. */
  sendOpportunityPush: (entry: OpportunityPush) => Promise<boolean> | boolean;
  /**
   * The order road's cancel (paper mode reaches the simulator); answers success only once the
   * order is gone.
   */
  cancelOrder: (userCode: string, symbol: string, orderId: number, market: 'futures' | 'spot') => Promise<{ success: boolean }>;
}

/** One opportunity hit as the phone's push carries it. */
export interface OpportunityPush {
  symbol: string;
  risk: string;
  direction: string;
  score: number;
  price: number | null;
  volume24h: number;
  change: number;
  timestamp: number;
  notificationSent: boolean;
}

export interface SupervisionSettings {
  /** The exchange's web site named in the IP-restriction advice. */
  exchangeSite: string;
}

export interface SupervisionDeps {
  clock?: Clock;
  /** Uniform in [0, 1); the ban-lift safety delay draws from it. */
  random?: () => number;
  settings?: Partial<SupervisionSettings>;
}

export interface SupervisionContext {
  clock: Clock;
  random: () => number;
  services: SupervisionServices;
  settings: SupervisionSettings;
}

export const supervisionSlots = defineSlots<SupervisionServices>('supervision', {
  startOrderUpdateTimer: true,
  startFreshnessTimer: true,
  updateTimerIntervals: true,
  triggerBackupRestSync: true,
  startAutoRefresh: true,
  stopAllAutoRefresh: true,
  hasGridSessions: true,
  sessionSymbols: true,
  checkedSymbols: true,
  allSymbols: true,
  openLoginDialog: true,
  sendOpportunityPush: true,
  cancelOrder: true,
});

export const DEFAULT_SETTINGS: SupervisionSettings = {
  exchangeSite: 'Binance.com',
};

export function makeContext(deps: SupervisionDeps = {}): SupervisionContext {
  return {
    clock: deps.clock ?? realClock,
    random: deps.random ?? Math.random,
    services: supervisionSlots.use,
    settings: { ...DEFAULT_SETTINGS, ...deps.settings },
  };
}

/** Runs a service call, swallowing both a throw and a rejection; `label` names it in the log. */
export function callService(label: string, fn: () => unknown): Promise<boolean> {
  try {
    return Promise.resolve(fn()).then(
      () => true,
      (error) => {
        console.warn(`${label}`, error);
        return false;
      },
    );
  } catch (error) {
    console.warn(`${label}`, error);
    return Promise.resolve(false);
  }
}

/**
 * A ban end in milliseconds since the epoch. The exchange and parts of the native side give
 * ends in seconds: a value above 0 and below 10^12 is taken as seconds. Null for anything
 * that is not a positive finite number.
 */
export function toBanEndMs(value: unknown): number | null {
  const n = typeof value === 'string' && /^\d+$/.test(value.trim()) ? Number(value) : value;
  if (typeof n !== 'number' || !Number.isFinite(n) || n <= 0) return null;
  return n < 1e12 ? n * 1000 : n;
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}
