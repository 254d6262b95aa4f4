// Test wiring of remote operation's service record.
import { wireForTest } from '../shell/testing/slotTesting';
import { remoteSlots, type RemoteServices } from './services';
import { fakeRemoteServices } from './testFakes';

/** Every remote slot with a fake; `overrides` replace some of them (`null`: the fakes alone). */
export function wireRemoteForTest(overrides: Partial<RemoteServices> | null = {}): RemoteServices {
  return wireForTest(remoteSlots, fakeRemoteServices, overrides);
}
