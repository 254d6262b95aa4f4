// End to end: a login that can trade, a logout that ends the session and a close that is not a
// logout, in the real program against the fakes, signed in through the login dialog.
// 1. The login proxy answers 500 while the password path works: either the trader can place an
//    order afterwards, or the dialog shows an error and nothing "successful".
// 2. LOG-OUT from the exit dialog: after the page's reload no session is stored, the exchange
//    commands for that user are refused, and the login dialog's password field is empty.
// 3. Logged in again, the window is closed and the program started again: the login is
//    remembered, the phone's pairing is kept, and the account service heard isActive false last.
// Pictures of each state go to the artefacts directory and must not be blank.
// Usage: node e2e/sessions.mjs <program> <fake exchange base> <account base> <user name> <user code>
//        <password> <api key> <api secret> <artefacts dir> <scratch dir>
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { invoke, openMainPage, passFirstRun, signInThroughDialog, waitForStartupLogin } from './page.mjs';
import { crop, distinctColours, findWindow, grabScreen, savePng } from './screen.mjs';

const [binary, exchangeBase, accountBase, userName, userCode, password, apiKey, apiSecret, artefacts, scratch] =
  process.argv.slice(2);
const MAIN_TITLE = 'NORVANE - Binance Grid Bot Trading Platform';
const DEVICE_ID = 'E2ESES';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const HOOK = `
  const [name, args, done] = arguments;
  Promise.resolve().then(() => window.__NORVANE_E2E__[name](args)).then(
    (value) => done({ ok: true, value }), (error) => done({ ok: false, reason: String(error) }));
`;

// Keeps every event-log message of the page from now on (the notifications drop them).
const WATCH = `
  window.__messages = [];
  window.__NORVANE_E2E__.useAppStore.subscribe((s, p) => {
    if (s.events !== p.events) for (const e of s.events) if (!p.events.includes(e)) window.__messages.push(e.message);
  });
  return true;
`;

const STATE = `
  const s = window.__NORVANE_E2E__.useAppStore.getState();
  const dialog = document.querySelector('[data-testid="login-dialog"]');
  const field = (name) => dialog?.querySelector('input[name="' + name + '"]') ?? null;
  return {
    authenticated: s.isAuthenticated === true,
    user: s.loggedInUser ? s.loggedInUser.userCode : null,
    dialog: !!dialog,
    dialogText: dialog ? dialog.textContent : null,
    error: dialog?.querySelector('.error-text')?.textContent ?? null,
    name: field('userName')?.value ?? null,
    nameLocked: field('userName')?.readOnly ?? null,
    password: field('password')?.value ?? null,
    messages: window.__messages ?? [],
    remembered: window.localStorage.getItem('remembered_user_login'),
    deviceId: window.localStorage.getItem('norvane_device_id'),
  };
`;

