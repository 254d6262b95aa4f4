// End to end: the page's own order road against the fake exchange, for a user logged in through
// the fake account service with keys in the vault. A manual safePostOrder stands in the fake's
// book at the tick-rounded price with the page's manual client id; in paper mode the same call
// reaches nothing at the fake and lands in the simulator. modifyOrReplaceOrder then leaves
// exactly one order at the new price, by the amend and, with the amend refused, by a verified
// cancel followed by a new order.
// Usage: node e2e/orderroad.mjs <program> <fake exchange base URL> <password> <api key> <api secret>
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { invoke, loginAndStoreKeys, openMainPage, waitForStartupLogin } from './page.mjs';

const [binary, fakeBase, password, apiKey, apiSecret] = process.argv.slice(2);
const MANUAL_PREFIX = 'qiro_man_';
const QTY = 0.002;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs one hook of the page with arguments and answers its result (or its error).
const HOOK = `
  const [name, args, done] = arguments;
  Promise.resolve().then(() => window.__NORVANE_E2E__[name](args)).then(
    (value) => done({ ok: true, value }), (error) => done({ ok: false, reason: String(error) }));
`;

const SIGN_IN = `
  const [userCode, paper] = arguments;
  const app = window.__NORVANE_E2E__.useAppStore.getState();
  app.setAuthenticated(true);
  app.setLoggedInUser({ userCode });
  app.setBinanceEnabled(true);
  if (paper) window.localStorage.setItem('paper_trading_mode', 'true');
  else window.localStorage.removeItem('paper_trading_mode');
  return true;
`;

const fake = async (path, init) => (await fetch(`${fakeBase}/__fake/${path}`, init)).json();
const book = () => fake(`orders?apiKey=${encodeURIComponent(apiKey)}&symbol=BTCUSDT`);
const requests = () => fake('requests');
const clearRequests = () => fake('requests', { method: 'DELETE' });
const brief = (orders) => JSON.stringify(orders.map((o) => ({ id: o.orderId, price: o.price, qty: o.origQty, cid: o.clientOrderId })));

