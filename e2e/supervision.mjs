// End to end: the page's supervision in the real program against the fakes. With the user
// logged in and keys in the vault, the supervision's set-up connects the account stream by
// itself. The fake drops that stream's connection: the page shows the stream disconnected and
// the supervision brings it back on a new connection. The fake then answers an order with 418:
// the page records the ban and shows it, the guards refuse the next order without a request
// reaching the fake, and only once the ban and its cooldown are over does an order go out again.
// A picture of the window with the ban notice is saved and must not be blank.
// Usage: node e2e/supervision.mjs <program> <fake exchange base URL> <password> <api key> <api secret> <artefacts dir>
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { invoke, loginAndStoreKeys, openMainPage, passFirstRun, waitForStartupLogin } from './page.mjs';
import { crop, distinctColours, findWindow, grabScreen, savePng } from './screen.mjs';

const [binary, fakeBase, password, apiKey, apiSecret, artefacts] = process.argv.slice(2);
const MAIN_TITLE = 'NORVANE - Binance Grid Bot Trading Platform';
const BAN_MS = 15000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const HOOK = `
  const [name, args, done] = arguments;
  Promise.resolve().then(() => window.__NORVANE_E2E__[name](args)).then(
    (value) => done({ ok: true, value }), (error) => done({ ok: false, reason: String(error) }));
`;

// Signs the page's store in on the desktop layout and keeps every event-log message (the
// notifications drop them after a few seconds) and every change of the stream's flag.
const SIGN_IN = `
  const [userCode] = arguments;
  const store = window.__NORVANE_E2E__.useAppStore;
  window.__messages = [];
  window.__streamFlags = [];
  store.subscribe((s, p) => {
    if (s.events !== p.events) for (const e of s.events) if (!p.events.includes(e)) window.__messages.push(e.message);
    if (s.isAccountWebSocketConnected !== p.isAccountWebSocketConnected) window.__streamFlags.push(s.isAccountWebSocketConnected);
  });
  window.localStorage.removeItem('paper_trading_mode');
  const app = store.getState();
  app.setLoggedInUser({ userCode, userName: userCode });
  app.setAuthenticated(true);
  app.setBinanceEnabled(true);
  app.setLoginOpen(false);
  app.setVdsModeEnabled(false);
  return true;
`;

const STATE = `
  const s = window.__NORVANE_E2E__.useAppStore.getState();
  return {
    connected: s.isAccountWebSocketConnected === true,
    paused: window.__NORVANE_E2E__.accountWebSocketEventBroker.isPaused,
    banned: s.isBanned === true,
    banUntil: s.accountWebSocketBanUntil,
    messages: window.__messages,
    flags: window.__streamFlags,
    notices: [...document.querySelectorAll('.notification-message')].map((n) => n.textContent),
    banBar: document.querySelector('[data-testid="ban-bar"]') !== null,
    banBox: document.querySelector('[data-testid="ban-box"]')?.textContent ?? null,
    visibility: document.visibilityState,
    lastAutoReconnect: window.__lastAutoReconnectTime ?? null,
    reconnectedAt: window.__lastSuccessfulAccountReconnect ?? null,
    now: Date.now(),
  };
`;

