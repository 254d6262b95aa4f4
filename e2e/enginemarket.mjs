// End to end: the engine trades only on what it read, on the market it trades, within the limits
// the trader sees, in the real program against the fakes, signed in through the login dialog,
// BTCUSDT and ETHUSDT ticked, automatic orders on. One run, one step after the other, with the
// fake's book and request log as evidence:
// 1. A new user on a one-way account logs in, then enters the keys in the credentials form: the
//    position-mode question comes before any engine order, and no order is refused with -4061.
//    Settings' limits are the defaults, 50 USDT: no order of this first session is worth more; on
//    futures one step of BTCUSDT (0.001 at about 95,000) is worth more than that, so BTCUSDT gets
//    no order, and the event log names the asset, the side, the limit and the minimum.
// 2. ETHUSDT's orders standing at the fake, the trader logs out and in while the open-order reads
//    are answered 500: no second pair goes out; the next good read repairs only what is missing.
// 3. A fill of 0.035 ETH is countered in three chunks; the page is reloaded, the trader signs in
//    again and Timer 2 runs: all three chunks still stand.
// 4. Spot selected: for three cycles the futures book gains nothing and every order read, post
//    and cancel of the engine is on the spot market.
// Pictures go to the artefacts directory and must not be blank.
// Usage: node e2e/enginemarket.mjs <program> <fake exchange base> <user name> <user code> <password>
//        <api key> <api secret> <artefacts dir>
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { invoke, openMainPage, passFirstRun, signInThroughDialog, TICK, TYPE, waitForStartupLogin } from './page.mjs';
import * as run from './engineRun.mjs';

const [binary, fakeBase, userName, userCode, password, apiKey, apiSecret, artefacts] = process.argv.slice(2);
const SYMBOLS = ['BTCUSDT', 'ETHUSDT'];
const LIMIT = 50;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const fake = (path, body) => run.fake(fakeBase, path, body);
const futuresBook = (symbol) => run.book(fakeBase, apiKey, symbol);
const spotBook = () => fake(`orders?apiKey=${encodeURIComponent(apiKey)}&market=spot`);
const clearRequests = () => run.clearRequests(fakeBase);

// Every request the fake got since its log was cleared, in arrival order, with its parameters.
async function requestLog() {
  const log = await (await fetch(`${fakeBase}/__fake/requests`)).json();
  return log
    .sort((a, b) => a.sequence - b.sequence)
    .map((r) => ({
      method: r.method,
      path: r.path,
      at: r.receivedMs,
      params: Object.fromEntries(new URLSearchParams(`${r.query || ''}&${r.body || ''}`)),
      status: r.answerStatus,
      body: r.answerBody ?? '',
    }));
}
const FUTURES_ORDER_PATHS = /^\/fapi\/v1\/(order|openOrders|batchOrders|allOpenOrders)$/;
const SPOT_ORDER_PATHS = /^\/api\/v3\/(order|openOrders|allOpenOrders|openOrderList|order\/cancelReplace)$/;
const isOrderPost = (r) => r.method === 'POST' && (r.path === '/fapi/v1/order' || r.path === '/api/v3/order');
// A confirmed cancel of an order of `side` in the request log.
const isCancelOf = (r, side) => r.method === 'DELETE' && r.path === '/fapi/v1/order' && r.status === 200 && r.body.includes(`"side":"${side}"`);
// A request as one line of a check's detail; a refused one with the fake's answer (its error code
// and text).
const line = (r) => `${r.method} ${r.path} ${r.params.symbol ?? ''} ${r.params.side ?? ''} ${r.params.price ?? ''} ${r.params.quantity ?? ''} -> ${r.status}` +
  (r.status >= 400 ? ` ${String(r.body).slice(0, 160)}` : '');

