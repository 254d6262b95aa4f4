// Script time of the engine's 30-second check in the real program (run under Xvfb by
// bench/run_engine_bench.sh): 50 close-tracked assets, each with its working BUY and SELL in the
// open-order cache (a warm cache, so the check finds nothing missing and asks the exchange
// nothing). Each round puts the cache in place, turns the exchange access on for the check and
// times the check alone; the access goes off again between rounds so the engine's own machinery
// never trades. With nothing to wait for, the check runs to its end in one task, so its time is
// its script time. One JSON line on stdout; the goal is a median under 5 ms.
//   node engine_cycle.mjs PROGRAM [ASSETS] [ROUNDS]
import { Driver } from '../../e2e/webdriver.mjs';
import { openMainPage, waitForStartupLogin } from '../../e2e/page.mjs';

const [binary, assetsArg, roundsArg] = process.argv.slice(2);
const assets = Number(assetsArg ?? 50);
const rounds = Number(roundsArg ?? 40);

const MEASURE = `
  const [n, rounds, done] = arguments;
  const e2e = window.__NORVANE_E2E__;
  const app = e2e.useAppStore;
  const first = document.querySelector('.first-run-modal .start-button');
  if (first) first.click();
  const s = app.getState();
  s.setLoginOpen(false);
  s.setLoggedInUser({ userCode: 'bench', userName: 'bench' });
  s.setAuthenticated(true);
  app.setState({ marketType: 'futures' });
  const symbols = Array.from({ length: n }, (_, i) => 'B' + String(i).padStart(2, '0') + 'USDT');
  e2e.useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', symbols);
  const orders = symbols.flatMap((symbol, i) => [
    { symbol, orderId: 2 * i + 1, side: 'BUY', positionSide: 'LONG', status: 'NEW', price: '1.0', origQty: '10', type: 'LIMIT' },
    { symbol, orderId: 2 * i + 2, side: 'SELL', positionSide: 'SHORT', status: 'NEW', price: '2.0', origQty: '10', type: 'LIMIT' },
  ]);
  const times = [];
  let created = 0;
  (async () => {
    for (let r = 0; r < rounds + 5; r++) {
      e2e.engineCycle.setOpenOrders(orders);
      app.setState({ binanceEnabled: true });
      const t0 = performance.now();
      if (await e2e.engineCycle.checkAndCreateSingleMissingOrder()) created++;
      const t1 = performance.now();
      app.setState({ binanceEnabled: false });
      if (r >= 5) times.push(t1 - t0);
      await new Promise((res) => setTimeout(res, 20));
    }
    times.sort((a, b) => a - b);
    const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
    done({ assets: n, rounds, created, medianMs: at(0.5), p95Ms: at(0.95), maxMs: times[times.length - 1] });
  })().catch((error) => done({ error: String(error) }));
`;

async function main() {
  const driver = await Driver.start();
  try {
    await openMainPage(driver, binary, { scriptMs: 120000, hooks: true });
    await waitForStartupLogin(driver);
    const result = await driver.executeAsync(MEASURE, [assets, rounds]);
    const line = { bench: 'engine_cycle', ...result, goalMedianMs: 5 };
    console.log(JSON.stringify(line));
    if (result.error || result.created > 0) process.exitCode = 1;
  } finally {
    await driver.stop();
  }
}

main().catch((error) => {
  console.error(`engine bench: ${error.message ?? error}`);
  process.exit(1);
});
