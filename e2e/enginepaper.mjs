// End to end: paper mode never reaches the exchange, and an order whose answer was lost is found
// by its client order id, in the real program against the fakes. The trader signs in through the
// login dialog and enters the exchange keys in the credentials form, so the account stream runs
// and the live account at the fake holds a resting BUY and a LONG position: everything a live
// action could act on is there.
// 1. Paper mode on (the switch stored as the credentials form stores it; the form itself locks
//    it while keys are saved, the worst case is exactly this): the orders panel's panic create and
//    delete, the take-profit close, the account report's close and panics, and the phone's reverse,
//    panic and cancel leave the fake's request log without one order, cancel or position-mode
//    request; the resting order and the position still stand; the simulator took the panic orders.
// 2. Paper mode off: the fake holds the next order request until the native side's request limit
//    has run out, so the page hears no answer; then lets it through. The trader's retry of the same
//    order sends nothing: exactly one order stands at the fake, found by the client order id the
//    page sent, and the page holds it.
// Pictures go to the artefacts directory and must not be blank.
// Usage: node e2e/enginepaper.mjs <program> <fake exchange base> <user name> <user code> <password>
//        <api key> <api secret> <artefacts dir>
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { openMainPage, passFirstRun, signInThroughDialog, TICK, TYPE, waitForStartupLogin } from './page.mjs';
import * as run from './engineRun.mjs';

const [binary, fakeBase, userName, userCode, password, apiKey, apiSecret, artefacts] = process.argv.slice(2);
const SYMBOLS = ['BTCUSDT', 'ETHUSDT'];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const fake = (path, body) => run.fake(fakeBase, path, body);

// Every request the fake got since its log was cleared, in arrival order, with its parameters.
async function requestLog() {
  const log = await (await fetch(`${fakeBase}/__fake/requests`)).json();
  return log
    .sort((a, b) => a.sequence - b.sequence)
    .map((r) => ({
      method: r.method,
      path: r.path,
      params: Object.fromEntries(new URLSearchParams(`${r.query || ''}&${r.body || ''}`)),
      status: r.answerStatus,
    }));
}
// Requests that change the account: orders, cancels and amends on either market, and the position
// mode (its read too: the phone's reverse asks it only on its way to a market order).
const ORDER_PATHS = /^\/(fapi\/v1\/(order|batchOrders|allOpenOrders)|api\/v3\/(order|openOrders|order\/cancelReplace))$/;
const accountChanges = (log) =>
  log.filter((r) => (r.method !== 'GET' && ORDER_PATHS.test(r.path)) || r.path === '/fapi/v1/positionSide/dual' || r.path === '/fapi/v1/leverage');
const line = (r) => `${r.method} ${r.path} ${r.params.symbol ?? ''} ${r.params.side ?? ''} -> ${r.status}`;

// Calls the page's hook at the dotted path (a method keeps its object) with the arguments.
const HOOK = `
  const [path, args, done] = arguments;
  const names = path.split('.');
  let owner = window.__NORVANE_E2E__;
  for (const n of names.slice(0, -1)) owner = owner[n];
  const fn = owner[names[names.length - 1]];
  Promise.resolve().then(() => fn.apply(owner, args)).then(
    (value) => done({ ok: true, value }), (error) => done({ ok: false, reason: String(error && error.message || error) }));
`;

const PAPER = `
  const [on] = arguments;
  if (on) window.localStorage.setItem('paper_trading_mode', 'true');
  else window.localStorage.removeItem('paper_trading_mode');
  window.dispatchEvent(new Event('paperTradingModeChanged'));
  return window.__NORVANE_E2E__.VirtualTradingManager.isPaperTradingMode();
`;

const click = (driver, selector, ms = 10000) => waitFor(ms, () => driver.execute(
  'const b = document.querySelector(arguments[0]); if (b && !b.disabled) { b.click(); return true; } return null;', [selector]), 200);

async function livePrice(symbol) {
  const r = await fetch(`${fakeBase}/fapi/v1/ticker/price?symbol=${symbol}`);
  return Number((await r.json()).price);
}

