// Set-up of every test file: each service record is wired with its subsystem's fakes as soon
// as its module defines it, so a unit test runs its module on fakes it can replace through the
// subsystem's test helper. The program itself is wired by the composition root only.
import { beforeEach } from 'vitest';
import { fakeLoginServices, fakeLogoutServices } from './accounts/testFakes';
import { fakeAccountSlot, fakeExitServices, fakeLoginSuccessServices, fakeStartupServices } from './app/testFakes';
import { tradeReads } from './exchange-guards/tradeReads';
import { banNotices } from './shell/storeSlices/banNotices';
import { fakeEngineServices, fakeEngineTimers, fakeTickerPrice } from './engine/testFakes';
import { fakeHeaderServices } from './header/testFakes';
import { fakeChartServices, fakeCoinInfoServices, fakeHeaderChartServices } from './market/testFakes';
import { fakePaperTradingServices } from './order-entry/testFakes';
import { fakeNewsServices } from './orders/testFakes';
import { fakeRemoteServices } from './remote/testFakes';
import { allSlotRecords, onSlotRecordDefined, type AnySlots } from './shell/slots';
import { fakeAppStoreServices } from './shell/testing/appStoreFakes';
import { fakeSettingsServices } from './sidebar/testFakes';
import { fakeBrokerFillServices, fakeMarketDataServices } from './streams/testFakes';
import { fakeSupervisionServices } from './supervision/testFakes';

/** The fakes of every service record, by the record's name. */
export const SLOT_FAKES: Readonly<Record<string, () => object>> = {
  account: fakeAccountSlot,
  appStore: fakeAppStoreServices,
  brokerFill: fakeBrokerFillServices,
  chart: fakeChartServices,
  coinInfo: fakeCoinInfoServices,
  engine: fakeEngineServices,
  engineTimers: fakeEngineTimers,
  exit: fakeExitServices,
  header: fakeHeaderServices,
  headerChart: fakeHeaderChartServices,
  loginFlow: fakeLoginServices,
  loginSuccess: fakeLoginSuccessServices,
  logout: fakeLogoutServices,
  marketData: fakeMarketDataServices,
  news: fakeNewsServices,
  paperTrading: fakePaperTradingServices,
  remote: fakeRemoteServices,
  settings: fakeSettingsServices,
  startup: fakeStartupServices,
  supervision: fakeSupervisionServices,
  tickerPrice: fakeTickerPrice,
};

function wireFakes(record: AnySlots): void {
  const fake = SLOT_FAKES[record.name];
  if (fake && record.wiredBy() === null) record.wire(fake(), 'test');
}

const MARK = Symbol.for('norvane.testSlotFakes');
const holder = globalThis as unknown as Record<symbol, boolean | undefined>;
if (!holder[MARK]) {
  holder[MARK] = true;
  onSlotRecordDefined(wireFakes);
}
for (const record of allSlotRecords()) wireFakes(record);

// The shared trade reads and the told ban of one test never reach another.
beforeEach(() => {
  tradeReads.clear();
  banNotices.reset();
});
