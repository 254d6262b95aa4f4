// End to end: one fill through the engine in the real program against the fakes. The demo user
// logs in with keys in the vault, BTCUSDT is close-tracked with the counter orders on, and the
// engine puts a buy and a sell in the fake's book. The fake fills the resting buy as the market
// would: the page hears the fill exactly once ("orderFilled"), the fake's book then holds one
// sell and a fresh buy, and the request log shows no second answer to the same fill. A picture
// of the window is saved and must not be blank.
// Usage: node e2e/fillcycle.mjs <program> <fake exchange base URL> <user code> <password> <api key> <api secret> <artefacts dir>
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { openTradingPage } from './page.mjs';
import { crop, distinctColours, findWindow, grabScreen, savePng } from './screen.mjs';

const [binary, fakeBase, userCode, password, apiKey, apiSecret, artefacts] = process.argv.slice(2);
const MAIN_TITLE = 'NORVANE - Binance Grid Bot Trading Platform';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function fake(path, body) {
  const r = await fetch(`${fakeBase}/__fake/${path}`, body === undefined ? {} :
    { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return r.json();
}
const book = () => fake(`orders?apiKey=${encodeURIComponent(apiKey)}&market=futures&symbol=BTCUSDT`);
const sides = (orders) => orders.map((o) => o.side).sort().join();
const orderPosts = async () => (await (await fetch(`${fakeBase}/__fake/requests`)).json())
  .filter((r) => r.method === 'POST' && r.path === '/fapi/v1/order')
  .map((r) => Object.fromEntries(new URLSearchParams(r.body || r.query || '')));

// Tracks BTCUSDT with the counter orders on, listens for fills, then signs the page's store in:
// the engine host starts the automatic refresh when the login and the exchange are both there.
const START = `
  const [userCode] = arguments;
  const hooks = window.__NORVANE_E2E__;
  window.localStorage.setItem('upperVolumeLimitPerOrder', '200');
  window.localStorage.setItem('upperVolumeLimitPerBuyOrder', '200');
  window.localStorage.removeItem('paper_trading_mode');
  hooks.useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
  window.__filledSeen = [];
  window.addEventListener('orderFilled', (e) => window.__filledSeen.push(e.detail));
  hooks.useAppStore.setState({ autoOrderEnabled: true });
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

    let orders = await waitFor(90000, async () => {
      const list = await book();
      return sides(list) === 'BUY,SELL' ? list : null;
    }, 1000);
    check('the book holds one BUY and one SELL on BTCUSDT', orders !== null, JSON.stringify((await book()).map((o) => [o.side, o.price])));
    orders ??= await book();
    const buy = orders.find((o) => o.side === 'BUY');
    const sell = orders.find((o) => o.side === 'SELL');
    // The account stream must be up for the fill to reach the page on it.
    const streamUp = await waitFor(30000, async () =>
      (await driver.execute('return window.__NORVANE_E2E__.useAppStore.getState().isAccountWebSocketConnected === true')) || null, 500);
    check('the account stream is connected', streamUp === true, 'not connected within 30 s');

    await fetch(`${fakeBase}/__fake/requests`, { method: 'DELETE' });
    const filled = await fake('accounts/fill', { apiKey, market: 'futures', orderId: Number(buy.orderId) });
    check('the fake fills the resting buy', filled.status === 'FILLED', JSON.stringify(filled));

    const seen = await waitFor(20000, async () => {
      const list = await driver.execute('return window.__filledSeen');
      return list.length > 0 ? list : null;
    }, 500);
    check('the page hears the fill', seen !== null, 'no "orderFilled" within 20 s');
    // Long enough for the queue, the counter order, the refill and a reconnect replay, if any.
    const after = await waitFor(60000, async () => {
      const list = await book();
      return list.some((o) => o.side === 'BUY' && String(o.orderId) !== String(buy.orderId)) ? list : null;
    }, 1000);
    await sleep(10000);
    const announced = (await driver.execute('return window.__filledSeen')).filter((f) => String(f.orderId) === String(buy.orderId));
    check('"orderFilled" fires exactly once for it', announced.length === 1, JSON.stringify(announced));
    const final = await book();
    const buys = final.filter((o) => o.side === 'BUY');
    const sells = final.filter((o) => o.side === 'SELL');
    check('the book then holds a fresh BUY', after !== null && buys.length === 1 && String(buys[0].orderId) !== String(buy.orderId),
      JSON.stringify(final.map((o) => [o.side, o.orderId, o.price])));
    // The simulated price may cross the sell meanwhile; what must never be there is a second one.
    check('and at most one SELL, never two answers on that side', sells.length <= 1, JSON.stringify(sells.map((o) => [o.orderId, o.price])));
    const posts = await orderPosts();
    const sellPosts = posts.filter((p) => p.side === 'SELL');
    check('the request log shows at most one SELL order for the fill', sellPosts.length <= 1,
      JSON.stringify(posts.map((p) => [p.side, p.price, p.quantity])));
    const buyPosts = posts.filter((p) => p.side === 'BUY');
    check('and exactly one BUY refill', buyPosts.length === 1, JSON.stringify(buyPosts.map((p) => [p.price, p.quantity])));
    if (sellPosts.length === 0) console.log(`note the working SELL ${sell && sell.orderId} kept its side: the counter order was refused by the order road`);

    const grab = await waitFor(10000, async () => {
      const w = await findWindow(MAIN_TITLE);
      return w && w.viewable ? w : null;
    });
    if (grab) {
      const picture = crop(await grabScreen(), grab);
      savePng(picture, join(artefacts, 'fillcycle.png'));
      check('the picture of the window is not blank', distinctColours(picture, 50) >= 20, `${distinctColours(picture, 50)} colours`);
    } else {
      check('the main window is found for the picture', false, 'no window');
    }
  } finally {
    await driver.stop();
  }
}

await runSuite('fillcycle', main, 290000);