// Signed in through the login dialog, the keys entered in the credentials form, the account stream
// connected: answers whether the stream came.
async function signInWithKeys(driver) {
  await passFirstRun(driver);
  check('the start-up opens its login dialog', await waitForStartupLogin(driver, 30000), 'no login dialog');
  const { code, userCode: signed } = await signInThroughDialog(driver, { userName, password, ms: 40000 });
  check('the trader signs in through the login dialog', signed === userCode, `code ${code}, signed in ${signed}`);
  await passFirstRun(driver);
  await driver.execute(`const s = window.__NORVANE_E2E__.useAppStore.getState(); s.setVdsModeEnabled(false); s.setCredentialsOpen(true); return true`);
  const typed = await waitFor(15000, async () =>
    (await driver.execute(TYPE, ['[data-testid="credentials-form"] input[name="apiKey"]', apiKey])) &&
    (await driver.execute(TYPE, ['[data-testid="credentials-form"] input[name="secretKey"]', apiSecret])) ? true : null, 200);
  check('the credentials form takes the keys', !!typed, 'no key fields');
  await click(driver, '[data-testid="credentials-form"] .save-btn');
  const stream = await waitFor(40000, () => driver.execute(
    'const s = window.__NORVANE_E2E__.useAppStore.getState(); return s.isAccountWebSocketConnected && s.isListenKeyObtained ? true : null'), 250);
  check('the keys saved, the account stream runs', !!stream, 'no account stream within 40 s');
  // Answered no: the engine places nothing of its own in this run.
  await click(driver, '.algo-btn-no', 5000);
  await driver.execute('window.__NORVANE_E2E__.useAppStore.getState().setAutoOrderEnabled(false); return true');
  await driver.execute(TICK, [SYMBOLS]);
}

// 1. Paper mode: nothing that changes the account reaches the fake.
async function paperMode(driver, hook) {
  const price = await livePrice('BTCUSDT');
  const resting = await fake('accounts/order', { apiKey, market: 'futures', symbol: 'BTCUSDT', side: 'BUY', price: Math.round(price * 0.8), quantity: 0.001, positionSide: 'LONG' });
  await fake('accounts/position', { apiKey, symbol: 'BTCUSDT', positionSide: 'LONG', amount: 0.01, entryPrice: Math.round(price * 0.5) });
  const before = { book: await run.book(fakeBase, apiKey, 'BTCUSDT'), positions: await fake(`accounts/positions?apiKey=${encodeURIComponent(apiKey)}`) };
  check('the live account holds a resting BUY and a LONG position', before.book.length === 1 && before.positions.length >= 1,
    JSON.stringify(before));

  check('paper mode is on', (await driver.execute(PAPER, [true])) === true, 'the switch did not read back');
  await run.clearRequests(fakeBase);
  const cmd = (n, body) => ({ cmdId: `paper-${n}-${Date.now()}`, userCode, ...body });
  const outcomes = {
    // A paper order first (worth less than the 50 USDT limit), so that the panics have the
    // simulator's orders to work on.
    paperOrder: await hook('safePostOrder', [{ symbol: 'BTCUSDT', direction: 'BUY', quantity: 0.001, price: Math.round(price * 0.3), source: 'confirmCreateOrder', marketType: 'futures' }]),
    panicCreate: await hook('accountActions.panicCreate', ['SELL']),
    panicDelete: await hook('accountActions.panicDelete', ['BUY']),
    takeProfit: await hook('accountActions.autoCloseAtTarget', [{ userCode, base: 'BTC', side: 'long', marketType: 'futures', targetPercent: 1 }]),
    reportClose: await hook('accountActions.closePosition', [userCode, { symbol: 'BTCUSDT', side: 'LONG', qty: 0.01, entry: price * 0.5 }, 0.005, 0.5, before.book, before.book, 'EN']),
    reportPanicOrders: await hook('accountActions.runPanic', [userCode, 'EN', 'orders', null, 'futures']),
    reportPanicPositions: await hook('accountActions.runPanic', [userCode, 'EN', 'positions', 'LONG', 'futures']),
    phoneReverse: await hook('remote.executor.handle', [cmd(1, { type: 'reversePositionByPwa', symbol: 'BTCUSDT', targetSide: 'SHORT', orderQty: 0.01, cancelOrders: true })]),
    phonePanicOrders: await hook('remote.executor.handle', [cmd(2, { type: 'panicAction', actionType: 'orders', marketType: 'futures' })]),
    phonePanicPositions: await hook('remote.executor.handle', [cmd(3, { type: 'panicClosePositions', marketType: 'futures' })]),
    phoneCancel: await hook('remote.executor.handle', [cmd(4, { type: 'cancelOrder', symbol: 'BTCUSDT', orderId: resting.orderId })]),
  };
  await sleep(3000);
  const log = await requestLog();
  const changes = accountChanges(log);
  check('paper mode: panic, take-profit, the report close and the phone\'s reverse and panic send no order, cancel or position-mode request',
    changes.length === 0, JSON.stringify({ changes: changes.map(line), outcomes }));
  check('the take-profit close and the report\'s close and panics report no success',
    [outcomes.takeProfit, outcomes.reportClose, outcomes.reportPanicOrders, outcomes.reportPanicPositions].every((o) => o.ok && o.value === false),
    JSON.stringify(outcomes));
  const after = { book: await run.book(fakeBase, apiKey, 'BTCUSDT'), positions: await fake(`accounts/positions?apiKey=${encodeURIComponent(apiKey)}`) };
  check('the live resting order and position still stand', JSON.stringify(after) === JSON.stringify(before),
    JSON.stringify({ before, after }));
  const simulator = await driver.execute(
    'return window.__NORVANE_E2E__.VirtualTradingManager.getInstance().orders.map((o) => [o.symbol, o.side, o.status])');
  check('the simulator took the paper order and the panic delete cancelled it there',
    outcomes.paperOrder.ok && outcomes.paperOrder.value === true && simulator.some(([s, side, status]) => s === 'BTCUSDT' && side === 'BUY' && status === 'CANCELED'),
    JSON.stringify({ simulator, outcomes }));
  console.log(`note the simulator's orders: ${JSON.stringify(simulator)}; outcomes ${JSON.stringify(outcomes)}`);
  await run.savePicture(join(artefacts, 'paper.png'));
  check('paper mode is off again', (await driver.execute(PAPER, [false])) === false, 'the switch did not read back');
}

