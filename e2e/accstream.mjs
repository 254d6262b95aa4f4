// End to end: the logged-in page stores its keys, starts the account stream against the
// fake_exchange program and hears "account-ws-connected"; a fill pushed through the fake's
// control interface reaches the page as "order-update" and "backend-order-filled" and the native
// fill listener's "order-flow-log"; stop_account_websocket closes the key at the fake.
// Usage: node e2e/accstream.mjs <program> <fake exchange base URL> <password> <api key> <api secret>
import { Driver, check, runSuite } from './webdriver.mjs';
import { invoke as call, loginAndStoreKeys, openMainPage } from './page.mjs';

const [binary, fakeBase, password, apiKey, apiSecret] = process.argv.slice(2);

// Starts collecting the named events in window.__seen.
const LISTEN = `
  const [names, done] = arguments;
  window.__seen = [];
  (async () => {
    for (const name of names)
      await window.__NORVANE__.event.listen(name, (e) => window.__seen.push({ name, payload: e.payload }));
    done(true);
  })();
`;

const seen = (driver) => driver.execute('return window.__seen');

// Polls the collected events until want(events) holds or ms pass; answers the events.
async function waitSeen(driver, want, ms = 10000) {
  const deadline = Date.now() + ms;
  let events = [];
  while (Date.now() < deadline) {
    events = await seen(driver);
    if (want(events)) break;
    await new Promise((r) => setTimeout(r, 200));
  }
  return events;
}

async function fake(path, body) {
  const r = await fetch(`${fakeBase}/__fake/${path}`, body === undefined ? {} :
    { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return r.json();
}

async function main() {
  const driver = await Driver.start();
  try {
    await openMainPage(driver, binary, { scriptMs: 20000 });
    const { login, saved } = await loginAndStoreKeys(driver, { password, apiKey, apiSecret });
    check('logged in', login.ok, JSON.stringify(login).slice(0, 200));
    check('keys saved', saved.ok, JSON.stringify(saved));

    const names = ['account-ws-connected', 'account-ws-disconnected', 'order-update', 'backend-order-filled',
      'order-flow-log', 'stop-account-websocket'];
    await driver.executeAsync(LISTEN, [names]);
    const connect = await call(driver, 'connect_account_websocket', { userCode: 'demo' });
    check('connect answers null at once', connect.ok && connect.value === null, JSON.stringify(connect));
    let events = await waitSeen(driver, (es) => es.some((e) => e.name === 'account-ws-connected'));
    const connected = events.find((e) => e.name === 'account-ws-connected');
    check('account-ws-connected with the user stream url',
      connected && connected.payload.url.startsWith(`${fakeBase.replace('http', 'ws')}/private/ws/`), 'no event');
    const openKeys = (await fake('user-streams/keys')).filter((k) => k.open);
    check('the fake holds one open listen key, of the stored API key',
      openKeys.length === 1 && openKeys[0].apiKey === apiKey, `${openKeys.length} open keys`);
    // The stream settles before it reads; give it a moment, then push.
    await new Promise((r) => setTimeout(r, 500));
    const pushed = await fake('user-streams/fill', { apiKey, symbol: 'BTCUSDT', orderId: 4242, side: 'BUY',
      quantity: '0.002', price: '65000.5' });
    check('the fill reached one user stream', pushed.reached === 1, JSON.stringify(pushed));
    events = await waitSeen(driver, (es) => es.some((e) => e.name === 'order-flow-log'));
    const update = events.find((e) => e.name === 'order-update');
    check('order-update FILLED reaches the page', update && update.payload.orderStatus === 'FILLED' &&
      update.payload.orderId === 4242 && update.payload.lastFilledPrice === '65000.5', JSON.stringify(update));
    const filled = events.find((e) => e.name === 'backend-order-filled');
    check('backend-order-filled carries the order object', filled && filled.payload.X === 'FILLED' &&
      filled.payload.s === 'BTCUSDT' && filled.payload.i === 4242, JSON.stringify(filled));
    const order = events.findIndex((e) => e.name === 'order-update');
    check('order-update comes before backend-order-filled', order >= 0 && order < events.indexOf(filled), '');
    const flow = events.find((e) => e.name === 'order-flow-log');
    check('the native fill listener logs the fill', flow && flow.payload.message === 'FILLED: BTCUSDT BUY @ 65000.5',
      JSON.stringify(flow));

    const stop = await call(driver, 'stop_account_websocket');
    check('stop answers null', stop.ok && stop.value === null, JSON.stringify(stop));
    events = await waitSeen(driver, (es) => es.some((e) => e.name === 'stop-account-websocket'));
    check('stop-account-websocket reaches the page', events.some((e) => e.name === 'stop-account-websocket'), '');
    let after = [];
    const deadline = Date.now() + 5000;
    while (Date.now() < deadline) {
      after = await fake('user-streams/keys');
      if (after.every((k) => !k.open)) break;
      await new Promise((r) => setTimeout(r, 200));
    }
    check('stop closes the listen key at the fake', after.length >= 1 && after.every((k) => !k.open),
      JSON.stringify(after.map((k) => k.open)));
    const streams = await fake('streams');
    check('no user stream stays open', streams.filter((c) => c.path.startsWith('/private/ws/') && c.open).length === 0,
      `${streams.length} connections`);
  } finally {
    await driver.stop();
  }
}

await runSuite('accstream', main, 120000);
