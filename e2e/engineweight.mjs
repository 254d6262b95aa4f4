// End to end: the request weight of a trading session with ten futures assets. A trader with
// exchange keys in the vault signs in through the login dialog, ten assets are ticked and the
// automatic orders are on; the session runs ten minutes. The fake's prices are held still, so no
// fill ends the sharing of a trade read (a fill rightly asks for the symbol's trades again). Then,
// from the fake's request log:
// - the used weight the fake reported in every answer (X-MBX-USED-WEIGHT-1M, the weight of its
//   clock minute so far) stays under half the limit of 2,400 in every minute;
// - no trade read of a symbol with the same query (the same window) was sent again within a
//   minute of an answered one;
// - the engine worked: it posted orders on every ticked asset.
// The peak of each minute and the trade reads per minute are noted. A picture of the window is
// saved and must not be blank.
// Usage: node e2e/engineweight.mjs <program> <exchange base> <user name> <password> <api key> <api secret> <artefacts dir>
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { answerAlgorithm, signInAsTrader } from './page.mjs';
import * as run from './engineRun.mjs';

const [binary, fakeBase, userName, password, apiKey, apiSecret, artefacts] = process.argv.slice(2);
const USER_CODE = 'DEMO';
const SYMBOLS = ['BTCUSDT', 'ETHUSDT', 'BNBUSDT', 'XRPUSDT', 'DOGEUSDT', 'SOLUSDT', '1000PEPEUSDT',
  'ADAUSDT', 'LTCUSDT', 'LINKUSDT'];
const RUN_MS = 10 * 60 * 1000;
const LIMIT = 2400;
const CEILING = LIMIT / 2;
const MINUTE = 60000;
const TRADE_PATHS = new Set(['/fapi/v1/userTrades', '/api/v3/myTrades']);
// What does not name a read's window: the signing parameters.
const UNSIGNED = (params) => Object.entries(params).filter(([k]) => !['timestamp', 'signature', 'recvWindow'].includes(k))
  .sort(([a], [b]) => a.localeCompare(b)).map(([k, v]) => `${k}=${v}`).join('&');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The ten assets ticked on futures only (the page's TICK ticks spot as well).
const TICK = `window.__NORVANE_E2E__.useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', arguments[0]); return true`;
const fake = (path, body) => run.fake(fakeBase, path, body);

// Every request the fake got, in arrival order: method, path, arrival, parameters, the answer's
// status and the used weight it reported.
async function requestLog() {
  const log = await (await fetch(`${fakeBase}/__fake/requests`)).json();
  return log.sort((a, b) => a.sequence - b.sequence).map((r) => ({
    method: r.method,
    path: r.path,
    at: r.receivedMs,
    params: Object.fromEntries(new URLSearchParams(`${r.query || ''}&${r.body || ''}`)),
    status: r.answerStatus,
    weight: r.answerUsedWeight,
  }));
}

// Room for an order of every asset (the default 50 USDT is less than one step of BTCUSDT or
// SOLUSDT); the ticks stand again after the login's restore of the asset lists.
async function signIn(driver) {
  await signInAsTrader(driver, binary, { userName, password, apiKey, apiSecret, userCode: USER_CODE }, fake, {
    prepare: () => driver.execute(`window.localStorage.setItem('upperVolumeLimitPerOrder', '200');
      window.localStorage.setItem('upperVolumeLimitPerBuyOrder', '200'); return true`),
    atDialog: () => driver.execute(TICK, [SYMBOLS]),
  });
  if (!(await answerAlgorithm(driver, true))) console.log('note no algorithm question came; automatic orders set on in the store');
  await driver.execute(TICK, [SYMBOLS]);
  await sleep(3000);
  await driver.execute(TICK, [SYMBOLS]);
  await driver.execute('window.__NORVANE_E2E__.useAppStore.getState().setAutoOrderEnabled(true); return true');
}

// The per-minute peaks (by the fake's clock minute) and the requests of the worst minute by path.
function minutes(log) {
  const byMinute = new Map();
  for (const r of log) {
    if (typeof r.weight !== 'number') continue;
    const m = Math.floor(r.at / MINUTE);
    const entry = byMinute.get(m) ?? { peak: 0, trades: 0, paths: {} };
    entry.peak = Math.max(entry.peak, r.weight);
    if (TRADE_PATHS.has(r.path)) entry.trades += 1;
    entry.paths[r.path] = (entry.paths[r.path] ?? 0) + 1;
    byMinute.set(m, entry);
  }
  return [...byMinute.entries()].sort(([a], [b]) => a - b).map(([, e]) => e);
}

// Trade reads of the same symbol and query sent again within a minute of an answered one.
function repeatedTradeReads(log) {
  const lastGood = new Map();
  const repeats = [];
  for (const r of log) {
    if (r.method !== 'GET' || !TRADE_PATHS.has(r.path)) continue;
    const key = `${r.path}?${UNSIGNED(r.params)}`;
    const before = lastGood.get(key);
    if (before !== undefined && r.at - before < MINUTE) {
      repeats.push(`${key} ${r.at - before} ms after`);
      // What went on between the two: the stream's key requests tell a reconnect.
      const between = log.filter((x) => x.at >= before && x.at <= r.at && !TRADE_PATHS.has(x.path))
        .map((x) => `${x.method} ${x.path}${x.params.symbol ? ` ${x.params.symbol}` : ''} ${x.status}`);
      console.log(`note repeat of ${key}: first answered at ${new Date(before).toISOString()}, sent again at ${
        new Date(r.at).toISOString()}; between: ${JSON.stringify([...new Set(between)])}`);
    }
    if (r.status === 200) lastGood.set(key, r.at);
  }
  return repeats;
}

async function main() {
  // Held before the page starts: the simulated market fills nothing in the run.
  await run.holdPrices(fakeBase, SYMBOLS);
  const driver = await Driver.start();
  try {
    await signIn(driver);
    const started = Date.now();
    // Working from early on: the engine posts on every ticked asset.
    const posted = await waitFor(RUN_MS, async () => {
      const symbols = new Set((await requestLog()).filter((r) => r.method === 'POST' && r.path === '/fapi/v1/order' && r.status === 200)
        .map((r) => r.params.symbol));
      return SYMBOLS.every((s) => symbols.has(s)) ? symbols : null;
    }, 15000);
    const left = (await requestLog()).filter((r) => r.method === 'POST' && r.path === '/fapi/v1/order' && r.status === 200);
    check('the automatic orders post on every ticked asset', posted !== null,
      `posted on ${[...new Set(left.map((r) => r.params.symbol))].join(', ')}`);
    await sleep(Math.max(0, RUN_MS - (Date.now() - started)));
    await run.savePicture(join(artefacts, 'ten-assets.png'));

    const log = await requestLog();
    const perMinute = minutes(log);
    perMinute.forEach((m, i) => console.log(`note minute ${i + 1}: used weight up to ${m.peak}, ${m.trades} trade reads`));
    const over = perMinute.map((m, i) => ({ minute: i + 1, ...m })).filter((m) => m.peak >= CEILING);
    check(`the used weight stays under ${CEILING} of ${LIMIT} in every minute`, perMinute.length >= 10 && over.length === 0,
      JSON.stringify({ minutes: perMinute.length, over }));
    const repeats = repeatedTradeReads(log);
    check('no trade read of the same symbol and window is sent again within a minute', repeats.length === 0,
      JSON.stringify(repeats.slice(0, 20)));
  } finally {
    await driver.stop();
  }
}

await runSuite('engineweight', main, 750000);