// 2. The order whose answer was lost.
async function lostAnswer(driver, hook) {
  await driver.execute(TICK, [[]]);
  const price = Math.round((await livePrice('BTCUSDT')) * 0.9);
  const order = { symbol: 'BTCUSDT', direction: 'BUY', quantity: 0.001, price, source: 'confirmCreateOrder', marketType: 'futures' };
  const standing = async () => (await run.book(fakeBase, apiKey, 'BTCUSDT')).filter((o) => Number(o.price) === price);
  await run.clearRequests(fakeBase);
  // The fake's clock stands still while it holds the order, so the order's timestamp is still
  // inside its receive window when it is let through: the exchange takes it, its answer is lost.
  await fake('time', { freezeMs: Date.now() });
  await fake('enqueue', { method: 'POST', path: '/fapi/v1/order', hold: true });
  const started = Date.now();
  const first = await hook('safePostOrder', [order]);
  const waited = Date.now() - started;
  const held = (await requestLog()).filter((r) => r.method === 'POST' && r.path === '/fapi/v1/order');
  const clientOrderId = held[0]?.params.newClientOrderId ?? null;
  check('the order went out with a client order id and no answer came back: the page reports no placement',
    held.length === 1 && held[0].status === null && typeof clientOrderId === 'string' && clientOrderId.length > 0 && !(first.ok && first.value === true),
    JSON.stringify({ held: held.map(line), clientOrderId, first, waited }));
  check('the page waited at least the native side\'s request limit', waited >= 29000, `${waited} ms`);
  check('nothing stands yet', (await standing()).length === 0, JSON.stringify(await standing()));

  await fake('release', { method: 'POST', path: '/fapi/v1/order' });
  const arrived0 = await waitFor(10000, async () => ((await standing()).length === 1 ? true : null), 200);
  await fake('time', { unfreeze: true });
  const arrived = arrived0 ?? (await waitFor(5000, async () => ((await standing()).length === 1 ? true : null), 200));
  const answered = (await requestLog()).filter((r) => r.method === 'POST' && r.path === '/fapi/v1/order').map(line);
  check('the fake answers the held order after the page\'s wait: it stands', !!arrived, JSON.stringify({ book: await standing(), answered }));

  // The trader tries the same order again.
  const retry = await hook('safePostOrder', [order]);
  await sleep(2000);
  const posts = (await requestLog()).filter((r) => r.method === 'POST' && r.path === '/fapi/v1/order');
  const book = await standing();
  check('the retry sends no second order', posts.length === 1 && retry.ok && retry.value === false, JSON.stringify({ retry, posts: posts.map(line) }));
  check('exactly one order stands, found by the client order id the page sent',
    book.length === 1 && book[0].clientOrderId === clientOrderId, run.showOrders(book) + ` ${clientOrderId}`);
  const cached = await driver.execute(
    'const [id] = arguments; return (window.__futuresAllOrders ?? []).filter((o) => String(o.clientOrderId ?? o.client_order_id) === id).length', [clientOrderId]);
  check('and the page holds it in its order cache', cached === 1, `${cached} cached`);
  await run.savePicture(join(artefacts, 'lost-answer.png'));
}

async function main() {
  const driver = await Driver.start();
  try {
    await openMainPage(driver, binary, { scriptMs: 90000, hooks: true });
    await fake('accounts/dual', { apiKey, dual: true });
    await fake('accounts/balance', { apiKey, market: 'futures', asset: 'USDT', free: '10000' });
    const hook = (path, args) => driver.executeAsync(HOOK, [path, args]);
    await signInWithKeys(driver);
    await paperMode(driver, hook);
    await lostAnswer(driver, hook);
  } finally {
    await driver.stop();
  }
}

await runSuite('enginepaper', main, 600000);