async function fake(path, init) {
  const r = await fetch(`${fakeBase}/__fake/${path}`, init);
  return r.json();
}
const post = (path, body) => fake(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
const userStreams = async () => (await fake('streams')).filter((c) => c.open && c.path.startsWith('/private/ws/'));
const orderPosts = async () => (await fake('requests')).filter((r) => r.method === 'POST' && r.path === '/fapi/v1/order');
const exchangeCalls = async () => (await fake('requests')).filter((r) => /^\/(fapi|api|sapi)\//.test(r.path));

async function picture(file) {
  const w = await findWindow(MAIN_TITLE);
  if (!w || !w.viewable) return 0;
  const part = crop(await grabScreen(), w);
  savePng(part, join(artefacts, file));
  return distinctColours(part);
}

async function main() {
  const driver = await Driver.start();
  try {
    await openMainPage(driver, binary, { scriptMs: 40000, hooks: true });
    const state = () => driver.execute(STATE);
    const hook = (name, args) => driver.executeAsync(HOOK, [name, args]);
    const order = (price) => hook('safePostOrder', { symbol: 'btc', direction: 'BUY', quantity: 0.002, price, source: 'confirmCreateOrder' });

    const { login, saved } = await loginAndStoreKeys(driver, { password, apiKey, apiSecret });
    const hedge = await invoke(driver, 'set_futures_position_mode', { userCode: 'demo', dual: true });
    check('logged in with the keys in the vault, hedge mode on', login.ok && saved.ok && hedge.ok,
      JSON.stringify({ login: login.ok || login.reason, saved, hedge }));
    check('the start-up opens its login dialog', await waitForStartupLogin(driver), 'no login dialog');
    // A fresh data directory shows the first-run screen over the page; its start button closes it.
    await passFirstRun(driver);
    await driver.execute(SIGN_IN, ['demo']);

    // 1. The supervision's set-up connects the account stream; nothing else in the page does here.
    let s = await waitFor(20000, async () => { const v = await state(); return v.connected && !v.paused ? v : null; }, 200);
    const first = await userStreams();
    check('the supervision connects the account stream after the login, the broker runs',
      !!s && first.length === 1, JSON.stringify({ state: s && { connected: s.connected, paused: s.paused }, streams: first.length }));

    // 2. The fake drops the stream's connection.
    if (first.length === 1) await post('streams/push', { connectionId: first[0].id, kind: 'drop' });
    s = await waitFor(10000, async () => { const v = await state(); return v.flags.includes(false) ? v : null; }, 50);
    check('the page shows the account stream disconnected', !!s && s.messages.some((m) => m.startsWith('⚠️ AWS disconnected')),
      JSON.stringify(s && { flags: s.flags, messages: s.messages }));
    // The supervision's reconnect marks its success once the new stream is up and the broker runs
    // again; its success entry follows only the restart of the timers it then makes (Timer 2's
    // forced cycle, with its green light and reads, included), so it is a note here.
    const droppedAt = Date.now();
    s = await waitFor(60000, async () => {
      const v = await state();
      const open = await userStreams();
      return v.connected && !v.paused && open.length === 1 && open[0].id !== first[0]?.id &&
        typeof v.reconnectedAt === 'number' && v.reconnectedAt >= droppedAt - 10000 ? { ...v, open } : null;
    }, 200);
    check('the supervision reconnects it on a new connection, the broker runs', !!s,
      JSON.stringify(await state()));
    const told = await waitFor(30000, async () => {
      const v = await state();
      return v.messages.includes('✅ Account WebSocket reconnected') ? v : null;
    }, 200);
    if (!told) console.log('note the reconnect\'s success entry did not come within 30 s of the reconnect (it follows Timer 2\'s forced cycle)');

    // 3. The fake answers the next order with a ban.
    await fake('requests', { method: 'DELETE' });
    const banEnd = Date.now() + BAN_MS;
    await post('enqueue', {
      method: 'POST', path: '/fapi/v1/order', status: 418,
      body: JSON.stringify({ code: -1003, msg: `Way too many requests; IP banned until ${banEnd}. Please use the websocket for live updates to avoid bans.` }),
    });
    const refusedByExchange = await order(60000.1);
    s = await waitFor(10000, async () => { const v = await state(); return v.banned && v.notices.some((n) => n.includes('BAN DETECTED')) ? v : null; }, 50);
    const colours = s ? await picture('ban.png') : 0;
    check('the banned order is not reported placed', refusedByExchange.ok ? refusedByExchange.value === false : true,
      JSON.stringify(refusedByExchange));
    check('the page records the ban with the exchange\'s end and shows it',
      !!s && typeof s.banUntil === 'number' && Math.abs(s.banUntil - banEnd) < 1000, JSON.stringify(s ?? (await state())));
    check('the picture with the ban notice is not blank', colours > 20, `${colours} colours`);
    check('the header shows the ban bar and the box with its end and the time remaining',
      !!s && s.banBar && typeof s.banBox === 'string' && s.banBox.includes('BINANCE IP BAN') && s.banBox.includes('Time Remaining'),
      JSON.stringify(s && { banBar: s.banBar, banBox: s.banBox }));
    const banned = (await orderPosts()).length;
    check('the banned order was the one request that reached the fake', banned === 1, `${banned} order requests`);

    // 4. During the ban the guards refuse without a request going out.
    await fake('requests', { method: 'DELETE' });
    const refused = await order(60000.2);
    await sleep(2000);
    const during = await exchangeCalls();
    check('the guards refuse the next order during the ban', refused.ok && refused.value === false, JSON.stringify(refused));
    check('and no exchange request reaches the fake', during.length === 0, JSON.stringify(during.map((r) => `${r.method} ${r.path}`)));

    // 5. Once the ban and the guards' cooldown after it are over, an order goes out again. Each
    // refused try leaves the fake's log empty; the first one that reaches it is placed.
    let placed = null;
    let early = [];
    const deadline = Date.now() + BAN_MS + 90000;
    while (placed === null && Date.now() < deadline) {
      const at = Date.now();
      const r = await order(60000.3);
      const posts = await orderPosts();
      if (posts.length > 0) {
        placed = { r, at, posts: posts.length };
        break;
      }
      // What went out since the last look; a look made before the ban's end shows calls made
      // during the ban. Later ones (market data once the ban is over) are the guards' to allow.
      const seenAt = Date.now();
      const calls = await exchangeCalls();
      await fake('requests', { method: 'DELETE' });
      if (seenAt < banEnd) early = early.concat(calls.map((c) => `${c.method} ${c.path}`));
      await sleep(2000);
    }
    check('no exchange request went out until the ban ended', placed !== null && placed.at >= banEnd && early.length === 0,
      JSON.stringify({ placed, banEnd, early }));
    check('after it an order is placed at the fake', placed !== null && placed.r.ok && placed.r.value === true && placed.posts === 1,
      JSON.stringify(placed));
    s = await state();
    check('the page holds no ban any more', !s.banned && (s.banUntil === null || s.banUntil <= Date.now()), JSON.stringify({ banned: s.banned, banUntil: s.banUntil }));
    s = await waitFor(5000, async () => { const v = await state(); return !v.banBar && v.banBox === null ? v : null; }, 100);
    check('and the header no longer shows the ban', s !== null, JSON.stringify(await state()));
  } finally {
    await driver.stop();
  }
}

await runSuite('supervision', main, 200000);