// The page's event-log lines from now on, kept (the notifications drop them), the page's console
// lines about BTCUSDT (the last 300, shown when a BTCUSDT check fails), and the moment the
// position-mode dialog was first seen.
const WATCH = `
  const hooks = window.__NORVANE_E2E__;
  window.__messages = window.__messages ?? [];
  hooks.useAppStore.subscribe((s, p) => {
    if (s.events !== p.events) for (const e of s.events) if (!p.events.includes(e)) window.__messages.push(e.message);
  });
  if (!window.__btcConsole) {
    window.__btcConsole = [];
    for (const kind of ['log', 'warn', 'error']) {
      const write = console[kind].bind(console);
      console[kind] = (...parts) => {
        const text = parts.map((p) => (typeof p === 'string' ? p : p instanceof Error ? p.message : String(p))).join(' ');
        if (text.includes('BTCUSDT')) window.__btcConsole = [...window.__btcConsole.slice(-299), kind + ' ' + text.slice(0, 240)];
        write(...parts);
      };
    }
  }
  window.__dualSeenAt = null;
  const seen = () => { if (window.__dualSeenAt === null && document.querySelector('.dual-modal-container')) window.__dualSeenAt = Date.now(); };
  new MutationObserver(seen).observe(document.body, { childList: true, subtree: true });
  return true;
`;

// BTCUSDT and ETHUSDT ticked on both markets, in the page's store (as the control panel's ticks do).
const messages = (driver) => driver.execute('return window.__messages ?? []');
const click = (driver, selector, ms = 10000) => waitFor(ms, () => driver.execute(
  'const b = document.querySelector(arguments[0]); if (b && !b.disabled) { b.click(); return true; } return null;', [selector]), 200);

// The start of a session in the page: the first-run screen passed, the login dialog the start-up
// opens, the trader signing in through it, the algorithm dialog answered yes (automatic orders,
// the aging price check and the counter orders on) when it comes.
async function signIn(driver, { keys }) {
  await passFirstRun(driver);
  check('the start-up opens its login dialog', await waitForStartupLogin(driver, 30000), 'no login dialog');
  await driver.execute(WATCH);
  await driver.execute(TICK, [SYMBOLS]);
  // The desktop layout (a fresh install opens in the phone-sized VDS layout).
  await driver.execute('window.__NORVANE_E2E__.useAppStore.getState().setVdsModeEnabled(false); return true');
  let { code, userCode: signed } = await signInThroughDialog(driver, { userName, password, ms: 20000 });
  // After a reload without a logout the session is still active at the account service: the
  // dialog asks, and the trader takes the session over.
  if (signed === null && (await click(driver, '[data-testid="login-conflict"] .submit-button', 5000))) {
    signed = await waitFor(30000, () => driver.execute(
      'const s = window.__NORVANE_E2E__.useAppStore.getState(); return s.isAuthenticated && s.loggedInUser ? s.loggedInUser.userCode : null'));
    console.log('note the trader took the still active session over');
  }
  check('the trader signs in through the login dialog', signed === userCode, `code ${code}, signed in ${signed}`);
  await passFirstRun(driver);
  await driver.execute(TICK, [SYMBOLS]);
  // The user's asset lists load from the account service after the login; the ticks stand after it.
  await sleep(3000);
  await driver.execute(TICK, [SYMBOLS]);
  if (keys) {
    const answered = await click(driver, '.algo-btn-yes', 30000);
    if (!answered) console.log('note no algorithm dialog came; automatic orders set on in the store');
  }
  await driver.execute(`const s = window.__NORVANE_E2E__.useAppStore.getState();
    s.setAutoOrderEnabled(true); s.setAutoAlgoMode?.(true); return true`);
}

async function logOutAndReload(driver) {
  await driver.execute('window.__beforeReload = true; window.__NORVANE_E2E__.useAppStore.getState().setExitModalOpen(true); return true');
  const clicked = await click(driver, '.exit-dialog-btn.logout');
  check('the exit dialog offers LOG-OUT', !!clicked, 'no LOG-OUT button');
  return waitForReload(driver);
}

