// End to end: a partly filled order and its counter order in the real program against the fakes.
// A trader with exchange keys in the vault signs in through the login dialog; BTCUSDT and
// ETHUSDT are ticked with the automatic orders on, and the engine puts a buy and a sell of each in
// the fake's book. The fake's prices are held still and moved only by the run. The fake fills part
// of the BTCUSDT sell, then the whole buy: the engine cancels nothing to make room for the buy's
// counter sell (the partly filled sell stays, and the counter sell is left out) and refills the
// buy side. The trader then cancels the partly filled sell (the run has the fake's user stream
// report that cancel, which the fake does not do by itself): its filled part gets its counter
// order, a buy of exactly that quantity. The fake's book and request log are the evidence; a picture of
// the window is saved and must not be blank.
// Usage: node e2e/enginefills.mjs <program> <exchange base> <user name> <password> <api key> <api secret> <artefacts dir>
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { answerAlgorithm, invoke, signInAsTrader } from './page.mjs';
import * as run from './engineRun.mjs';

const [binary, fakeBase, userName, password, apiKey, apiSecret, artefacts] = process.argv.slice(2);
const USER_CODE = 'DEMO';
const SYMBOL = 'BTCUSDT';
const SYMBOLS = ['BTCUSDT', 'ETHUSDT'];
const TICK = 0.1;
const STEP = 0.001;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const fake = (path, body) => run.fake(fakeBase, path, body);
const book = () => run.book(fakeBase, apiKey, SYMBOL);
const orderRequests = () => run.requests(fakeBase);
const showRequests = (requests) => JSON.stringify(requests.map((p) => [p.method, p.side, p.orderId, p.price, p.quantity, p.answerStatus]));
const same = (a, b) => String(a) === String(b);
const pagePrice = (driver) => driver.execute(
  `return window.__NORVANE_E2E__.useMarketDataStore.getState().getFuturesTicker('${SYMBOL}')?.price ?? null`);

// The engine's settings once the trader is in: sizes that never floor to 0 on the 0.001 step and
// one counter chunk, both assets ticked, the automatic orders on (every session starts with them
// off). The page's fills and event-log lines are kept for the checks.
const START = `
  const [symbols] = arguments;
  const hooks = window.__NORVANE_E2E__;
  window.localStorage.setItem('upperVolumeLimitPerOrder', '1000');
  window.localStorage.setItem('upperVolumeLimitPerBuyOrder', '500');
  hooks.useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', symbols);
  window.__filledSeen = [];
  window.addEventListener('orderFilled', (e) => window.__filledSeen.push(e.detail));
  window.__lines = [];
  window.addEventListener('addEvent', (e) => window.__lines.push(String(e.detail && e.detail.message)));
  hooks.useAppStore.setState({ autoOrderEnabled: true });
  return true;
`;

const lines = (driver) => driver.execute('return window.__lines || []');
const cachedStatus = (driver, orderId) => driver.execute(`
  const o = window.__NORVANE_E2E__.readOpenOrders().find((r) => String(r.orderId ?? r.order_id) === String(arguments[0]));
  return o ? String(o.status ?? o.orderStatus ?? '') : null;`, [orderId]);

// The order road refuses an automatic order of a side posted within 10 s and holds its claim on a
// posted order for 15 s: each step waits that out, as the market would between two fills.
const settle = () => sleep(16000);

// Moves the held price of the symbol to `price` and waits until the page shows it.
async function priceAt(driver, price) {
  const now = (await fake('price', { symbol: SYMBOL })).price;
  await fake('price', { symbol: SYMBOL, factor: price / now });
  await waitFor(15000, async () => (Math.abs((await pagePrice(driver)) - price) < TICK / 2) || null, 250);
}

async function signIn(driver) {
  await signInAsTrader(driver, binary, { userName, password, apiKey, apiSecret, userCode: USER_CODE }, fake);
  // The algorithm activation question the start-up leaves open: the trader answers "no".
  await answerAlgorithm(driver, false);
}