async function main() {
  const driver = await Driver.start();
  try {
    await openMainPage(driver, binary, { scriptMs: 40000, hooks: true });
    const hook = (name, args) => driver.executeAsync(HOOK, [name, args]);

    const { login, saved } = await loginAndStoreKeys(driver, { password, apiKey, apiSecret });
    // The order road places hedge-mode orders (LONG / SHORT), so the account is switched first.
    const hedge = await invoke(driver, 'set_futures_position_mode', { userCode: 'demo', dual: true });
    check('logged in through the fake account service with the keys in the vault, hedge mode on',
      login.ok && saved.ok && hedge.ok, JSON.stringify({ login: login.ok || login.reason, saved, hedge }));
    // The store is signed in by hand: after the start-up's login dialog, whose opening signs it out.
    if (!(await waitForStartupLogin(driver))) console.log('note the start-up showed no login dialog');
    await driver.execute(SIGN_IN, ['demo', false]);
    // The signed-in page connects its market stream, probing the exchange first; that probe is
    // over before the paper-mode order below is watched for reaching the fake.
    await waitFor(20000, () => driver.execute('return window.__NORVANE_E2E__.useAppStore.getState().connectionStatus === "connected"'), 200);

    // A manual order, priced off the tick: the page rounds it to the fake's 0.10 grid.
    const posted = await hook('safePostOrder',
      { symbol: 'btc', direction: 'BUY', quantity: QTY, price: 60000.126, source: 'confirmCreateOrder' });
    check('a manual safePostOrder answers true', posted.ok && posted.value === true, JSON.stringify(posted));
    const standing = await book();
    // The page's order cache takes the new order on its own reload after the post, not at once.
    const readCache = () => driver.execute('return (window.__futuresAllOrders || []).map((o) => ({ id: String(o.orderId), cid: o.clientOrderId }))');
    const cached = (await waitFor(10000, async () => {
      const orders = await readCache();
      return standing.length === 1 && orders.some((o) => o.id === String(standing[0].orderId)) ? orders : null;
    }, 100)) ?? (await readCache());
    check('it stands in the fake\'s book at the rounded price 60000.1 with the quantity',
      standing.length === 1 && standing[0].price === '60000.1' && standing[0].origQty === '0.002' &&
        standing[0].side === 'BUY' && standing[0].positionSide === 'LONG' && standing[0].status === 'NEW', brief(standing));
    check('with the manual client id the page generated and cached',
      standing.length === 1 && standing[0].clientOrderId.startsWith(MANUAL_PREFIX) &&
        cached.some((o) => o.id === String(standing[0].orderId) && o.cid === standing[0].clientOrderId),
      JSON.stringify({ book: brief(standing), cached }));

    // The same call in paper mode.
    await driver.execute(SIGN_IN, ['demo', true]);
    await clearRequests();
    const paper = await hook('safePostOrder',
      { symbol: 'btc', direction: 'BUY', quantity: QTY, price: 59000.5, source: 'confirmCreateOrder' });
    await sleep(300);
    const seen = await requests();
    const simulated = await driver.execute(
      'return window.__NORVANE_E2E__.VirtualTradingManager.getOrders().map((o) => ({ symbol: o.symbol, side: o.side, price: o.price, qty: o.quantity, status: o.status, cid: o.clientOrderId }))');
    check('in paper mode safePostOrder answers true', paper.ok && paper.value === true, JSON.stringify(paper));
    check('and reaches nothing at the fake', seen.length === 0, JSON.stringify(seen.map((r) => `${r.method} ${r.path}`)));
    check('the order is in the simulator\'s open orders',
      simulated.length === 1 && simulated[0].symbol === 'BTCUSDT' && simulated[0].side === 'BUY' &&
        Number(simulated[0].price) === 59000.5 && Number(simulated[0].qty) === QTY && simulated[0].status === 'NEW' &&
        simulated[0].cid.startsWith(MANUAL_PREFIX), JSON.stringify(simulated));
    const still = await book();
    check('the fake\'s book still holds only the live order', brief(still) === brief(standing), brief(still));
    await driver.execute(SIGN_IN, ['demo', false]);

    // modifyOrReplaceOrder on the standing order: first by the exchange's amend.
    const first = standing[0];
    const amended = await hook('modifyOrReplaceOrder',
      { userCode: 'demo', symbol: 'BTCUSDT', orderId: first.orderId, price: 60500, quantity: QTY, side: 'BUY' });
    const afterAmend = await book();
    check('modifyOrReplaceOrder succeeds in the one amend call',
      amended.ok && amended.value.success === true && amended.value.singleCallUsed === true, JSON.stringify(amended));
    check('exactly one order stands, the same one at the new price 60500',
      afterAmend.length === 1 && afterAmend[0].orderId === first.orderId && afterAmend[0].price === '60500' &&
        afterAmend[0].origQty === '0.002', brief(afterAmend));

    // The fake refuses the next amend: the page falls back to cancel, verify, post.
    await fake('enqueue', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ method: 'PUT', path: '/fapi/v1/order', status: 400,
        body: JSON.stringify({ code: -5027, msg: 'No need to modify the order.' }) }),
    });
    await clearRequests();
    const current = afterAmend[0];
    const replaced = await hook('modifyOrReplaceOrder',
      { userCode: 'demo', symbol: 'BTCUSDT', orderId: current.orderId, price: 61000.04, quantity: QTY, side: 'BUY' });
    const afterReplace = await book();
    const log = (await requests()).filter((r) => r.path === '/fapi/v1/order').map((r) => r.method);
    check('with the amend refused, modifyOrReplaceOrder replaces the order after a verified cancel',
      replaced.ok && replaced.value.success === true && replaced.value.singleCallUsed === false &&
        replaced.value.cancelVerified === true, JSON.stringify(replaced));
    check('the fake saw the refused amend, then the cancel, and only then the new order',
      JSON.stringify(log) === JSON.stringify(['PUT', 'DELETE', 'POST']), JSON.stringify(log));
    check('exactly one order stands, a new one at the new price 61000',
      afterReplace.length === 1 && afterReplace[0].price === '61000' && afterReplace[0].orderId !== current.orderId &&
        afterReplace[0].clientOrderId.startsWith(MANUAL_PREFIX), brief(afterReplace));
  } finally {
    await driver.stop();
  }
}

await runSuite('orderroad', main, 120000);
