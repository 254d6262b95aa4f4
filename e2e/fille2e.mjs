// End to end: fills reaching the page. The logged-in page connects its account stream the way it
// does itself (the market-data store's connectAccountWebSocket); a fill pushed through the fake's
// control interface reaches a broker subscriber exactly once and fires "orderFilled" once. Then a
// smart limit order stands in the fake's book at the rounded price and quantity, the fake's price
// simulation crosses it, and its fill reaches the page on the account stream.
// Usage: node e2e/fille2e.mjs <program> <fake exchange base URL> <password> <api key> <api secret>
import { Driver, check, runSuite } from './webdriver.mjs';
import { invoke, loginAndStoreKeys, openMainPage, waitForStartupLogin } from './page.mjs';

const [binary, fakeBase, password, apiKey, apiSecret] = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Signs the page's store in and records what a broker subscriber and the window's "orderFilled"
// listeners receive, then starts the page's own account connect.
const CONNECT = `
  const [userCode, done] = arguments;
  const hooks = window.__NORVANE_E2E__;
  const app = hooks.useAppStore.getState();
  app.setAuthenticated(true);
  app.setLoggedInUser({ userCode });
  app.setBinanceEnabled(true);
  window.localStorage.removeItem('paper_trading_mode');
  window.__brokerSeen = [];
  window.__filledSeen = [];
  hooks.accountWebSocketEventBroker.subscribeOrderUpdate((p) => window.__brokerSeen.push(p));
  // The broker's announcement carries the exchange's side; the fill queue's echo, once it
  // handled the fill, the Turkish one. Only the broker's is the fill's announcement.
  window.addEventListener('orderFilled', (e) => {
    if (e.detail && (e.detail.side === 'BUY' || e.detail.side === 'SELL')) window.__filledSeen.push(e.detail);
  });
  hooks.useMarketDataStore.getState().connectAccountWebSocket(userCode).then(
    () => done({ ok: true }), (error) => done({ ok: false, reason: String(error) }));
`;

const STATE = `
  return {
    connected: window.__NORVANE_E2E__.useAppStore.getState().isAccountWebSocketConnected === true,
    paused: window.__NORVANE_E2E__.accountWebSocketEventBroker.isPaused,
    broker: window.__brokerSeen,
    filled: window.__filledSeen,
  };
`;

