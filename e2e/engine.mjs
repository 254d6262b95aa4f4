// End to end: the automatic order engine in the real program against the fakes. The demo user logs
// in through the login proxy with keys in the vault, BTCUSDT and ETHUSDT are close-tracked and the
// engine starts with the login: the fake's book then holds one BUY and one SELL limit per tracked
// asset, on the tick and on the right side of the market. An order cancelled at the exchange is put
// back once by the following cycles; an asset taken off close tracking gets no new order; a ban
// recorded at the fake keeps every engine request at home until it lifts. A picture of the window
// is saved and must not be blank.
// Usage: node e2e/engine.mjs <program> <fake exchange base URL> <user code> <password> <api key> <api secret> <artefacts dir>
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { invoke, openTradingPage } from './page.mjs';
import { crop, distinctColours, findWindow, grabScreen, savePng } from './screen.mjs';

const [binary, fakeBase, userCode, password, apiKey, apiSecret, artefacts] = process.argv.slice(2);
const MAIN_TITLE = 'NORVANE - Binance Grid Bot Trading Platform';
const TICKS = { BTCUSDT: 0.1, ETHUSDT: 0.01 };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function fake(path, body) {
  const r = await fetch(`${fakeBase}/__fake/${path}`, body === undefined ? {} :
    { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return r.json();
}
const book = () => fake(`orders?apiKey=${encodeURIComponent(apiKey)}&market=futures`);
const lastPrice = async (symbol) =>
  Number((await (await fetch(`${fakeBase}/fapi/v1/ticker/price?symbol=${symbol}`)).json()).price);
const onTick = (price, tick) => Math.abs(Math.round(Number(price) / tick) * tick - Number(price)) < tick * 1e-6;
const sides = (orders, symbol) => orders.filter((o) => o.symbol === symbol).map((o) => o.side).sort();

// Tracks the two assets with room for one order each, then signs the page's store in: the engine
// host starts the automatic refresh when the login and the exchange are both there.
const START = `
  const [userCode] = arguments;
  const hooks = window.__NORVANE_E2E__;
  window.localStorage.setItem('upperVolumeLimitPerOrder', '200');
  window.localStorage.setItem('upperVolumeLimitPerBuyOrder', '200');
  window.localStorage.removeItem('paper_trading_mode');
  hooks.useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT', 'ETHUSDT']);
  const app = hooks.useAppStore.getState();
  app.setLoggedInUser({ userCode });
  app.setAuthenticated(true);
  app.setBinanceEnabled(true);
  return true;
`;

async function main() {
  const driver = await Driver.start();
  try {
    await openTradingPage(driver, binary, { password, apiKey, apiSecret, userCode }, fake);
    await driver.execute(START, [userCode]);

    // The leading run fills every missing side at once; two cycles are the limit.
    let orders = await waitFor(90000, async () => {
      const list = await book();
      const full = ['BTCUSDT', 'ETHUSDT'].every((s) => sides(list, s).join() === 'BUY,SELL');
      return full ? list : null;
    }, 1000);
    check('the book holds one BUY and one SELL limit per tracked asset', orders !== null,
      JSON.stringify((await book()).map((o) => [o.symbol, o.side, o.price])));
    orders ??= await book();
    for (const symbol of ['BTCUSDT', 'ETHUSDT']) {
      const market = await lastPrice(symbol);
      const buy = orders.find((o) => o.symbol === symbol && o.side === 'BUY');
      const sell = orders.find((o) => o.symbol === symbol && o.side === 'SELL');
      check(`${symbol}: prices on the tick, the buy below and the sell above the market`,
        !!buy && !!sell && onTick(buy.price, TICKS[symbol]) && onTick(sell.price, TICKS[symbol]) &&
          Number(buy.price) < market && Number(sell.price) > market && buy.type === 'LIMIT' && sell.type === 'LIMIT',
        JSON.stringify({ market, buy: buy && buy.price, sell: sell && sell.price }));
    }

    const grab = await waitFor(10000, async () => {
      const w = await findWindow(MAIN_TITLE);
      return w && w.viewable ? w : null;
    });
    if (grab) {
      const picture = crop(await grabScreen(), grab);
      savePng(picture, join(artefacts, 'engine.png'));
      check('the picture of the window is not blank', distinctColours(picture, 50) >= 20, `${distinctColours(picture, 50)} colours`);
    } else {
      check('the main window is found for the picture', false, 'no window');
    }

    // Cancel BTC's buy at the exchange and take ETH off close tracking, cancelling its sell too.
    const btcBuy = orders.find((o) => o.symbol === 'BTCUSDT' && o.side === 'BUY');
    const ethSell = orders.find((o) => o.symbol === 'ETHUSDT' && o.side === 'SELL');
    await driver.execute(`window.__NORVANE_E2E__.useActiveAssetsStore.getState().setChecked('ETHUSDT', 'futures', false); return true`);
    const cancelled = [];
    for (const o of [btcBuy, ethSell].filter(Boolean)) {
      cancelled.push(await invoke(driver, 'cancel_futures_order', { userCode, symbol: o.symbol, orderId: o.orderId }));
    }
    check('both cancels reach the exchange', cancelled.length === 2 && cancelled.every((c) => c.ok), JSON.stringify(cancelled));

    const back = await waitFor(150000, async () => {
      const list = await book();
      return list.some((o) => o.symbol === 'BTCUSDT' && o.side === 'BUY') ? list : null;
    }, 1000);
    check('the following cycles put the cancelled BTC buy back', back !== null, JSON.stringify((await book()).map((o) => [o.symbol, o.side])));
    // One more full cycle: still exactly one, and nothing new for the untracked asset.
    await sleep(50000);
    const after = await book();
    const btcBuys = after.filter((o) => o.symbol === 'BTCUSDT' && o.side === 'BUY');
    check('exactly once', btcBuys.length === 1 && String(btcBuys[0].orderId) !== String(btcBuy && btcBuy.orderId),
      JSON.stringify(btcBuys));
    check('the untracked ETHUSDT gets no new order', sides(after, 'ETHUSDT').join() === 'BUY', JSON.stringify(sides(after, 'ETHUSDT')));
    check('BTCUSDT keeps its sell', sides(after, 'BTCUSDT').join() === 'BUY,SELL', JSON.stringify(sides(after, 'BTCUSDT')));

    // A ban recorded at the fake: its next open-order read answers 418 until 30 s from now.
    const banUntil = Date.now() + 30000;
    await fake('enqueue', { method: 'GET', path: '/fapi/v1/openOrders', status: 418,
      body: JSON.stringify({ code: -1003, msg: `Way too many requests; IP banned until ${banUntil}. Please use the websocket for live updates to avoid bans.` }) });
    await fetch(`${fakeBase}/__fake/requests`, { method: 'DELETE' });
    await driver.execute(`window.dispatchEvent(new CustomEvent('refreshFuturesOrders')); return true`);
    const banned = await waitFor(15000, async () => {
      const seen = await (await fetch(`${fakeBase}/__fake/requests`)).json();
      return seen.some((r) => r.path === '/fapi/v1/openOrders') ? seen : null;
    }, 500);
    check('the engine\'s next read meets the ban', banned !== null, 'no open-order read within 15 s');
    await fetch(`${fakeBase}/__fake/requests`, { method: 'DELETE' });
    // While it lasts, every engine trigger stays at home: no request reaches the exchange.
    while (Date.now() < banUntil - 3000) {
      await driver.execute(`
        window.dispatchEvent(new CustomEvent('refreshFuturesOrders'));
        window.dispatchEvent(new CustomEvent('triggerMissingOrderCheck'));
        return true`);
      await sleep(3000);
    }
    const during = (await (await fetch(`${fakeBase}/__fake/requests`)).json()).filter((r) => /^\/(fapi|api)\//.test(r.path));
    check('no engine request reaches the exchange during the ban', during.length === 0,
      JSON.stringify(during.map((r) => `${r.method} ${r.path}`)));
    await sleep(Math.max(0, banUntil - Date.now()) + 2000);
    // The page keeps a post-ban cooldown of at least 30 s after the end.
    const resumed = await waitFor(90000, async () => {
      await driver.execute(`window.dispatchEvent(new CustomEvent('refreshFuturesOrders')); return true`);
      const seen = await (await fetch(`${fakeBase}/__fake/requests`)).json();
      return seen.some((r) => r.path === '/fapi/v1/openOrders') ? seen : null;
    }, 3000);
    check('after the ban lifts the engine reads the exchange again', resumed !== null, 'no open-order read after the ban');
  } finally {
    await driver.stop();
  }
}

await runSuite('engine', main, 480000);