const account = (path, init) => fetch(`${accountBase}${path}`, init).then((r) => r.json());
const exchange = (path, init) => fetch(`${exchangeBase}/__fake/${path}`, init).then((r) => r.json());
const postJson = (body) => ({ method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
const orderPosts = async () => (await exchange('requests')).filter((r) => r.method === 'POST' && r.path === '/fapi/v1/order');

async function picture(file) {
  const w = await findWindow(MAIN_TITLE);
  if (!w || !w.viewable) return 0;
  const part = crop(await grabScreen(), w);
  savePng(part, join(artefacts, file));
  return distinctColours(part);
}

// A launcher records the program's exit status, which the driver does not report.
const statusFile = join(scratch, 'program.status');
function writeLauncher() {
  const launcher = join(scratch, 'launch');
  writeFileSync(launcher, `#!/bin/sh\n"${binary}" "$@"\necho $? >"${statusFile}"\n`);
  chmodSync(launcher, 0o755);
  return launcher;
}

// Opens the program with its hooks, passes the first-run screen, waits for the start-up's login
// dialog and points the page at the account service.
async function start(driver, launcher) {
  await openMainPage(driver, launcher, { scriptMs: 40000, hooks: true });
  await passFirstRun(driver);
  const dialog = await waitForStartupLogin(driver);
  await driver.execute('window.localStorage.setItem("norvane_api_url", arguments[0]); return true', [accountBase]);
  await driver.execute(WATCH);
  return dialog;
}

async function main() {
  const launcher = writeLauncher();
  let driver = await Driver.start();
  const state = () => driver.execute(STATE);
  try {
    check('the start-up opens the login dialog', await start(driver, launcher), 'no login dialog');

    // 1. The login proxy answers 500 to the login and to the password path's early token fetch.
    for (let i = 0; i < 2; i += 1)
      await account('/__fake/enqueue', postJson({ method: 'POST', path: '/api/auth', op: 'login', status: 500, body: '{"success":false,"error":"down"}' }));
    const signed = await signInThroughDialog(driver, { userName, password, ms: 40000 });
    let s = await state();
    const session = await invoke(driver, 'auth_load_token');
    const sessionUser = session.ok && session.value ? String(session.value.user_code).toUpperCase() : null;
    if (signed.userCode) {
      check('with the login proxy down the password path logs in with a native session for the user',
        signed.userCode === userCode && sessionUser === userCode, JSON.stringify({ signed, session }));
      const saved = await invoke(driver, 'save_user_api_credentials', { userCode, apiKey, secretKey: apiSecret });
      const hedge = await invoke(driver, 'set_futures_position_mode', { userCode, dual: true });
      check('the keys are saved for the logged-in user', saved.ok && hedge.ok, JSON.stringify({ saved, hedge }));
      await driver.execute("window.localStorage.removeItem('paper_trading_mode'); return true");
      await exchange('requests', { method: 'DELETE' });
      const placed = await driver.executeAsync(HOOK, ['safePostOrder', { symbol: 'btc', direction: 'BUY', quantity: 0.002, price: 60000.1, source: 'confirmCreateOrder' }]);
      const posts = await orderPosts();
      check('and an order is placed afterwards', placed.ok && placed.value === true && posts.length === 1,
        JSON.stringify({ placed, posts: posts.length }));
    } else {
      s = await state();
      check('with the login proxy down the dialog shows why and nothing successful',
        s.dialog && !!s.error && !s.messages.some((m) => /successful/i.test(m)) && !/successful/i.test(s.dialogText ?? ''),
        JSON.stringify({ signed, error: s.error, messages: s.messages }));
      check('and no session is stored for the user', sessionUser !== userCode, JSON.stringify(session));
      // The rest signs in with the proxy working again.
      const again = await signInThroughDialog(driver, { userName, password, ms: 40000 });
      check('with the proxy working the user logs in', again.userCode === userCode, JSON.stringify(again));
    }
    await sleep(1000);
    check('the logged-in picture is not blank', (await picture('logged-in.png')) > 20, 'blank');

    // 2. LOG-OUT from the exit dialog; the page reloads.
    await driver.execute('window.__beforeLogout = true; window.__NORVANE_E2E__.useAppStore.getState().setExitModalOpen(true); return true');
    const clicked = await waitFor(5000, () => driver.execute(
      "const b = document.querySelector('.exit-dialog-btn.logout'); if (b) { b.click(); return true; } return null;"), 100);
    check('the exit dialog offers LOG-OUT', !!clicked, 'no LOG-OUT button');
    const reloaded = await waitFor(30000, async () => {
      try {
        return await driver.execute('return document.readyState === "complete" && !window.__beforeLogout && !!window.__NORVANE_E2E__');
      } catch {
        return null;
      }
    }, 200);
    check('the logout reloads the page', !!reloaded, 'no reload within 30 s');
    check('after the reload the login dialog opens', await waitForStartupLogin(driver), 'no login dialog');
    await driver.execute(WATCH);
    const after = await invoke(driver, 'auth_load_token');
    check('after the logout no session is stored', after.ok && after.value === null, JSON.stringify(after));
    const orders = await invoke(driver, 'get_futures_orders', { userCode });
    check('the exchange commands for that user are refused', !orders.ok && /does not match the logged-in user/.test(orders.reason),
      JSON.stringify(orders));
    s = await state();
    check('the login dialog\'s password field is empty', s.dialog && s.password === '', JSON.stringify({ password: s.password }));
    check('the picture after the logout is not blank', (await picture('logged-out.png')) > 20, 'blank');

    // 3. Logged in again (the proxy answers now), the dialog opened once more keeps no password.
    const back = await signInThroughDialog(driver, { userName, password, ms: 40000 });
    check('the user logs in again through the dialog', back.userCode === userCode, JSON.stringify(back));
    await driver.execute('window.__NORVANE_E2E__.useAppStore.getState().setLoginOpen(true); return true');
    s = await waitFor(5000, async () => { const v = await state(); return v.dialog ? v : null; }, 100);
    check('the dialog opened after a login shows an empty password field', !!s && s.password === '', JSON.stringify(s && { password: s.password }));
    await driver.execute('window.__NORVANE_E2E__.useAppStore.getState().setLoginOpen(false); return true');

    // The phone's pairing: the device document the desktop shares with the phone.
    const token = await invoke(driver, 'auth_load_token');
    const bearer = token.ok && token.value ? token.value.access_token : '';
    await fetch(`${accountBase}/api/sync?op=push&deviceId=${DEVICE_ID}`, {
      method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${bearer}` }, body: '{"paired":true}' });
    await driver.execute('window.localStorage.setItem("norvane_device_id", arguments[0]); return true', [DEVICE_ID]);
    s = await state();
    check('before the close the login is remembered and the device paired',
      !!s.remembered && s.deviceId === DEVICE_ID && (await account(`/__fake/device?deviceId=${DEVICE_ID}`)) !== null,
      JSON.stringify({ remembered: s.remembered, deviceId: s.deviceId }));

    // The window's close button; the request goes out after the script has returned.
    await driver.execute("setTimeout(() => window.__NORVANE__.window.call('close', {}), 200); return true");
    const status = await waitFor(20000, () => {
      const text = existsSync(statusFile) ? readFileSync(statusFile, 'utf8').trim() : '';
      return text === '' ? null : text;
    });
    check('closing the window ends the program with status 0', status === '0', `status ${status}`);
    const reported = await account(`/__fake/user-status?userCode=${userCode}`);
    check('the account service heard isActive false last', reported.isActive === false, JSON.stringify(reported));
  } finally {
    await driver.stop();
  }

  // A fresh start of the program on the same data.
  driver = await Driver.start();
  try {
    check('the second start opens the login dialog', await start(driver, launcher), 'no login dialog');
    const s = await waitFor(10000, async () => { const v = await state(); return v.name ? v : null; }, 200);
    check('the login is remembered: the name is filled in and locked',
      !!s && s.name === userName && s.nameLocked === true && !!s.remembered && JSON.parse(s.remembered).userCode === userCode,
      JSON.stringify(s && { name: s.name, locked: s.nameLocked, remembered: s.remembered }));
    const device = await account(`/__fake/device?deviceId=${DEVICE_ID}`);
    check('the phone\'s pairing is kept', !!s && s.deviceId === DEVICE_ID && device !== null, JSON.stringify({ deviceId: s?.deviceId, device }));
    // The window is mapped again a moment after the page is up (the VDS window mode resizes it).
    const colours = await waitFor(15000, async () => { const c = await picture('restarted.png'); return c > 20 ? c : null; }, 500);
    check('the picture of the second start is not blank', !!colours, 'blank');
  } finally {
    await driver.stop();
  }
}

await runSuite('sessions', main, 240000);
