// End to end: one fill through the engine in the real program against the fakes. The demo user
// logs in with keys in the vault, BTCUSDT is close-tracked with the counter orders on, and the
// engine puts a buy and a sell in the fake's book. The fake's price is held still and moved only
// by the run, so no order is crossed or re-priced behind its back. The fake fills the resting
// buy: the page hears the fill exactly once ("orderFilled"), the engine's sell is cancelled before
// the one counter sell goes out, and one fresh buy refills the filled side, so the book holds the
// counter sell and a fresh buy. A picture of the window is saved and must not be blank.
// Usage: node e2e/fillcycle.mjs <program> <fake exchange base URL> <user code> <password> <api key> <api secret> <artefacts dir>
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { openTradingPage } from './page.mjs';
import * as run from './engineRun.mjs';

const [binary, fakeBase, userCode, password, apiKey, apiSecret, artefacts] = process.argv.slice(2);
const SYMBOL = 'BTCUSDT';
const TICK = 0.1;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const fake = (path, body) => run.fake(fakeBase, path, body);
const book = () => run.book(fakeBase, apiKey, SYMBOL);
const clearRequests = () => run.clearRequests(fakeBase);
const orderRequests = () => run.requests(fakeBase);
const showRequests = (requests) => JSON.stringify(requests.map((p) => [p.method, p.side, p.orderId, p.price, p.quantity]));
const cancelAt = (requests, orderId) => requests.findIndex((r) => r.method === 'DELETE' && String(r.orderId) === String(orderId));
const pagePrice = (driver) => driver.execute(
  `return window.__NORVANE_E2E__.useMarketDataStore.getState().getFuturesTicker('${SYMBOL}')?.price ?? null`);

// The engine's settings: sizes that never floor to 0 on the 0.001 step, one counter chunk (the
// sell cap above the buy's size), the counter orders on, BTCUSDT close-tracked. Then the page's
// store signs in: the engine host starts when the login and the exchange are both there.
const START = `
  const [userCode] = arguments;
  const hooks = window.__NORVANE_E2E__;
  window.localStorage.setItem('upperVolumeLimitPerOrder', '1000');
  window.localStorage.setItem('upperVolumeLimitPerBuyOrder', '500');
  window.localStorage.removeItem('paper_trading_mode');
  hooks.useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['${SYMBOL}']);
  window.__filledSeen = [];
  window.addEventListener('orderFilled', (e) => window.__filledSeen.push(e.detail));
  // The event log's lines, for the diagnosis of a failed check.
  window.__lines = [];
  window.addEventListener('addEvent', (e) => window.__lines.push(String(e.detail && e.detail.message)));
  const app = hooks.useAppStore.getState();
  app.setLoggedInUser({ userCode });
  app.setAuthenticated(true);
  app.setBinanceEnabled(true);
  // After the login, which starts every session with the counter orders off.
  hooks.useAppStore.setState({ autoOrderEnabled: true });
  return true;
`;

async function eventLines(driver) {
  return driver.execute('return (window.__lines || []).slice(-40)');
}

// The order road refuses an automatic order of a side posted within 10 s and holds its claim on
// a posted order for 15 s: the fill waits that out, as a fill in the market would.
const settle = () => sleep(16000);

async function main() {
  // Held before the page starts: the simulated market never wanders into an order.
  const held = await fake('price', { symbol: SYMBOL, hold: true });
  check('the fake holds the BTCUSDT price', held.price > 0, JSON.stringify(held));
  const driver = await Driver.start();
  try {
    await openTradingPage(driver, binary, { password, apiKey, apiSecret, userCode }, fake);
    await driver.execute(START, [userCode]);

    let orders = await run.waitForWorkingPair(driver, book, 90000);
    orders ??= await book();
    const buy = orders.find((o) => o.side === 'BUY');
    const sell = orders.find((o) => o.side === 'SELL');
    await settle();

    // The fill: the market comes down to one tick above the buy, as it does before a buy fills
    // (the counter sell is priced from the market the fill happened at), and the fake fills it.
    const now = (await fake('price', { symbol: SYMBOL })).price;
    await fake('price', { symbol: SYMBOL, factor: (Number(buy.price) + TICK) / now });
    await waitFor(15000, async () => (Math.abs((await pagePrice(driver)) - (Number(buy.price) + TICK)) < TICK / 2) || null, 250);
    await clearRequests();
    const filled = await fake('accounts/fill', { apiKey, market: 'futures', orderId: Number(buy.orderId) });
    check('the fake fills the resting buy', filled.status === 'FILLED', JSON.stringify(filled));

    const seen = await waitFor(20000, async () => {
      const list = await driver.execute('return window.__filledSeen');
      return list.length > 0 ? list : null;
    }, 500);
    check('the page hears the fill', seen !== null, 'no "orderFilled" within 20 s');
    const after = await waitFor(60000, async () => {
      const list = await book();
      return list.some((o) => o.side === 'BUY' && String(o.orderId) !== String(buy.orderId)) &&
        list.some((o) => o.side === 'SELL' && String(o.orderId) !== String(sell.orderId)) ? list : null;
    }, 500);
    // Room for a second answer to the same fill (a REST fallback or a reconnect replay), if any.
    await sleep(10000);
    const final = await book();
    const requests = await orderRequests();
    // The fill broker announces an exchange fill with the exchange's side; the fill queue's own
    // echo, once it handled the fill, carries the Turkish side. Each goes out once.
    const seenAll = (await driver.execute('return window.__filledSeen')).filter((f) => String(f.orderId) === String(buy.orderId));
    const announced = seenAll.filter((f) => f.side === 'BUY' || f.side === 'SELL');
    const echoed = seenAll.filter((f) => f.side === 'ALIŞ' || f.side === 'SATIŞ');
    check('"orderFilled" fires exactly once for it', announced.length === 1 && echoed.length <= 1, JSON.stringify(seenAll));
    const buys = final.filter((o) => o.side === 'BUY');
    const sells = final.filter((o) => o.side === 'SELL');
    check('the book then holds a fresh BUY', after !== null && buys.length === 1 && String(buys[0].orderId) !== String(buy.orderId), run.showOrders(final));
    check('and the counter SELL in place of the engine\'s SELL', sells.length === 1 && String(sells[0].orderId) !== String(sell.orderId), run.showOrders(final));
    const sellPosts = requests.filter((p) => p.method === 'POST' && p.side === 'SELL');
    const buyPosts = requests.filter((p) => p.method === 'POST' && p.side === 'BUY');
    check('the request log shows exactly one counter order', sellPosts.length === 1, showRequests(requests));
    const counterAt = requests.findIndex((p) => p.method === 'POST' && p.side === 'SELL');
    const sellCancelAt = cancelAt(requests, sell.orderId);
    check('the engine\'s SELL was cancelled before the counter order went out',
      sellCancelAt >= 0 && sellCancelAt < counterAt, showRequests(requests));
    check('and exactly one BUY refill', buyPosts.length === 1, showRequests(requests));
    if (sellPosts.length !== 1 || buyPosts.length !== 1) console.log(`note the page's last event-log lines: ${JSON.stringify(await eventLines(driver))}`);

    await run.savePicture(join(artefacts, 'fillcycle.png'));
  } finally {
    await driver.stop();
  }
}

await runSuite('fillcycle', main, 290000);
