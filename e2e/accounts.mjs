// End-to-end check of the login dialog in the real program against the fake account service:
// the dialog is shown over the page, the user types the name and password and logs in; the
// session token stays out of the page's storage and the page never receives a password hash.
// A picture of the window with the dialog is saved and must not be blank.
// Usage: node e2e/accounts.mjs <program> <user name> <password> <artefacts dir>
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { invoke as call, openMainPage } from './page.mjs';
import { crop, distinctColours, findWindow, grabScreen, savePng } from './screen.mjs';

const [binary, userName, password, artefacts] = process.argv.slice(2);
const MAIN_TITLE = 'NORVANE - Binance Grid Bot Trading Platform';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const TYPE = `
  const [name, value] = arguments;
  const el = document.querySelector('.login-modal input[name="' + name + '"]');
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  setter.call(el, value);
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('blur', { bubbles: true }));
  el.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
  return true;
`;

async function main() {
  const driver = await Driver.start();
  try {
    await openMainPage(driver, binary, { scriptMs: 30000, hooks: true });
    await driver.execute(`
      window.__accountsLogin = null;
      window.__NORVANE_E2E__.mountLoginDialog().then((u) => { window.__accountsLogin = u; });
      return true;`);
    const shown = await waitFor(10000, () => driver.execute('return !!document.querySelector(".login-modal input[name=userName]")'));
    check('the login dialog is shown', !!shown, 'no dialog');
    await sleep(300);
    await driver.execute(TYPE, ['userName', userName]);
    const code = await waitFor(10000, () =>
      driver.execute('const v = document.querySelector(".login-modal input[name=userCode]").value; return v || null'));
    check('leaving the name field looks the user code up', /^USR\d{6}$/.test(code ?? ''), String(code));
    await driver.execute(TYPE, ['password', password]);
    await sleep(300);
    const main = await waitFor(10000, async () => {
      const w = await findWindow(MAIN_TITLE);
      return w && w.viewable ? w : null;
    });
    if (main) {
      const picture = crop(await grabScreen(), main);
      savePng(picture, join(artefacts, 'login-dialog.png'));
      check('the picture of the dialog is not blank', distinctColours(picture, 50) >= 20, `${distinctColours(picture, 50)} colours`);
    } else {
      check('the main window is found for the picture', false, 'no window');
    }
    await driver.execute('document.querySelector(".login-modal button[type=submit]").click(); return true');
    const user = await waitFor(25000, () => driver.execute('return window.__accountsLogin'));
    check('the dialog logs the user in', user && user.userCode === code, JSON.stringify(user));
    const state = await driver.execute(`
      const s = window.__NORVANE_E2E__.useAppStore.getState();
      return { authenticated: s.isAuthenticated, user: s.loggedInUser && s.loggedInUser.userCode,
               stored: window.localStorage.getItem('auth_token'), keys: Object.keys(window.localStorage) }`);
    check('the store is logged in', state.authenticated === true && state.user === code, JSON.stringify(state));
    check('no "auth_token" key in the page storage', state.stored === null && !state.keys.includes('auth_token'), JSON.stringify(state.keys));
    const startup = await call(driver, 'get_user_startup_data', { userCode: code });
    check('the start-up data carries no password hash', startup.ok && startup.value.password_hash === '', JSON.stringify(startup));
  } finally {
    await driver.stop();
  }
}

runSuite('accounts', main, 100000);
