// What remote operation needs of the other subsystems, handed over by the composition root.
import { defineSlots } from '../shell/slots';
import type { CloseMiniTickerStream, MiniTickerListener, MiniTickerMarket } from '../streams';

export interface RemoteServices {
  /**
   * The program's own close road: saves the user's data, the grid sessions and the settings,
   * stops both streams and the background services, marks the user inactive and exits.
   */
  closeApplication: () => Promise<void>;
  /** Starts the order-update cycle (Timer 2); `force` runs its first pass at once. */
  startOrderUpdateTimer: (force: boolean) => Promise<void> | void;
  /** Re-times the background timers to the periods now stored. */
  updateTimerIntervals: () => Promise<void> | void;
  /** Whether the user data cached at start-up says the user has exchange keys. */
  cachedUserHasApiKey: () => boolean;
  /**
   * Opens the whole-market mini-ticker stream of the market beside the program's market stream;
   * the answer closes it. Rejects when the start is refused.
   */
  openPriceStream: (marketType: MiniTickerMarket, onTickers: MiniTickerListener) => Promise<CloseMiniTickerStream>;
}

export const remoteSlots = defineSlots<RemoteServices>('remote', {
  closeApplication: true,
  startOrderUpdateTimer: true,
  updateTimerIntervals: true,
  cachedUserHasApiKey: true,
  openPriceStream: true,
});
