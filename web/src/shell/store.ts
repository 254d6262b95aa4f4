// The web part's one global state store and its user-visible event log.
//
// Created once per page load, never persisted as a whole: chosen setters mirror
// their member into browser storage, the per-user settings file or the remote
// settings document. Setters never raise. What the store needs of other subsystems
// (the ban guard, the grid-session store, the remote settings document) the
// composition root hands it through `appStoreSlots`.
//
// The store is assembled from slices (storeSlices/), one per concern, each with its
// types beside its setters; a slice reads and sets the whole store.

import { create } from 'zustand';
import { createBalanceSlice, type BalanceSlice } from './storeSlices/balances';
import { createConnectionSlice, type ConnectionSlice } from './storeSlices/connection';
import { createEventLogSlice, type EventLogSlice, type NewEventLogEntry } from './storeSlices/eventLog';
import { createPreferencesSlice, type PreferencesSlice } from './storeSlices/preferences';
import { createRemoteSettingsSlice, type RemoteSettingsSlice } from './storeSlices/remoteSettings';
import { createSessionSlice, type SessionSlice } from './storeSlices/session';
import { createStartupSlice, type StartupSlice } from './storeSlices/startup';
import { createTradingSlice, type TradingSlice } from './storeSlices/trading';

export { addDebugMessage } from './debugLog';
export { appStoreSlots, roundToOneDecimal, type AppStoreServices } from './storeSlices/support';
export type { VersionUpdateInfo } from './storeSlices/startup';
export type { AppSettings, CustomPreset, ScreenshotSettings } from './storeSlices/preferences';
export type { LoggedInUser, MarketType } from './storeSlices/session';
export type { BalanceRecord } from './storeSlices/balances';
export type { ConnectionStatus, IpInfo } from './storeSlices/connection';
export type { EventLogEntry, EventType, NewEventLogEntry } from './storeSlices/eventLog';
export type {
  BalanceSlice,
  ConnectionSlice,
  EventLogSlice,
  PreferencesSlice,
  RemoteSettingsSlice,
  SessionSlice,
  StartupSlice,
  TradingSlice,
};

export type AppState = StartupSlice &
  PreferencesSlice &
  TradingSlice &
  SessionSlice &
  BalanceSlice &
  ConnectionSlice &
  EventLogSlice &
  RemoteSettingsSlice;

export const useAppStore = create<AppState>()((...store) => ({
  ...createStartupSlice(...store),
  ...createPreferencesSlice(...store),
  ...createTradingSlice(...store),
  ...createSessionSlice(...store),
  ...createBalanceSlice(...store),
  ...createConnectionSlice(...store),
  ...createEventLogSlice(...store),
  ...createRemoteSettingsSlice(...store),
}));

/**
 * Adds an entry to the event log and tells whether the log took it: the log refuses a line that
 * comes too soon after another (its throttle), and a caller that says a thing once must know.
 */
export function offerEvent(entry: NewEventLogEntry): boolean {
  const before = new Set(useAppStore.getState().events);
  useAppStore.getState().addEvent(entry);
  return useAppStore.getState().events.some((e) => !before.has(e) && e.message === entry.message);
}

export interface OfferRetry {
  tries: number;
  gapMs: number;
  /** Where the gaps are timed; the page's own timers unless a caller hands its clock. */
  setTimeout?: (fn: () => void, ms: number) => unknown;
  /** Asked before every try: false drops the line. */
  stillWanted?: () => boolean;
  /** Called once the log took the line. */
  onTaken?: () => void;
}

/** `offerEvent`, tried again `gapMs` apart up to `tries` times in all while the log refuses it. */
export function offerEventUntilTaken(entry: NewEventLogEntry, retry: OfferRetry, triesLeft = retry.tries): void {
  if (retry.stillWanted && !retry.stillWanted()) return;
  if (offerEvent(entry)) {
    retry.onTaken?.();
    return;
  }
  if (triesLeft <= 1) return;
  const later = retry.setTimeout ?? ((fn: () => void, ms: number) => window.setTimeout(fn, ms));
  later(() => offerEventUntilTaken(entry, retry, triesLeft - 1), retry.gapMs);
}