async function waitForReload(driver) {
  return waitFor(30000, async () => {
    try {
      return await driver.execute('return document.readyState === "complete" && !window.__beforeReload && !!window.__NORVANE_E2E__');
    } catch {
      return null;
    }
  }, 200);
}

// 1. The newcomer: logged in first, keys entered afterwards on a one-way account.
async function newcomer(driver) {
  await fake('accounts/dual', { apiKey, dual: false });
  await clearRequests();
  await signIn(driver, { keys: false });
  await driver.execute('window.__NORVANE_E2E__.useAppStore.getState().setCredentialsOpen(true); return true');
  const typed = await waitFor(10000, async () =>
    (await driver.execute(TYPE, ['[data-testid="credentials-form"] input[name="apiKey"]', apiKey])) &&
    (await driver.execute(TYPE, ['[data-testid="credentials-form"] input[name="secretKey"]', apiSecret])) ? true : null, 200);
  check('the credentials form takes the keys', !!typed, 'no key fields');
  await click(driver, '[data-testid="credentials-form"] .save-btn');
  // With the keys the algorithm dialog comes: automatic orders on.
  if (!(await click(driver, '.algo-btn-yes', 20000))) console.log('note no algorithm dialog after the keys were saved');
  await driver.execute('window.__NORVANE_E2E__.useAppStore.getState().setAutoOrderEnabled(true); return true');
  const asked = await waitFor(60000, () => driver.execute('return window.__dualSeenAt'), 200);
  const before = await requestLog();
  const modeRead = before.find((r) => r.path === '/fapi/v1/positionSide/dual' && r.method === 'GET');
  const firstPost = before.find(isOrderPost);
  check('the position-mode question comes after the keys are saved, before any engine order',
    !!asked && !!modeRead && (!firstPost || firstPost.at > asked),
    JSON.stringify({ asked, modeRead: modeRead && modeRead.at, firstPost: firstPost && line(firstPost) }));
  await run.savePicture(join(artefacts, 'position-mode-question.png'));
  const approved = await click(driver, '.dual-modal-btn-approve');
  check('the trader turns hedge mode on in the dialog', !!approved, 'no approve button');

  // The leading run and the cycles after it place ETHUSDT's pair; BTCUSDT's step is worth more
  // than the 50 USDT limit.
  const eth = await waitFor(150000, async () => {
    const list = await futuresBook('ETHUSDT');
    return run.sides(list) === 'BUY,SELL' ? list : null;
  }, 2000);
  check('ETHUSDT gets its BUY and SELL', !!eth, run.showOrders(await futuresBook('ETHUSDT')));
  const log = await requestLog();
  const refused = log.filter((r) => isOrderPost(r) && r.body.includes('-4061'));
  check('no order is refused with -4061', refused.length === 0, JSON.stringify(refused.map(line)));
  const posts = log.filter(isOrderPost);
  const tooLarge = posts.filter((r) => Number(r.params.price) * Number(r.params.quantity) > LIMIT + 1e-9);
  check(`no order of the first session is worth more than ${LIMIT} USDT`, posts.length > 0 && tooLarge.length === 0,
    JSON.stringify({ posts: posts.map(line), tooLarge: tooLarge.map(line) }));
  // The cycle that placed ETHUSDT's pair may still be on its way through BTCUSDT's sides: each
  // side is said as the cycle reaches it.
  const bothSides = (list) => list.some((m) => m.includes('BUY')) && list.some((m) => m.includes('SELL'));
  const btcSaid = async () => (await messages(driver)).filter((m) => m.includes('BTCUSDT') && m.includes(`${LIMIT} USDT`) && m.includes('minimum'));
  const said = (await waitFor(60000, async () => { const list = await btcSaid(); return bothSides(list) ? list : null; }, 1000)) ?? (await btcSaid());
  const btc = await futuresBook('BTCUSDT');
  check('BTCUSDT gets no order and the event log names the side, the limit and the minimum',
    btc.length === 0 && bothSides(said),
    JSON.stringify({ btc: run.showOrders(btc), said }));
  if (!(btc.length === 0 && bothSides(said))) {
    for (const text of await driver.execute('return window.__btcConsole ?? []')) console.log(`note page: ${text}`);
  }
  return eth ?? [];
}

