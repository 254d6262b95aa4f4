// End-to-end check of the page's start-up road and its way out, in the real program against the
// fakes: the splash, then the main window with the login dialog's place open; a demo login leads
// to the desktop frame with its header and content; closing the window runs the page's close
// road, the account service hears the sign-off, and the program ends with status 0. Pictures of
// the splash, the login state and the logged-in frame go to the artefacts directory.
// Usage: node e2e/approot.mjs <program> <account service base> <password> <artefacts dir> <scratch dir>
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor, withTimeout, SESSION_LIMIT_MS } from './webdriver.mjs';
import { passFirstRun, signInThroughDialog } from './page.mjs';
import { crop, distinctColours, findWindow, grabScreen, savePng } from './screen.mjs';

const [binary, accountBase, password, artefacts, scratch] = process.argv.slice(2);
const SPLASH_TITLE = 'NORVANE';
const MAIN_TITLE = 'NORVANE - Binance Grid Bot Trading Platform';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Saves a picture of the window and answers how many colours it has.
async function picture(title, file) {
  const w = await findWindow(title);
  if (!w || !w.viewable) return 0;
  const part = crop(await grabScreen(), w);
  savePng(part, join(artefacts, file));
  return distinctColours(part);
}

// Grabs the splash once while it is the window on top.
function watchSplash(limitMs) {
  const state = { colours: 0, stop: false };
  state.done = (async () => {
    const deadline = Date.now() + limitMs;
    while (!state.stop && Date.now() < deadline && state.colours <= 20) {
      const splash = await findWindow(SPLASH_TITLE);
      const main = await findWindow(MAIN_TITLE);
      // A moment after it maps, the splash has drawn its card.
      if (splash && splash.viewable && !(main && main.viewable)) {
        await sleep(300);
        try {
          const part = await grabScreen(splash.id);
          savePng(part, join(artefacts, 'splash.png'));
          state.colours = distinctColours(part);
        } catch {
          // The splash went while the picture was taken; the next round tries again.
        }
      }
      await sleep(50);
    }
  })();
  return state;
}

async function main() {
  // A launcher records the program's exit status, which the driver does not report.
  const launcher = join(scratch, 'launch');
  const statusFile = join(scratch, 'program.status');
  writeFileSync(launcher, `#!/bin/sh\n"${binary}" "$@"\necho $? >"${statusFile}"\n`);
  chmodSync(launcher, 0o755);

  const driver = await Driver.start();
  const splash = watchSplash(25000);
  try {
    await withTimeout(driver.newSession(launcher, ['--automation']), SESSION_LIMIT_MS, 'new session');
    await driver.setTimeouts(15000);
    const ready = await waitFor(25000, async () => {
      try {
        return await driver.execute('return document.readyState === "complete" && !!window.__NORVANE__ && !!window.__NORVANE_E2E__');
      } catch {
        return false;
      }
    });
    check('the main page loads with its automation hooks', !!ready, 'not within 25 s');
    await withTimeout(splash.done, 25000, 'splash watch');
    // The splash's own run (boot.sh) judges its picture; here it is kept when one was caught.
    console.log(`note: splash picture ${splash.colours > 20 ? 'saved' : 'not caught'} (${splash.colours} colours)`);

    // The connection test against the fake exchange's probe opens the login dialog's place.
    const login = await waitFor(20000, () => driver.execute('return !!document.querySelector(\'[data-testid="login-dialog"]\')'));
    check('the connection test opens the login dialog', !!login, 'no login dialog within 20 s');
    const layout = await waitFor(10000, () => driver.execute(
      'return window.__appReady === true ? { vds: !!document.querySelector(".app.vds-mode"), header: !!document.querySelector(".header-toolbar"), ready: true } : null',
    ));
    check('before login the page shows the VDS start state, its header and "app-ready"',
      !!layout && layout.vds && layout.header, JSON.stringify(layout));
    // The page asks for notifications at its first start; the shell grants them to its own pages.
    const permission = await waitFor(10000, () => driver.execute(
      'return typeof Notification === "undefined" ? "absent" : (Notification.permission === "default" ? null : Notification.permission)'));
    // Not judged yet: under automation the page's request is not seen answered.
    console.log(`note: notification permission seen by the page: ${permission}`);
    // A fresh data directory shows the first-run screen too; once its setup has run, start.
    const started = await passFirstRun(driver, { ready: true });
    check('the first-run screen hands over to the page', !!started, 'still open after 15 s');
    await sleep(300);
    const loginColours = await picture(MAIN_TITLE, 'login.png');
    check('the login-state picture is not blank', loginColours > 20, `${loginColours} colours`);

    // The demo user types name and password into the root's login dialog and logs in; the
    // frame then switches to the desktop layout.
    const { code, userCode: loggedIn } = await signInThroughDialog(driver, { userName: 'demo', password });
    check('the demo user logs in through the login dialog', loggedIn === 'DEMO', `code ${code}, logged in ${loggedIn}`);
    await driver.execute('window.__NORVANE_E2E__.useAppStore.getState().setVdsModeEnabled(false); return true');
    const frame = await waitFor(10000, () => driver.execute(`
      const user = document.querySelector('.user-tooltip [data-field="user-code"]');
      return document.querySelector('.normal-mode-wrapper .main-content header.header')
        && document.querySelector('.dashboard-container.visible .main-grid')
        && !document.querySelector('[data-testid="login-dialog"]') && user ? user.textContent : null;`));
    check('the logged-in frame shows the header with the user and the dashboard', frame === 'DEMO', String(frame));
    await sleep(500);
    const frameColours = await picture(MAIN_TITLE, 'logged-in.png');
    check('the logged-in picture is not blank', frameColours > 20, `${frameColours} colours`);

    // The window's close button: the page runs its close road and ends the program. The request
    // goes out after the script has returned, so the script's answer is not lost with the page.
    await driver.execute("setTimeout(() => window.__NORVANE__.window.call('close', {}), 200); return true");
    const status = await waitFor(20000, () => {
      const text = existsSync(statusFile) ? readFileSync(statusFile, 'utf8').trim() : '';
      return text === '' ? null : text;
    });
    check('closing the window ends the program with status 0', status === '0', `status ${status}`);
    const reported = await fetch(`${accountBase}/__fake/user-status?userCode=DEMO`).then((r) => r.json());
    check('the account service heard the sign-off', reported.isActive === false || reported.isActive === 0,
      JSON.stringify(reported));
  } finally {
    splash.stop = true;
    await driver.stop();
  }
}

runSuite('approot', main, 150000);
