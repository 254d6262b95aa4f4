// What the header needs of the engine, the grid sessions and the device document, handed over by
// the composition root.
import { defineSlots } from '../shell/slots';
import type { PrivateReads } from '../upkeep/manualRefresh';

export interface HeaderServices extends PrivateReads {
  /** `params.symbol` of each loaded grid session, in order: the sessions the connection check counts and whose charts the refresh reloads. */
  sessionSymbols: () => string[];
  /** Writes a value at a path of this device's document on the account service (nothing while no device is paired). */
  writeDeviceData: (path: string, value: unknown) => Promise<void>;
  /** Deletes the account service's document of a device of the user. */
  deleteDeviceData: (deviceId: string, userCode: string) => Promise<void>;
  /** Starts the engine's 30 s RSI updates (and runs one now). */
  startRsiTimer: () => void;
}

export const headerSlots = defineSlots<HeaderServices>('header', {
  sessionSymbols: true,
  loadOpenOrders: true,
  updatePositions: true,
  updateBalance: true,
  writeDeviceData: true,
  deleteDeviceData: true,
  startRsiTimer: true,
});