async function fake(path, body) {
  const r = await fetch(`${fakeBase}/__fake/${path}`, body === undefined ? {} :
    { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return r.json();
}
const book = () => fake(`orders?apiKey=${encodeURIComponent(apiKey)}&market=futures&symbol=BTCUSDT`);
// A public read moves the fake's simulation to the fake's clock; crossed orders fill on the way.
const lastPrice = async () =>
  Number((await (await fetch(`${fakeBase}/fapi/v1/ticker/24hr?symbol=BTCUSDT`)).json()).lastPrice);

// Polls the page's state until want(state) holds or ms pass; answers the last state.
async function waitState(driver, want, ms = 10000) {
  const deadline = Date.now() + ms;
  let state = await driver.execute(STATE);
  while (!want(state) && Date.now() < deadline) {
    await sleep(200);
    state = await driver.execute(STATE);
  }
  return state;
}

async function main() {
  const driver = await Driver.start();
  try {
    await openMainPage(driver, binary, { scriptMs: 30000, hooks: true });
    const call = (cmd, args = {}) => invoke(driver, cmd, args);
    const { login, saved } = await loginAndStoreKeys(driver, { password, apiKey, apiSecret });
    // Smart orders run on hedge accounts.
    await fake('accounts/dual', { apiKey, dual: true });
    check('logged in with the keys in the vault', login.ok && saved.ok, JSON.stringify({ login: login.ok || login.reason, saved }));

    // The store is signed in by hand: after the start-up's login dialog, whose opening signs it out.
    if (!(await waitForStartupLogin(driver))) console.log('note the start-up showed no login dialog');
    const connect = await driver.executeAsync(CONNECT, ['demo']);
    check('the page\'s account connect resolves', connect.ok, JSON.stringify(connect));
    let state = await waitState(driver, (s) => s.connected && !s.paused);
    check('the store marks the account stream connected and the broker runs', state.connected && !state.paused,
      JSON.stringify({ connected: state.connected, paused: state.paused }));
    const keys = (await fake('user-streams/keys')).filter((k) => k.open);
    check('the fake holds one open listen key, of the stored API key',
      keys.length === 1 && keys[0].apiKey === apiKey, `${keys.length} open keys`);

    // The stream settles before it reads; give it a moment, then push.
    await sleep(500);
    const pushed = await fake('user-streams/fill', { apiKey, symbol: 'BTCUSDT', orderId: 4242, side: 'BUY',
      quantity: '0.002', price: '65000.5' });
    check('the pushed fill reached one user stream', pushed.reached === 1, JSON.stringify(pushed));
    state = await waitState(driver, (s) => s.broker.length > 0 && s.filled.length > 0);
    await sleep(1000);
    state = await driver.execute(STATE);
    const fills = state.broker.filter((p) => p.orderStatus === 'FILLED');
    check('the broker subscriber gets the fill exactly once',
      fills.length === 1 && String(fills[0].orderId) === '4242' && fills[0].symbol === 'BTCUSDT' &&
        fills[0].lastFilledPrice === '65000.5', JSON.stringify(state.broker));
    check('"orderFilled" fires once for it',
      state.filled.length === 1 && state.filled[0].symbol === 'BTCUSDT' && String(state.filled[0].orderId) === '4242',
      JSON.stringify(state.filled));

    // A smart BUY a little under the market, off the 0.10 tick and the 0.001 step, rests.
    const base = Math.floor((await lastPrice()) * 0.998);
    const placed = await call('create_futures_limit_order_smart', {
      userCode: 'demo', symbol: 'BTCUSDT', userDirection: 'BUY', quantity: 0.0123456, price: base + 0.1234,
      marketType: 'futures', isSymbolChecked: true,
    });
    const order = placed.ok ? placed.value : null;
    const price = `${base}.1`;
    check('the smart order is answered NEW at the rounded price and quantity',
      order !== null && order.orderId > 0 && order.status === 'NEW' && order.price === price && order.origQty === '0.012',
      JSON.stringify(placed));
    const standing = await book();
    check('it stands in the fake\'s book with the rounded price and quantity',
      order !== null && standing.length === 1 && standing[0].orderId === order.orderId && standing[0].side === 'BUY' &&
        standing[0].price === price && standing[0].origQty === '0.012' && standing[0].status === 'NEW',
      JSON.stringify(standing));

    // Step the fake's clock until its simulated price falls through the order.
    let steps = 0;
    let low = Infinity;
    while (order !== null && steps < 2000 && (await book()).length > 0) {
      await fake('time', { advanceMs: 5 * 60 * 1000 });
      low = Math.min(low, await lastPrice());
      steps += 1;
    }
    console.log(`note the simulated price crossed the order after ${steps} steps of 5 min`);
    const left = await book();
    check('the fake\'s simulation fills it', left.length === 0,
      `after ${steps} steps of 5 min the lowest price was ${low}, the order ${price}`);
    state = await waitState(driver, (s) => s.broker.some((p) => order && String(p.orderId) === String(order.orderId)));
    const update = state.broker.filter((p) => order && String(p.orderId) === String(order.orderId) && p.orderStatus === 'FILLED');
    check('its fill reaches the page on the account stream, once, at the order\'s price',
      update.length === 1 && update[0].symbol === 'BTCUSDT' && update[0].side === 'BUY' &&
        Number(update[0].lastFilledPrice) === Number(price) && Number(update[0].cumulativeFilledQty) === 0.012,
      JSON.stringify(state.broker.slice(-3)));
    check('and fires "orderFilled" for it', state.filled.length === 2 && order !== null &&
      String(state.filled[1].orderId) === String(order.orderId), JSON.stringify(state.filled));
  } finally {
    await driver.stop();
  }
}

await runSuite('fille2e', main, 140000);