async function main() {
  // Held before the page starts: the simulated market never wanders into an order.
  await run.holdPrices(fakeBase, SYMBOLS);
  const driver = await Driver.start();
  try {
    await signIn(driver);
    await driver.execute(START, [SYMBOLS]);

    let orders = await run.waitForWorkingPair(driver, book);
    orders ??= await book();
    const firstBuy = orders.find((o) => o.side === 'BUY');
    const sell = orders.find((o) => o.side === 'SELL');
    await settle();
    await run.clearRequests(fakeBase);

    // 1. The market rises to the sell, and the fake fills part of it.
    const part = Number(Math.max(STEP, Math.floor(Number(sell.origQty) / 2 / STEP) * STEP).toFixed(3));
    const partText = part.toFixed(3);
    await priceAt(driver, Number(sell.price) - TICK);
    const partly = await fake('accounts/fill', { apiKey, market: 'futures', orderId: Number(sell.orderId), quantity: part });
    check('the fake fills part of the resting sell', partly.status === 'PARTIALLY_FILLED' && Number(partly.executedQty) === part,
      JSON.stringify(partly));
    const marked = await waitFor(15000, async () => ((await cachedStatus(driver, sell.orderId)) === 'PARTIALLY_FILLED') || null, 250);
    check('the page hears the part fill of the sell', marked === true, `cached status ${await cachedStatus(driver, sell.orderId)}`);

    // 2. The market comes down to the buy, and the fake fills it whole. While the market stood at
    // the sell the engine may have moved the buy after it; the fill is the buy standing then, and
    // what counts from here on is what the fill brings.
    await settle();
    const buy = (await book()).find((o) => o.side === 'BUY') ?? firstBuy;
    await priceAt(driver, Number(buy.price) + TICK);
    await run.clearRequests(fakeBase);
    const filled = await fake('accounts/fill', { apiKey, market: 'futures', orderId: Number(buy.orderId) });
    check('the fake fills the resting buy', filled.status === 'FILLED', JSON.stringify(filled));
    const heard = await waitFor(20000, async () => {
      const seen = await driver.execute('return window.__filledSeen');
      return seen.some((f) => same(f.orderId, buy.orderId)) ? seen : null;
    }, 500);
    check('the page hears the fill of the buy', heard !== null, 'no "orderFilled" within 20 s');
    const refill = await waitFor(60000, async () => {
      const list = await book();
      return list.find((o) => o.side === 'BUY' && !same(o.orderId, buy.orderId)) ?? null;
    }, 500);
    // Room for anything else the fill would bring (the counter order, a second answer).
    await sleep(10000);
    let requests = await orderRequests();
    let now = await book();
    const standing = now.find((o) => same(o.orderId, sell.orderId));
    check('nothing is cancelled when the buy fills', requests.every((r) => r.method !== 'DELETE'), showRequests(requests));
    check('the partly filled sell still stands, its filled part kept',
      !!standing && standing.status === 'PARTIALLY_FILLED' && Number(standing.executedQty) === part, run.showOrders(now));
    check('no counter sell goes out beside it', requests.every((r) => !(r.method === 'POST' && r.side === 'SELL')), showRequests(requests));
    check('the event log says why the counter sell was left out',
      (await lines(driver)).some((l) => l.includes('kısmen dolmuş emir duruyor')), JSON.stringify((await lines(driver)).slice(-20)));
    check('the buy side is refilled', refill !== null, run.showOrders(now));

    // 3. The trader cancels the partly filled sell: its filled part is countered by a buy.
    await settle();
    await run.clearRequests(fakeBase);
    const cancelled = await invoke(driver, 'cancel_futures_order', { userCode: USER_CODE, symbol: SYMBOL, orderId: Number(sell.orderId), marketType: 'futures' });
    check('the trader\'s cancel of the partly filled sell goes through', cancelled.ok, JSON.stringify(cancelled));
    // The fake's user stream reports fills only: the update the exchange sends for this cancel
    // (status CANCELED, filled so far the part) goes out on it from the run, with the short as the
    // fake holds it. A buy the engine sized to the short (it may have moved the buy while the
    // market stood at the sell) has closed that short when it filled; then nothing is left to close.
    const shortAtFake = (await fake(`accounts/positions?apiKey=${encodeURIComponent(apiKey)}`))
      .find((p) => p.symbol === SYMBOL && p.positionSide === 'SHORT');
    const shortLeft = Math.abs(Number(shortAtFake?.amount ?? 0));
    const told = await fake('user-streams/fill', { apiKey, market: 'futures', symbol: SYMBOL, orderId: Number(sell.orderId), side: 'SELL',
      status: 'CANCELED', quantity: partText, price: String(sell.price), positionSide: 'SHORT',
      positionAmount: String(-shortLeft), entryPrice: String(shortAtFake?.entryPrice ?? 0) });
    check('the user stream carries the cancel\'s update', told.reached > 0, JSON.stringify(told));
    const counter = await waitFor(60000, async () => {
      const list = await book();
      return list.find((o) => o.side === 'BUY' && Number(o.origQty) === part && !same(o.orderId, refill?.orderId)) ?? null;
    }, 500);
    await sleep(5000);
    requests = await orderRequests();
    now = await book();
    const traderCancel = requests.findIndex((r) => r.method === 'DELETE' && same(r.orderId, sell.orderId));
    const counterPost = requests.findIndex((r) => r.method === 'POST' && r.side === 'BUY' && Number(r.quantity) === part);
    check(`the filled part of the sell (${partText}) gets its counter buy`, counter !== null && counterPost > traderCancel && traderCancel >= 0,
      `${run.showOrders(now)} ${showRequests(requests)}`);
    // On the hedge account the filled part opened a short of that size, which the counter buy
    // closes while it stands; once closed, the counter buy opens a long.
    const wantedSide = shortLeft >= part ? 'SHORT' : 'LONG';
    check(`the counter buy stands in the book on the ${wantedSide} side (short left at the fake: ${shortLeft})`,
      !!counter && counter.positionSide === wantedSide,
      `${JSON.stringify(counter)} positions seen by the page ${JSON.stringify(await driver.execute(
        "return [window.__futuresPositions, localStorage.getItem('futures_positions_map'), localStorage.getItem('BTCUSDT_short_qty')]"))}`);
    check('the event log names the filled part going to its counter order',
      (await lines(driver)).some((l) => l.includes(`${part}`) && l.includes('dolan kısmı karşı emre gidiyor')), JSON.stringify((await lines(driver)).slice(-20)));
    check('the trader\'s cancel was the only one of the partly filled sell',
      requests.filter((r) => r.method === 'DELETE' && same(r.orderId, sell.orderId)).length === 1, showRequests(requests));
    // The engine's own unfilled buy, if one stood, makes room for the counter buy as any engine order does.
    const others = requests.filter((r) => r.method === 'DELETE' && !same(r.orderId, sell.orderId));
    console.log(`note other cancels of the last step: ${JSON.stringify(others.map((r) => [r.orderId, r.side]))}, book ${run.showOrders(now)}`);
    check('no other cancel touched a partly filled order', others.every((r) => Number(r.answer?.executedQty ?? 0) === 0), showRequests(others));

    await run.savePicture(join(artefacts, 'enginefills.png'));
  } finally {
    await driver.stop();
  }
}

await runSuite('enginefills', main, 290000);
