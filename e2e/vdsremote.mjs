// End to end: remote operation of the VDS window in the real program against the fakes. The
// trader signs in through the login dialog and switches to VDS mode; the dashboard's pairing
// dialog makes the device code, which the phone (this script, on the account service's sync routes
// with its own login) uses. A working order stands in the fake's book. The fake holds the phone's
// cancel of it: while it is held no acknowledgement is written and the order still stands; once it
// is let go the acknowledgement says ok and the order has left the book. A command the phone does
// not name ("unknown") and one the desktop does not know are refused as such, without exchange
// traffic. Before that, the phone goes away (pause_sync) for a minute: the state push goes on (VDS
// mode) from the page's own state, and the fake's request log shows no position or order read.
// That minute (and the quiet spell before it, once the sign-in's own reads are over) is waited out:
// the push runs on the page's own clock, which the script cannot reach.
// A picture of the VDS window is saved and checked not blank.
// Usage: node e2e/vdsremote.mjs <program> <account base> <exchange base> <user name> <password> <api key> <api secret> <artefacts>
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { answerAlgorithm, signInAsTrader } from './page.mjs';
import { crop, distinctColours, findWindow, grabScreen, savePng } from './screen.mjs';
import * as run from './engineRun.mjs';

const [binary, account, exchange, userName, password, apiKey, apiSecret, artefacts] = process.argv.slice(2);
const USER_CODE = 'DEMO';
const AWAY_MS = 60000;
const QUIET_MS = 15000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const fake = (path, body) => run.fake(exchange, path, body);
const book = () => run.book(exchange, apiKey, 'BTCUSDT');
const exchangeLog = async () => (await fetch(`${exchange}/__fake/requests`)).json();

// Opens the dashboard's pairing dialog, makes a code and answers it, or null while not drawn.
const PAIR = `
  const dialog = document.querySelector('.RemoteControlModal');
  if (!dialog) { document.querySelector('[data-testid=vds-pair]')?.click(); return null; }
  const code = dialog.querySelector('[data-testid=pairing-code]')?.textContent ?? '';
  if (!/^[0-9A-Z]{6}$/.test(code)) { dialog.querySelector('[data-testid=pairing-generate]')?.click(); return null; }
  const close = [...dialog.querySelectorAll('.remote-actions button')].find((b) => b.textContent === 'Close');
  close?.click();
  return code;
`;

