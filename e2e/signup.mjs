// The account road a new trader walks, in the real program against the fakes: from the start-up
// login dialog to the register road (the three legal texts, then the credentials form), a new
// user saved at the account service and signed in, the exchange keys typed into the form, which
// then hands back to the login dialog, a login there and the account stream connected; the exit
// dialog's log-out back to the login dialog; then the program closed and started again, a login
// from the dialog with the keys taken from the vault (never typed again) and the account stream
// connected once more. The page's storage holds no session token and the page never receives a
// password hash. Pictures of each step are saved and must not be blank.
// Usage: node e2e/signup.mjs <program> <account base> <user name> <password> <api key> <api secret> <artefacts> <scratch>
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor, withTimeout, SESSION_LIMIT_MS } from './webdriver.mjs';
import { invoke as call, passFirstRun } from './page.mjs';
import { crop, distinctColours, findWindow, grabScreen, savePng } from './screen.mjs';

const [binary, accountBase, userName, password, apiKey, apiSecret, artefacts, scratch] = process.argv.slice(2);
const MAIN_TITLE = 'NORVANE - Binance Grid Bot Trading Platform';
const EMAIL = 'trader.one@example.test';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Saves a picture of the main window and answers its colour count; while the window is being
// re-laid out (a change of window mode unmaps it for a moment) it looks again, up to 5 s.
async function picture(file) {
  let colours = 0;
  await waitFor(5000, async () => {
    const w = await findWindow(MAIN_TITLE);
    if (!w || !w.viewable) return null;
    const part = crop(await grabScreen(), w);
    savePng(part, join(artefacts, file));
    colours = distinctColours(part);
    return colours > 20 ? true : null;
  }, 250);
  return colours;
}

// Types into a React field the way the keyboard does: the value, its input event and leaving it.
const TYPE = `
  const [selector, value] = arguments;
  const el = document.querySelector(selector);
  if (!el) return false;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  el.focus();
  setter.call(el, value);
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
  el.blur();
  return true;
`;
const CLICK = `
  const el = document.querySelector(arguments[0]);
  if (!el || el.disabled) return false;
  setTimeout(() => el.click(), 0);
  return true;
`;
const STATE = `
  const s = window.__NORVANE_E2E__.useAppStore.getState();
  return {
    authenticated: s.isAuthenticated === true,
    user: s.loggedInUser ? s.loggedInUser.userCode : null,
    exchange: s.binanceEnabled === true,
    stream: s.isAccountWebSocketConnected === true,
    loginOpen: !!document.querySelector('[data-testid="login-dialog"] input[name="userName"]'),
    storageKeys: Object.keys(window.localStorage),
    events: s.events.slice(0, 6).map((e) => e.message),
  };
`;

const type = (driver, selector, value) => driver.execute(TYPE, [selector, value]);
const click = (driver, selector) => waitFor(10000, () => driver.execute(CLICK, [selector]), 100);
const state = (driver) => driver.execute(STATE);

async function startProgram(launcher) {
  const driver = await Driver.start();
  await withTimeout(driver.newSession(launcher, ['--automation']), SESSION_LIMIT_MS, 'new session');
  await driver.setTimeouts(20000);
  const ready = await waitFor(25000, async () => {
    try {
      return await driver.execute('return document.readyState === "complete" && !!window.__NORVANE_E2E__');
    } catch {
      return false;
    }
  });
  if (!ready) throw new Error('the main page did not load');
  return driver;
}

// Logs in through the login dialog by name and password; answers the user code logged in.
async function loginFromDialog(driver) {
  await waitFor(20000, () => driver.execute('return !!document.querySelector(\'[data-testid="login-dialog"] input[name="userName"]\')'));
  await sleep(300);
  await type(driver, '[data-testid="login-dialog"] input[name="userName"]', userName);
  await waitFor(10000, () => driver.execute(
    'const v = document.querySelector(\'[data-testid="login-dialog"] input[name="userCode"]\'); return v && v.value ? v.value : null'));
  await type(driver, '[data-testid="login-dialog"] input[name="password"]', password);
  await sleep(200);
  await click(driver, '[data-testid="login-dialog"] button[type=submit]');
  return waitFor(25000, async () => {
    const s = await state(driver);
    return s.authenticated && s.user && !s.loginOpen ? s.user : null;
  });
}

