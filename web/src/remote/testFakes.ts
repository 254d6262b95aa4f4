// Remote operation's service record filled with fakes for tests.
import type { RemoteServices } from './services';

export const fakeRemoteServices = (): RemoteServices => ({
  closeApplication: async () => undefined,
  startOrderUpdateTimer: () => undefined,
  updateTimerIntervals: () => undefined,
  cachedUserHasApiKey: () => false,
  openPriceStream: async () => () => undefined,
});
