// The steps on the program's main page that the end-to-end scripts share: opening it, calling a
// command in it, logging a user in with the exchange keys stored in the vault, and signing in
// through the login dialog as a trader does.
import { check, waitFor, withTimeout, SESSION_LIMIT_MS } from './webdriver.mjs';

// Calls a command in the page: {ok, value} or {ok: false, reason}.
export const INVOKE = `
  const [cmd, args, done] = arguments;
  window.__NORVANE__.core.invoke(cmd, args).then(
    (value) => done({ ok: true, value }), (error) => done({ ok: false, reason: String(error) }));
`;

export const invoke = (driver, cmd, args = {}) => driver.executeAsync(INVOKE, [cmd, args]);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Opens a session that starts the program and waits up to 20 s for its main page with the bridge
// (and, with `hooks`, the page's automation hooks); `scriptMs` is the session's script limit.
// Answers the page's address; throws when the page does not load.
export async function openMainPage(driver, binary, { scriptMs = 15000, hooks = false } = {}) {
  await withTimeout(driver.newSession(binary, ['--automation']), SESSION_LIMIT_MS, 'new session');
  await driver.setTimeouts(scriptMs);
  const ready = `return document.readyState === "complete" && !!window.__NORVANE__${hooks ? ' && !!window.__NORVANE_E2E__' : ''}`;
  const deadline = Date.now() + 20000;
  for (;;) {
    const url = await driver.url();
    if (url.startsWith('norvane://localhost/') && (await driver.execute(ready))) return url;
    if (Date.now() > deadline) {
      throw new Error(hooks ? 'the main page or its automation hooks did not load' : 'the main page did not load');
    }
    await sleep(200);
  }
}

// Logs userCode in through the fake account service and saves its exchange keys in the vault;
// answers both results for the caller to check.
export async function loginAndStoreKeys(driver, { password, apiKey, apiSecret, userCode = 'demo' }) {
  const login = await invoke(driver, 'perform_api_login_proxy', { userCode, password });
  const saved = await invoke(driver, 'save_user_api_credentials', { userCode, apiKey, secretKey: apiSecret });
  return { login, saved };
}

// The page's start-up opens its login dialog a moment after its internet check, and opening the
// dialog signs the store out. A run that signs the store in by hand (with the automation hooks)
// waits for that opening first, as a real login does; answers whether the dialog came.
export async function waitForStartupLogin(driver, ms = 20000) {
  const opened = await waitFor(ms, () => driver.execute(
    'return window.__NORVANE_E2E__.useAppStore.getState().isLoginOpen === true && !!document.querySelector(\'[data-testid="login-dialog"]\')'), 100);
  // The dialog's opening steps run on the tick after it is drawn.
  await sleep(200);
  return !!opened;
}

// Page script: ticks `symbols` for close tracking on both markets.
export const TICK = `
  const [symbols] = arguments;
  const assets = window.__NORVANE_E2E__.useActiveAssetsStore.getState();
  assets.setCheckedSymbolsForMarket('futures', symbols);
  assets.setCheckedSymbolsForMarket('spot', symbols);
  return true;
`;

// Page script: types `value` into the input `selector` the way typing reaches React (the native
// setter, then the input event); answers whether the input was there.
export const TYPE = `
  const [selector, value] = arguments;
  const el = document.querySelector(selector);
  if (!el) return false;
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, value);
  el.dispatchEvent(new Event('input', { bubbles: true }));
  return true;
`;

// A fresh data directory shows the first-run screen over the page: clicks its start button until
// the screen has gone (and, with `ready`, the page has finished loading); answers whether it went
// within `ms`. A page that shows no first-run screen passes at once.
export async function passFirstRun(driver, { ms = 15000, ready = false } = {}) {
  return !!(await waitFor(ms, () => driver.execute(`
    const b = document.querySelector('.first-run-modal .start-button');
    if (b) { b.click(); return null; }
    return !document.querySelector('.first-run-modal') && (!arguments[0] || document.readyState === 'complete') ? true : null;`, [ready]), 100));
}

// The trader's way in for a trading run: the keys in the vault from an earlier session (checked),
// the fake account in hedge mode with 10,000 USDT, `prepare()` for what the run needs before the
// start-up, the first-run screen passed, the start-up's login dialog (checked), `atDialog()` once it
// is open, and the sign-in through it with the user name and password (checked). `fake(path, body)`
// posts to the fake exchange's control routes. Answers the signed-in user code (null when none).
export async function signInAsTrader(driver, binary, { userName, password, apiKey, apiSecret, userCode }, fake,
  { prepare = async () => {}, atDialog = async () => {}, scriptMs = 40000 } = {}) {
  await openMainPage(driver, binary, { scriptMs, hooks: true });
  const { login, saved } = await loginAndStoreKeys(driver, { password, apiKey, apiSecret, userCode });
  check('the trader\'s exchange keys are in the vault', login.ok && saved.ok, JSON.stringify({ login: login.ok || login.reason, saved }));
  await fake('accounts/dual', { apiKey, dual: true });
  await fake('accounts/balance', { apiKey, market: 'futures', asset: 'USDT', free: '10000' });
  await prepare();
  await passFirstRun(driver);
  check('the start-up opens its login dialog', await waitForStartupLogin(driver), 'no login dialog');
  await atDialog();
  const signed = await signInThroughDialog(driver, { userName, password });
  check('the trader signs in through the login dialog', signed.userCode === userCode, `code ${signed.code}, signed in ${signed.userCode}`);
  return signed.userCode;
}