async function phoneLogin() {
  const r = await fetch(`${account}/api/auth?op=login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: userName, password }),
  });
  return (await r.json()).data.access_token;
}

function phone(token, deviceId) {
  const call = async (method, op, body) => {
    const r = await fetch(`${account}/api/sync?op=${op}&deviceId=${encodeURIComponent(deviceId)}`, {
      method,
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: r.status, body: await r.json().catch(() => null) };
  };
  const read = async () => (await call('GET', 'read')).body?.data ?? null;
  return {
    read,
    send: (cmd, payload, cmdId) => call('POST', 'queueCommand', { cmd, payload: { userCode: USER_CODE, ...payload }, cmdId }),
    ack: async (cmdId) => (await read())?.commandAcks?.[cmdId] ?? null,
  };
}

async function signIn(driver) {
  await signInAsTrader(driver, binary, { userName, password, apiKey, apiSecret, userCode: USER_CODE }, fake);
  await answerAlgorithm(driver, false);
}

async function picture(file) {
  const w = await findWindow(run.MAIN_TITLE);
  if (!w || !w.viewable) return 0;
  const part = crop(await grabScreen(), w);
  savePng(part, join(artefacts, file));
  return distinctColours(part, 50);
}

const isRead = (r) => r.method === 'GET' && /\/(positionRisk|openOrders)$/.test(r.path);

async function main() {
  await fake('price', { symbol: 'BTCUSDT', hold: true });
  const driver = await Driver.start();
  try {
    await signIn(driver);
    await driver.execute('window.__NORVANE_E2E__.useAppStore.getState().setVdsModeEnabled(true); return true');
    const dashboard = await waitFor(20000, () => driver.execute(`
      const s = window.__NORVANE_E2E__.useAppStore.getState();
      return document.querySelector('[data-testid=vds-dashboard]') && s.isAccountWebSocketConnected && s.isListenKeyObtained ? true : null;`), 300);
    check('the VDS dashboard shows with the account stream connected', dashboard === true, 'no dashboard or no stream within 20 s');

    // A working order of the trader's, in the fake's book.
    const order = await fake('accounts/order', { apiKey, market: 'futures', symbol: 'BTCUSDT', side: 'BUY', price: 80000, quantity: 0.002, positionSide: 'LONG' });
    check('a working BUY stands in the fake\'s book', (await book()).some((o) => String(o.orderId) === String(order.orderId)), JSON.stringify(order));

    // Pairing through the dashboard's dialog.
    const code = await waitFor(15000, () => driver.execute(PAIR), 300);
    check('the dashboard\'s pairing dialog makes a six-character code', /^[0-9A-Z]{6}$/.test(code ?? ''), String(code));
    const mobile = phone(await phoneLogin(), code);
    const doc = await waitFor(30000, async () => {
      const d = await mobile.read();
      return d && d.miniState && d.miniState.userCode === USER_CODE ? d : null;
    }, 500);
    check('the phone reads the desktop\'s pushed state', !!doc, 'no miniState within 30 s');

    // The phone goes away for a minute.
    await mobile.send('pause_sync', {}, 'cmd-pause');
    const paused = await waitFor(20000, () => mobile.ack('cmd-pause'), 250);
    check('the phone\'s pause is acknowledged', !!paused && paused.ok === true && paused.state === 'paused', JSON.stringify(paused));
    // The reads the sign-in's own start-up still makes (a refresh, the first scan) are over first:
    // 15 s without any. A push that reads on its own (every 15 s) never lets it get that quiet.
    let settled = false;
    for (let round = 0; round < 6 && !settled; round += 1) {
      await run.clearRequests(exchange);
      await sleep(QUIET_MS);
      settled = !(await exchangeLog()).some(isRead);
    }
    check('the page gets quiet after the sign-in: 15 s without a position or order read', settled, 'still reading after 90 s');
    const before = (await mobile.read())?.miniState?.lastUpdated ?? 0;
    await run.clearRequests(exchange);
    const since = Date.now();
    await sleep(AWAY_MS);
    const log = await exchangeLog();
    const reads = log.filter(isRead).map((r) => `${r.method} ${r.path} @${r.receivedMs - since} ms`);
    check('with the phone away for a minute the fake saw no position or order read', reads.length === 0, JSON.stringify(reads));
    const later = await mobile.read();
    check('while the state push went on in VDS mode, from the page\'s own state',
      (later?.miniState?.lastUpdated ?? 0) > before && Array.isArray(later?.miniState?.positions), JSON.stringify({ before, after: later?.miniState?.lastUpdated }));

    // The phone cancels the order; the fake holds the cancel.
    await fake('enqueue', { method: 'DELETE', path: '/fapi/v1/order', hold: true });
    await mobile.send('cancelOrder', { symbol: 'BTCUSDT', orderId: Number(order.orderId) }, 'cmd-cancel');
    const held = await waitFor(20000, async () => (await exchangeLog()).find((r) => r.method === 'DELETE' && r.path === '/fapi/v1/order') ?? null, 250);
    check('the phone\'s cancel reaches the fake, which holds it', !!held && held.answerStatus === null, JSON.stringify(held));
    await sleep(4000);
    const early = await mobile.ack('cmd-cancel');
    const whileHeld = await book();
    check('while the cancel is held no acknowledgement is written and the order stands',
      early === null && whileHeld.some((o) => String(o.orderId) === String(order.orderId)), JSON.stringify({ early, book: run.showOrders(whileHeld) }));
    await fake('release', { method: 'DELETE', path: '/fapi/v1/order' });
    const ack = await waitFor(20000, () => mobile.ack('cmd-cancel'), 250);
    const after = await book();
    check('once the fake let it go the acknowledgement says done, and the order has left the book',
      !!ack && ack.ok === true && ack.type === 'cancelOrder' && !after.some((o) => String(o.orderId) === String(order.orderId)),
      JSON.stringify({ ack, book: run.showOrders(after) }));
    const colours = await picture('vds-dashboard.png');
    check('the picture of the VDS window is not blank', colours >= 20, `${colours} colours`);

    // Commands the desktop does not carry out are refused as such, with no exchange traffic.
    await run.clearRequests(exchange);
    await mobile.send('unknown', { cmdType: 'teleport' }, 'cmd-unknown');
    await mobile.send('teleport', { symbol: 'BTCUSDT' }, 'cmd-teleport');
    const unknown = await waitFor(20000, () => mobile.ack('cmd-unknown'), 250);
    const unhandled = await waitFor(20000, () => mobile.ack('cmd-teleport'), 250);
    check('a command the phone marks unknown is answered "unknown_cmd" with its name',
      !!unknown && unknown.ok === false && unknown.reason === 'unknown_cmd' && unknown.cmdType === 'teleport', JSON.stringify(unknown));
    check('a command the desktop does not know is answered "unhandled_cmd"',
      !!unhandled && unhandled.ok === false && unhandled.reason === 'unhandled_cmd' && unhandled.type === 'teleport', JSON.stringify(unhandled));
    const traffic = (await run.requests(exchange)).filter((r) => r.method !== 'GET');
    check('and neither sent anything to the exchange', traffic.length === 0, JSON.stringify(traffic));
  } finally {
    await driver.stop();
  }
}

await runSuite('vdsremote', main, 370000);