// 2. Log out and in with the open-order reads answered 500. The prices are held still from here
// to the end of step 3, so the simulation fills nothing behind the steps' backs.
async function failedFirstRead(driver) {
  for (const symbol of SYMBOLS) await fake('price', { symbol, factor: 1, hold: true });
  const standing = await futuresBook('ETHUSDT');
  await logOutAndReload(driver);
  // The reads after the login (the start-up's check, the first run's read and its two retries,
  // the cycles' reads) fail until these answers are used up.
  for (let i = 0; i < 8; i += 1) {
    await fake('enqueue', { method: 'GET', path: '/fapi/v1/openOrders', status: 500, body: JSON.stringify({ code: -1000, msg: 'An unknown error occured while processing the request.' }) });
  }
  await clearRequests();
  await signIn(driver, { keys: true });
  const failed = await waitFor(60000, async () => {
    const log = await requestLog();
    return log.filter((r) => r.path === '/fapi/v1/openOrders' && r.status === 500).length >= 1 ? log : null;
  }, 1000);
  check('the open-order reads after the login are answered 500', !!failed, 'no failed read');
  const said = await waitFor(30000, async () => {
    const m = await messages(driver);
    return m.some((t) => t.includes('open orders could not be read')) ? m : null;
  }, 500);
  check('the event log says that no order was posted from the failed read', !!said, JSON.stringify((await messages(driver)).slice(-15)));
  // Two cycles on, looked at every 5 s: never a second order on a side. An order posted is only
  // ever the re-pricing of one Timer 2 cancelled first (a DELETE of that side before it).
  let most = 0;
  for (let t = 0; t < 65000; t += 5000) {
    const list = await futuresBook('ETHUSDT');
    most = Math.max(most, ...['BUY', 'SELL'].map((side) => list.filter((o) => o.side === side).length));
    await sleep(5000);
  }
  const after = await futuresBook('ETHUSDT');
  const log = await requestLog();
  const unpaired = log.filter((r, i) => isOrderPost(r) &&
    !log.slice(0, i).some((d) => isCancelOf(d, r.params.side)));
  // Timer 2 may have cancelled a side to re-price it and had its re-post refused (it posts nothing
  // from a book it could not read): that side then waits for the next good read, like a side
  // missing at the exchange. A side gone any other way is a fault.
  const cancelledByEngine = (side) => log.some((d) => isCancelOf(d, side));
  const gone = ['BUY', 'SELL'].filter((side) => !after.some((o) => o.side === side));
  check('no second pair is posted', most === 1 && unpaired.length === 0 && gone.every(cancelledByEngine),
    JSON.stringify({ standing: run.showOrders(standing), after: run.showOrders(after), most, unpaired: unpaired.map(line),
      posted: log.filter(isOrderPost).map(line), cancels: log.filter((d) => d.method === 'DELETE').map(line) }));
  if (gone.length > 0) console.log(`note Timer 2 cancelled the ${gone.join(' and ')} to re-price it; its re-post was refused`);

  // The next good read repairs only what is missing: the SELL cancelled at the exchange (unless
  // Timer 2's cancel took it already). Timer 2 may have just re-priced the sell (a cancel and a
  // new order): the one standing now.
  let cancelled = { ok: gone.includes('SELL') };
  for (let i = 0; i < 3 && !cancelled.ok; i += 1) {
    const sell = (await futuresBook('ETHUSDT')).find((o) => o.side === 'SELL');
    cancelled = sell ? await invoke(driver, 'cancel_futures_order', { userCode, symbol: 'ETHUSDT', orderId: sell.orderId }) : { ok: false };
    if (!cancelled.ok) await sleep(2000);
  }
  check('the ETHUSDT SELL is cancelled at the exchange', cancelled.ok, JSON.stringify(cancelled));
  const missing = [...new Set([...gone, 'SELL'])].sort();
  await clearRequests();
  const repaired = await waitFor(120000, async () => {
    const list = await futuresBook('ETHUSDT');
    return run.sides(list) === 'BUY,SELL' ? list : null;
  }, 2000);
  await sleep(5000);
  const now = await futuresBook('ETHUSDT');
  // As above, a post that follows Timer 2's cancel of its side is that order's re-pricing.
  const repairLog = await requestLog();
  const newPosts = repairLog.filter((r, i) => isOrderPost(r) &&
    !repairLog.slice(0, i).some((d) => isCancelOf(d, r.params.side)));
  check(`the next good read puts back only the ${missing.join(' and ')}`, !!repaired && run.sides(now) === 'BUY,SELL' &&
    newPosts.map((r) => r.params.side).sort().join() === missing.join(),
    JSON.stringify({ now: run.showOrders(now), posts: repairLog.filter(isOrderPost).map(line), unpaired: newPosts.map(line) }));
}