// Answers the algorithm activation question the start-up leaves open, when it comes within 15 s.
export const answerAlgorithm = (driver, yes) => waitFor(15000, () => driver.execute(
  `const b = document.querySelector(arguments[0]); if (b) { b.click(); return true; } return null`,
  [yes ? '.algo-btn-yes' : '.algo-btn-no']), 200);

// The common start of a trading run against the fake exchange: the page opened with its hooks,
// the user logged in with its keys in the vault (checked), the fake account in hedge mode with
// 10,000 USDT, the first-run screen passed, and the start-up's login dialog waited for, so that
// the hand-made sign-in that follows is not signed out by it. `fake(path, body)` posts to the
// fake exchange's control routes.
export async function openTradingPage(driver, binary, { password, apiKey, apiSecret, userCode }, fake) {
  await openMainPage(driver, binary, { scriptMs: 30000, hooks: true });
  const { login, saved } = await loginAndStoreKeys(driver, { password, apiKey, apiSecret, userCode });
  check('the demo user is logged in with the keys in the vault', login.ok && saved.ok,
    JSON.stringify({ login: login.ok || login.reason, saved }));
  await fake('accounts/dual', { apiKey, dual: true });
  await fake('accounts/balance', { apiKey, market: 'futures', asset: 'USDT', free: '10000' });
  await passFirstRun(driver);
  if (!(await waitForStartupLogin(driver))) console.log('note the start-up showed no login dialog');
}

// Types `value` into the login dialog's input `name` as a trader's typing reaches React (the
// native setter, then the input event), and leaves the field (focusout) the way a trader moves on.
const TYPE_INTO_LOGIN = `
  const [name, value] = arguments;
  const el = document.querySelector('[data-testid="login-dialog"] input[name="' + name + '"]');
  if (!el) return false;
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, value);
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
  return true;
`;

// Signs in through the open login dialog: types the user name (the dialog then looks up and
// fills in the user code), then the password, and submits. Answers {code: the user code the
// dialog filled in (null when none came), userCode: the store's logged-in user code once the
// login is through (null when it is not within `ms`)}.
export async function signInThroughDialog(driver, { userName, password, ms = 25000 }) {
  const typed = await waitFor(15000, () => driver.execute(TYPE_INTO_LOGIN, ['userName', userName]));
  const code = typed ? await waitFor(10000, () => driver.execute(
    'const v = document.querySelector(\'[data-testid="login-dialog"] input[name="userCode"]\'); return v && v.value ? v.value : null')) : null;
  await driver.execute(TYPE_INTO_LOGIN, ['password', password]);
  await driver.execute(
    'setTimeout(() => document.querySelector(\'[data-testid="login-dialog"] button[type=submit]\')?.click(), 100); return true');
  const userCode = await waitFor(ms, () => driver.execute(
    'const s = window.__NORVANE_E2E__.useAppStore.getState(); return s.isAuthenticated && s.loggedInUser ? s.loggedInUser.userCode : null'));
  return { code, userCode };
}

// Sets the grid session form's fields as a trader's typing reaches React.
export const FILL_GRID_FORM = `
  const values = arguments[0];
  for (const [name, value] of Object.entries(values)) {
    const el = document.querySelector('.grid-form [name="' + name + '"]');
    if (!el) return 'missing ' + name;
    const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
  }
  return 'ok';
`;

// Picks the grid session form's ladder type ("arithmetic" / "geometric") as a trader's click does,
// clicking again until the form shows it picked. Answers true, or null when it did not take.
export const pickGridType = (driver, type) => waitFor(5000, () => driver.execute(`
  const radio = document.querySelector('.grid-form input[name="gridType"][value="' + arguments[0] + '"]');
  if (!radio) return null;
  if (!radio.checked) radio.click();
  return radio.checked ? true : null;`, [type]), 250);

// Fills the grid session form until its symbol selector holds the wanted symbol: the selector's
// choices are the close-tracked symbols, which the login's own restore of the asset lists may
// still be setting. `ready` (optional) makes the form ready and answers whether it is. Answers
// 'ok', or why not when the time is up.
export async function fillGridForm(driver, values, { ms = 20000, settleMs = 500, ready } = {}) {
  const deadline = Date.now() + ms;
  let last = 'no form';
  while (Date.now() < deadline) {
    if (!ready || (await ready())) {
      last = await driver.execute(FILL_GRID_FORM, [values]);
      await new Promise((r) => setTimeout(r, settleMs));
      const held = await driver.execute('return document.querySelector(".grid-form [name=symbol]")?.value ?? null');
      if (last === 'ok' && held === values.symbol) return 'ok';
      last = `the selector holds ${held}`;
    }
    await new Promise((r) => setTimeout(r, 250));
  }
  return last;
}
