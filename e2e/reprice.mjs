// End to end: Timer 2 re-prices the far order after a market move, in the real program against the
// fakes. BTCUSDT is close-tracked as an asset that filled a moment ago (top freshness) with no
// trade of its own, so the engine anchors both orders on the live price and rests them at the
// strict limits eased by the full freshness: the BUY at 0.99 × 0.99 = 0.9801 and the SELL at
// 1.01 × 1.01 = 1.0201 times the market. The fake's price is held still, then moved up exactly
// 2 %: the SELL now lies within Timer 2's 0.15 % band of the market and stays, the BUY is far. One
// Timer 2 cycle then cancels the BUY (the fake answers the DELETE with CANCELED) and only after
// that posts one BUY at 0.9801 × the moved price; the SELL keeps its id and nothing else is sent.
// A picture of the window is saved and must not be blank.
// Usage: node e2e/reprice.mjs <program> <fake exchange base URL> <user code> <password> <api key> <api secret> <artefacts dir>
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { openTradingPage } from './page.mjs';
import * as run from './engineRun.mjs';

const [binary, fakeBase, userCode, password, apiKey, apiSecret, artefacts] = process.argv.slice(2);
const SYMBOL = 'BTCUSDT';
const TICK = 0.1;
const MOVE = 1.02;
const BUY_FACTOR = 0.9801;
const SELL_FACTOR = 1.0201;
// Timer 2 leaves an order this close (relative) to the market alone.
const CLOSE_TO_MARKET = 0.001501;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const fake = (path, body) => run.fake(fakeBase, path, body);
const book = () => run.book(fakeBase, apiKey, SYMBOL);
const showRequests = (list) => JSON.stringify(list.map((r) => [r.method, r.side, r.orderId, r.price, r.answerStatus, r.answer?.status]));
const withinTick = (price, target) => Math.abs(Number(price) - target) <= TICK + 1e-9;
const pagePrice = (driver) => driver.execute(
  `return window.__NORVANE_E2E__.useMarketDataStore.getState().getFuturesTicker('${SYMBOL}')?.price ?? null`);

// "Filled a moment ago" as the freshness timer keeps it: the fill time now and the freshness at its
// start value 5, with periods long enough that neither timer of its own acts during the run. No
// trade is recorded anywhere, so the strict rule's anchor is the live price.
const FRESH = `
  const now = Date.now();
  const s = window.localStorage;
  s.setItem('freshnessCountdownInitial', '5');
  s.setItem('assetFreshnessDuration', '60');
  s.setItem('freshnessDuration', '15');
  s.setItem('last_filled_order_times', JSON.stringify({ ${SYMBOL}: now }));
  s.setItem('tradeFreshnessMap', JSON.stringify({ ${SYMBOL}: 5 }));
  s.setItem('freshness_base_map', JSON.stringify({ ${SYMBOL}: 5 }));
  for (const k of ['trade_last_realized_BTC', 'trade_last_realized_side_BTC', 'trade_last_buy_BTC', 'trade_last_sell_BTC', 'grid_last_trade_prices'])
    s.removeItem(k);
`;

// Sizes that never floor to 0 on the 0.001 step; nothing close-tracked yet, so the engine's first
// run after the sign-in places nothing. The aging-order price check on: Timer 2 re-prices.
const START = `
  const [userCode] = arguments;
  const hooks = window.__NORVANE_E2E__;
  ${FRESH}
  window.localStorage.setItem('upperVolumeLimitPerOrder', '1000');
  window.localStorage.setItem('upperVolumeLimitPerBuyOrder', '500');
  window.localStorage.removeItem('paper_trading_mode');
  hooks.useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', []);
  window.__lines = [];
  window.addEventListener('addEvent', (e) => window.__lines.push(String(e.detail && e.detail.message)));
  window.__cycles = [];
  window.addEventListener('timer2CycleCompleted', (e) => window.__cycles.push(e.detail && e.detail.at));
  const app = hooks.useAppStore.getState();
  app.setLoggedInUser({ userCode });
  app.setAuthenticated(true);
  app.setBinanceEnabled(true);
  // After the login, which starts every session with it off.
  hooks.useAppStore.getState().setIsAgingOrderPriceCheckEnabled(true);
  return true;
`;

// Once the automatic refresh's start is behind it (its first run, which warms the freshness from
// the account's fills and would find none), BTCUSDT is close-tracked: the missing-order check then
// prices both orders with the freshness above.
const TRACK = `
  const hooks = window.__NORVANE_E2E__;
  ${FRESH}
  hooks.useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['${SYMBOL}']);
  return true;
`;

// One Timer 2 cycle, as the timer runs it when its period ends; its end is noted in the page.
const CYCLE = `
  window.__cycleEnd = null;
  window.__NORVANE_E2E__.engineCycle.runOrderUpdateCycle().then(
    () => { window.__cycleEnd = 'done'; }, (e) => { window.__cycleEnd = 'error: ' + String(e); });
  return Date.now();
`;

// The order road refuses an automatic order of a side posted within 10 s and holds its claim on
// a posted order for 15 s: the cycle waits that out, as a period of minutes does.
const settle = () => sleep(16000);