// 3. A counter order in three chunks survives a reload and Timer 2.
async function chunksAfterReload(driver) {
  // The price held still: the fill comes where the market is, so the counter sell rests above it.
  const price = Number((await (await fetch(`${fakeBase}/fapi/v1/ticker/price?symbol=ETHUSDT`)).json()).price);
  const placed = await fake('accounts/order', { apiKey, market: 'futures', symbol: 'ETHUSDT', side: 'BUY',
    price: Math.floor(price * 0.9999 * 100) / 100, quantity: 0.035, positionSide: 'LONG' });
  await clearRequests();
  await fake('accounts/fill', { apiKey, market: 'futures', orderId: Number(placed.orderId) });
  const chunks = await waitFor(60000, async () => {
    const sells = (await futuresBook('ETHUSDT')).filter((o) => o.side === 'SELL');
    const byPrice = new Map();
    for (const o of sells) byPrice.set(o.price, [...(byPrice.get(o.price) ?? []), o]);
    const three = [...byPrice.values()].find((list) => list.length === 3);
    return three ?? null;
  }, 1000);
  check('the fill of 0.035 ETH is countered by three SELL chunks at one price (50 USDT each at most)', !!chunks,
    JSON.stringify({ placed, book: run.showOrders(await futuresBook('ETHUSDT')), posts: (await requestLog()).filter(isOrderPost).map(line) }));
  if (!chunks) {
    for (const symbol of SYMBOLS) await fake('price', { symbol, hold: false });
    return;
  }
  // The purge is what is looked at: Timer 2 re-prices no order in this step.
  await driver.execute('window.__beforeReload = true; window.location.reload(); return true');
  check('the page reloads', !!(await waitForReload(driver)), 'no reload');
  await clearRequests();
  await signIn(driver, { keys: true });
  await driver.execute('window.__NORVANE_E2E__.useAppStore.getState().setIsAgingOrderPriceCheckEnabled(false); return true');
  // Timer 2's step for an asset ends, after its duplicate purge, with a line on the console (its
  // summary, or that the aging check is off): seen from the page.
  await driver.execute(`const log = console.log.bind(console);
    window.__timer2Ethusdt = null;
    console.log = (...args) => {
      if (/Timer 2: (ETHUSDT ozet|Aging order price check kapalı, ETHUSDT atlandı)/.test(String(args[0]))) window.__timer2Ethusdt = Date.now();
      log(...args);
    };
    return true`);
  // The login starts Timer 2 with a cycle of its own (skipped while the start-up runs); one more
  // is asked for every 20 s until its step has looked after ETHUSDT, the duplicate purge included.
  const stepped = await waitFor(240000, async () => {
    const at = await driver.execute('return window.__timer2Ethusdt');
    if (at !== null) return at;
    await driver.execute('void window.__NORVANE_E2E__.engineCycle.runOrderUpdateCycle(); return true');
    return null;
  }, 20000);
  check('Timer 2 runs a cycle after the reload through the step of ETHUSDT', stepped !== null, 'no ETHUSDT step within 4 minutes');
  await sleep(3000);
  const book = await futuresBook('ETHUSDT');
  const standing = chunks.filter((c) => book.some((o) => String(o.orderId) === String(c.orderId)));
  const deletes = (await requestLog()).filter((r) => r.method === 'DELETE' && chunks.some((c) => String(c.orderId) === String(r.params.orderId)));
  check('all three chunks still stand', standing.length === 3 && deletes.length === 0,
    JSON.stringify({ chunks: run.showOrders(chunks), book: run.showOrders(book), deletes: deletes.map(line) }));
  for (const symbol of SYMBOLS) await fake('price', { symbol, hold: false });
}