const streamUp = (driver) => waitFor(30000, async () => ((await state(driver)).stream ? true : null), 250);

async function main() {
  const launcher = join(scratch, 'launch');
  const statusFile = join(scratch, 'program.status');
  writeFileSync(launcher, `#!/bin/sh\n"${binary}" "$@"\necho $? >"${statusFile}"\n`);
  chmodSync(launcher, 0o755);

  let code = null;
  let driver = await startProgram(launcher);
  try {
    // 1. The start-up opens the login dialog; a newcomer takes the register road.
    const dialog = await waitFor(25000, () => driver.execute('return !!document.querySelector(\'[data-testid="login-dialog"] .register-button\')'));
    check('the start-up opens the login dialog with its register button', !!dialog, 'no dialog');
    // A fresh data directory shows the first-run screen over it; once its setup has run, start.
    const started = await passFirstRun(driver);
    check('the first-run screen hands over to the page', !!started, 'still open after 15 s');
    await sleep(300);
    await click(driver, '[data-testid="login-dialog"] .register-button');

    // 2. The three legal texts, each read to its end and accepted.
    const steps = [];
    for (let i = 0; i < 3; i++) {
      const step = await waitFor(10000, () => driver.execute(
        'const el = document.querySelector(\'[data-testid="legal-agreements"]\'); return el ? el.dataset.step : null'));
      if (!step || steps.includes(step)) break;
      steps.push(step);
      if (i === 0) check('the legal-texts picture is not blank', (await picture('legal.png')) > 20, 'blank');
      await driver.execute(`
        const t = document.querySelector('[data-testid="legal-text"]');
        t.scrollTop = t.scrollHeight;
        t.dispatchEvent(new Event('scroll'));
        return true;`);
      await click(driver, '[data-testid="legal-agreements"] .legal-accept');
      await sleep(200);
    }
    check('the register road shows the privacy policy, the terms and the risk warning in turn',
      steps.join(',') === 'privacy,terms,risk', steps.join(','));

    // 3. The credentials form: a new user code, the user's details, saved at the service.
    code = await waitFor(10000, () => driver.execute(
      'const el = document.querySelector(\'[data-testid="credentials-form"] input[name="userCode"]\'); return el && el.value ? el.value : null'));
    check('the credentials form proposes a new user code', /^USR\d{6}$/.test(code ?? ''), String(code));
    await type(driver, '[data-testid="credentials-form"] input[name="userName"]', userName);
    await type(driver, '[data-testid="credentials-form"] input[name="email"]', EMAIL);
    await type(driver, '[data-testid="credentials-form"] input[name="password"]', password);
    await sleep(300);
    check('the filled-in form picture is not blank', (await picture('register.png')) > 20, 'blank');
    await click(driver, '[data-testid="credentials-form"] .save-user-btn');
    const formMessage = () => driver.execute(
      'const m = document.querySelector(\'[data-testid="credentials-form"] .message\'); return m ? m.textContent : null');
    let lastMessage = null;
    const registered = await waitFor(20000, async () => {
      const s = await state(driver);
      lastMessage = (await formMessage()) ?? lastMessage;
      const keyField = await driver.execute('return !!document.querySelector(\'[data-testid="credentials-form"] input[name="apiKey"]\')');
      return s.authenticated && s.user === code && keyField ? s : null;
    });
    check('saving registers the user and signs it in, and the form offers the exchange keys', !!registered,
      `${JSON.stringify({ ...(await state(driver)), storageKeys: undefined })} ${lastMessage}`);

    // 4. The exchange keys typed into the form; the account stream connects.
    await type(driver, '[data-testid="credentials-form"] input[name="apiKey"]', apiKey);
    await type(driver, '[data-testid="credentials-form"] input[name="secretKey"]', apiSecret);
    await sleep(200);
    await click(driver, '[data-testid="credentials-form"] .save-btn');
    const saved = await waitFor(15000, async () => {
      const keys = await call(driver, 'load_user_api_credentials', { userCode: code });
      return keys.ok && keys.value && keys.value.apiKey === apiKey ? keys.value : null;
    });
    check('the keys reach the vault, the secret never comes back in the clear', !!saved && saved.secretKey !== apiSecret,
      JSON.stringify(saved && { ...saved, secretKey: saved.secretKey === apiSecret ? '(clear)' : '(masked)' }));
    // Saving the keys closes the form; opened from the login dialog, it hands back to it, where
    // the new user logs in with the keys now in the vault.
    const back = await waitFor(10000, async () => {
      const gone = await driver.execute('return !document.querySelector(\'[data-testid="credentials-form"]\')');
      return gone && (await state(driver)).loginOpen ? true : null;
    });
    check('the form closes and hands back to the login dialog', !!back, JSON.stringify({ ...(await state(driver)), storageKeys: undefined }));
    const first = await loginFromDialog(driver);
    check('the new user logs in from the login dialog', first === code, String(first));
    check('the account stream connects with the keys typed into the form', !!(await streamUp(driver)),
      JSON.stringify({ ...(await state(driver)), storageKeys: undefined }));
    await driver.execute('window.__NORVANE_E2E__.useAppStore.getState().setVdsModeEnabled(false); return true');
    await sleep(800);
    check('the signed-in picture is not blank', (await picture('signed-in.png')) > 20, 'blank');

    // 5. The exit dialog's LOG-OUT: back to the login dialog, signed out.
    // The log-out ends by loading the page afresh: the mark set here goes with the old page.
    await driver.execute('window.__beforeLogout = true; return true');
    await click(driver, 'header .exit-button');
    await click(driver, '.exit-dialog-btn.logout');
    const out = await waitFor(30000, async () => {
      try {
        if (await driver.execute('return window.__beforeLogout === true || !window.__NORVANE_E2E__')) return null;
        const s = await state(driver);
        return !s.authenticated && s.loginOpen ? s : null;
      } catch {
        return null; // the page reloads on the way out
      }
    }, 300);
    check('log-out signs the user out and the login dialog opens again', !!out, 'not within 30 s');

    // 6. The window closed: the program ends with status 0.
    await driver.execute("setTimeout(() => window.__NORVANE__.window.call('close', {}), 200); return true");
    const status = await waitFor(25000, () => {
      const text = existsSync(statusFile) ? readFileSync(statusFile, 'utf8').trim() : '';
      return text === '' ? null : text;
    });
    check('closing the window ends the program with status 0', status === '0', `status ${status}`);
  } finally {
    await driver.stop();
  }

  // 7. Started again: a login from the dialog, the keys come from the vault, the stream connects.
  driver = await startProgram(launcher);
  try {
    const user = await loginFromDialog(driver);
    check('after the restart the user logs in from the dialog', user === code, String(user));
    const s = await waitFor(20000, async () => {
      const v = await state(driver);
      return v.exchange ? v : null;
    });
    check('the exchange is on without the keys typed again', !!s, JSON.stringify({ ...(await state(driver)), storageKeys: undefined }));
    check('and the account stream connects with the stored keys', !!(await streamUp(driver)), JSON.stringify({ ...(await state(driver)), storageKeys: undefined }));
    await driver.execute('window.__NORVANE_E2E__.useAppStore.getState().setVdsModeEnabled(false); return true');
    await sleep(800);
    check('the picture after the restart is not blank', (await picture('restarted.png')) > 20, 'blank');
    const keys = (await state(driver)).storageKeys;
    check('no "auth_token" key in the page storage', !keys.includes('auth_token'), JSON.stringify(keys));
    const startup = await call(driver, 'get_user_startup_data', { userCode: code });
    check('the start-up data carries no password hash', startup.ok && startup.value && startup.value.password_hash === '',
      JSON.stringify(startup).slice(0, 200));
    const reported = await fetch(`${accountBase}/__fake/user-status?userCode=${code}`).then((r) => r.json());
    check('the account service holds the user as logged in', reported.isActive === true || reported.isActive === 1,
      JSON.stringify(reported));
  } finally {
    await driver.stop();
  }
}

runSuite('signup', main, 300000);