async function main() {
  const held = await fake('price', { symbol: SYMBOL, hold: true });
  check('the fake holds the BTCUSDT price', held.price > 0, JSON.stringify(held));
  const market = held.price;
  const driver = await Driver.start();
  try {
    await openTradingPage(driver, binary, { password, apiKey, apiSecret, userCode }, fake);
    await driver.execute(START, [userCode]);
    const started = await waitFor(60000, () => driver.execute(
      'const r = window.__NORVANE_E2E__.autoRefresh; return r.active === true && r.starting === false'), 500);
    if (!started) console.log('note the automatic refresh did not finish its start within 60 s');
    await driver.execute(TRACK);

    let orders = await waitFor(90000, async () => {
      const list = await book();
      return run.sides(list) === 'BUY,SELL' ? list : null;
    }, 1000);
    check('the book holds one BUY and one SELL on BTCUSDT', orders !== null, run.showOrders(await book()));
    orders ??= await book();
    const buy = orders.find((o) => o.side === 'BUY');
    const sell = orders.find((o) => o.side === 'SELL');
    check('the BUY rests at 0.9801 × the market (live-price anchor, top freshness)',
      !!buy && withinTick(buy.price, BUY_FACTOR * market), `${buy?.price} against ${BUY_FACTOR * market}`);
    check('the SELL rests at 1.0201 × the market', !!sell && withinTick(sell.price, SELL_FACTOR * market),
      `${sell?.price} against ${SELL_FACTOR * market}`);
    await settle();

    const moved = (await fake('price', { symbol: SYMBOL, factor: MOVE })).price;
    check('the fake\'s price moves up 2 % (on its tick)', Math.abs(moved - market * MOVE) <= TICK / 2 + 1e-6, `${market} → ${moved}`);
    const seen = await waitFor(15000, async () => (Math.abs((await pagePrice(driver)) - moved) < TICK / 2) || null, 250);
    check('the page sees the moved price', seen === true, `page ${await pagePrice(driver)}, fake ${moved}`);
    check('the SELL now lies within Timer 2\'s 0.15 % band, the BUY far outside it',
      !!sell && !!buy && Math.abs(sell.price - moved) / moved <= CLOSE_TO_MARKET && Math.abs(buy.price - moved) / moved > CLOSE_TO_MARKET,
      `${sell?.price} and ${buy?.price} against ${moved}`);

    await run.clearRequests(fakeBase);
    const calledAt = await driver.execute(CYCLE);
    const end = await waitFor(60000, () => driver.execute('return window.__cycleEnd'), 250);
    const cycles = await driver.execute('return window.__cycles');
    check('one Timer 2 cycle runs to its end', end === 'done' && cycles.some((at) => at >= calledAt),
      `${end}; cycles ${JSON.stringify(cycles)}`);
    // Room for a late answer to the cancel (the stream's update, a refill of the side), if any.
    await sleep(10000);

    const requests = await run.requests(fakeBase);
    const cancels = requests.filter((r) => r.method === 'DELETE');
    const posts = requests.filter((r) => r.method === 'POST');
    check('the fake got one cancel, of the far BUY', cancels.length === 1 && String(cancels[0].orderId) === String(buy?.orderId),
      showRequests(requests));
    check('and answered it CANCELED', cancels[0]?.answerStatus === 200 && cancels[0]?.answer?.status === 'CANCELED',
      JSON.stringify(cancels[0] ?? null));
    const cancelAt = requests.indexOf(cancels[0]);
    const postAt = requests.findIndex((r) => r.method === 'POST' && r.side === 'BUY');
    check('exactly one BUY was posted, after the confirmed cancel',
      posts.length === 1 && postAt > cancelAt && cancelAt >= 0 && posts[0].answerStatus === 200, showRequests(requests));
    check('at 0.9801 × the moved market', !!posts[0] && withinTick(posts[0].price, BUY_FACTOR * moved),
      `${posts[0]?.price} against ${BUY_FACTOR * moved}`);
    check('nothing else was sent: no other order request', requests.length === 2, showRequests(requests));

    const final = await book();
    const buys = final.filter((o) => o.side === 'BUY');
    const sells = final.filter((o) => o.side === 'SELL');
    check('the SELL keeps its id and price', sells.length === 1 && String(sells[0].orderId) === String(sell?.orderId) &&
      sells[0].price === sell?.price, run.showOrders(final));
    check('the book\'s one BUY is the posted one', buys.length === 1 && String(buys[0].orderId) === String(posts[0]?.answer?.orderId),
      `${run.showOrders(final)}; posted ${JSON.stringify(posts[0]?.answer ?? null)}`);
    console.log(`note market ${market} → ${moved}; BUY ${buy?.price} → ${posts[0]?.price}, SELL ${sell?.price}; requests ${showRequests(requests)}`);
    if (requests.length !== 2) console.log(`note the page's last event-log lines: ${JSON.stringify(await driver.execute('return (window.__lines || []).slice(-40)'))}`);

    await run.savePicture(join(artefacts, 'reprice.png'));
  } finally {
    await driver.stop();
  }
}

await runSuite('reprice', main, 350000);