// 4. Spot selected for three cycles.
async function spotOnly(driver) {
  for (const [asset, free] of [['USDT', 10000], ['ETH', 1], ['BTC', 0.01]]) {
    await fake('accounts/balance', { apiKey, market: 'spot', asset, free });
  }
  await driver.execute('window.__NORVANE_E2E__.useAppStore.getState().setMarketType("spot"); return true');
  await driver.execute(TICK, [SYMBOLS]);
  // What the futures cycles had under way when the switch came ends within moments.
  await sleep(5000);
  const futuresBefore = [...(await futuresBook('BTCUSDT')), ...(await futuresBook('ETHUSDT'))];
  await clearRequests();
  const since = Date.now();
  // Three 30-second cycles (45 s each while the account stream is down).
  await sleep(140000);
  const futuresAfter = [...(await futuresBook('BTCUSDT')), ...(await futuresBook('ETHUSDT'))];
  const gained = futuresAfter.filter((o) => !futuresBefore.some((b) => String(b.orderId) === String(o.orderId)));
  check('for three cycles the futures book gains nothing', gained.length === 0, run.showOrders(gained));
  const log = (await requestLog()).filter((r) => r.at >= since);
  const onFutures = log.filter((r) => FUTURES_ORDER_PATHS.test(r.path));
  const onSpot = log.filter((r) => SPOT_ORDER_PATHS.test(r.path));
  check('every order read, post and cancel of the engine names the spot market', onFutures.length === 0 && onSpot.length > 0,
    JSON.stringify({ futures: onFutures.map(line), spot: onSpot.length }));
  const spot = await spotBook();
  check('the spot book gets the engine\'s orders', spot.some((o) => o.symbol === 'ETHUSDT'), run.showOrders(spot));
  // The ETHUSDT chart's header shows the spot holding the fake keeps (free and locked: 1 ETH).
  const badges = await waitFor(15000, async () => {
    const text = await driver.execute(`
      const b = document.querySelector('.trading-chart[data-symbol="ETHUSDT"] [data-testid=chart-spot-badges]');
      return b ? b.textContent : null;`);
    const figure = (label) => Number((text || '').match(new RegExp(label + ':\\s*([0-9.]+)'))?.[1]);
    return text && figure('Spot') === 1 && figure('Tot.Q') === 1 && figure('Grid') === 0 ? text : null;
  }, 500);
  check('the ETHUSDT chart shows the spot badges with the fake\'s 1 ETH (Tot.Q, Spot, Grid)', badges !== null,
    String(await driver.execute(`return document.querySelector('.trading-chart[data-symbol="ETHUSDT"] [data-testid=chart-spot-badges]')?.textContent ?? 'no badges'`)));
  await run.savePicture(join(artefacts, 'spot.png'));
}

async function main() {
  const driver = await Driver.start();
  try {
    await openMainPage(driver, binary, { scriptMs: 40000, hooks: true });
    await fake('accounts/balance', { apiKey, market: 'futures', asset: 'USDT', free: 10000 });
    const eth = await newcomer(driver);
    if (eth.length === 0) return;
    await failedFirstRead(driver);
    await chunksAfterReload(driver);
    await spotOnly(driver);
  } finally {
    await driver.stop();
  }
}

await runSuite('enginemarket', main, 900000);
