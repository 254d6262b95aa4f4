// End-to-end check of the main window's controls in the real program against the fakes: after a
// login the desktop layout shows the header toolbar and the sidebar; the header's request badge
// rises as the page asks the exchange for candles, and shows the ban when the fake exchange
// answers 418; the language selector relabels the header; a value saved in the settings dialog
// is there again after a restart. Pictures of each state go to the artefacts directory.
// Usage: node e2e/header.mjs <program> <account base> <exchange base> <user code> <password> <artefacts dir>
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { invoke, openMainPage, waitForStartupLogin } from './page.mjs';
import { crop, distinctColours, findWindow, grabScreen, savePng } from './screen.mjs';

const [binary, , exchange, userCode, password, artefacts] = process.argv.slice(2);
const MAIN_TITLE = 'NORVANE - Binance Grid Bot Trading Platform';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function picture(file) {
  const w = await waitFor(10000, async () => {
    const found = await findWindow(MAIN_TITLE);
    return found && found.viewable ? found : null;
  });
  if (!w) return 0;
  const part = crop(await grabScreen(), w);
  savePng(part, join(artefacts, file));
  return distinctColours(part);
}

// Opens the program, lets the first-run screen through, closes the login dialog and logs the
// user in through the account service, as the login dialog hands a user to the page.
async function startLoggedIn(driver) {
  await openMainPage(driver, binary, { scriptMs: 30000, hooks: true });
  // A fresh data directory shows the first-run screen over the login dialog's place.
  await waitFor(25000, () => driver.execute(`
    const b = document.querySelector('.first-run-modal .start-button');
    if (b) { b.click(); return null; }
    return !document.querySelector('.first-run-modal') && document.querySelector('[data-testid="login-dialog"]') ? true : null;`));
  // The start-up's login dialog is waited for, so that the hand-made sign-in below is not signed
  // out by its opening steps.
  if (!(await waitForStartupLogin(driver))) console.log('note the start-up showed no login dialog');
  const proxy = await invoke(driver, 'perform_api_login_proxy', { userCode, password });
  check('the user logs in at the fake account service', proxy.ok, JSON.stringify(proxy).slice(0, 200));
  await driver.execute(`
    const s = window.__NORVANE_E2E__.useAppStore.getState();
    s.setLoggedInUser({ userCode: arguments[0], userName: 'demouser' });
    s.setAuthenticated(true);
    s.setLoginOpen(false);
    s.setVdsModeEnabled(false);
    return true;`, [userCode]);
  // The logged-out start is the compact VDS window; the desktop layout gets a desktop-sized
  // window, as leaving VDS mode gives it.
  await driver.execute(`const w = window.__NORVANE__.window;
    w.call('set_resizable', { value: true }).then(() => w.call('set_position', { x: 0, y: 0 }))
      .then(() => w.call('set_size', { width: 1280, height: 1000 }));
    return true;`);
  await waitFor(5000, () => driver.execute('return window.innerWidth >= 1200 ? true : null'));
  await sleep(500);
  return waitFor(15000, () => driver.execute(`
    return document.querySelector('.normal-mode-wrapper header.header .header-right')
      && document.querySelector('.normal-mode-wrapper aside.sidebar .nav-list')
      && !document.querySelector('[data-testid="login-dialog"]') ? true : null;`));
}

const state = (driver, fields) => driver.execute(
  `const s = window.__NORVANE_E2E__.useAppStore.getState(); return Object.fromEntries(arguments[0].map((f) => [f, s[f]]));`,
  [fields]);

async function firstRun() {
  const driver = await Driver.start();
  try {
    const frame = await startLoggedIn(driver);
    check('the desktop layout shows the header toolbar and the sidebar', !!frame, 'not within 15 s');
    const layout = await driver.execute(`
      const q = (s) => document.querySelector(s);
      return {
        user: q('.user-tooltip [data-field="user-code"]')?.textContent,
        nav: [...document.querySelectorAll('.sidebar .nav-item')].map((b) => b.getAttribute('aria-label')),
        clock: q('.time-label .time-label-clock')?.textContent,
        exit: !!q('.header-right [aria-label="Exit Application"]'),
      };`);
    check('the header names the user and offers exit; the clock runs',
      layout.user === userCode && layout.exit && /^\d\d:\d\d:\d\d$/.test(layout.clock ?? ''), JSON.stringify(layout));
    check('the sidebar lists the pages and the settings',
      ['Dashboard', 'OnChain Analyses', 'Occasion Analyse', 'Control P.', 'Settings'].every((l) => layout.nav.includes(l)),
      JSON.stringify(layout.nav));
    await sleep(800);
    const colours = await picture('header-sidebar.png');
    check('the picture of the header and sidebar is not blank', colours > 20, `${colours} colours`);

    // Requests of the page: candles of ever new symbol and interval pairs at a steady pace; the
    // badge shows the rate limiter's count of the last 2.5 s, read every 5 s.
    const pace = `clearInterval(window.__e2eLoads);
      const m = window.__NORVANE_E2E__.useMarketDataStore.getState();
      const symbols = ['BTCUSDT', 'ETHUSDT', 'BNBUSDT', 'SOLUSDT', 'XRPUSDT', 'ADAUSDT', 'DOGEUSDT', 'LTCUSDT', 'DOTUSDT', 'LINKUSDT'];
      const intervals = ['1m', '3m', '5m', '15m', '30m', '1h', '2h', '4h', '6h', '8h', '12h', '1d'];
      window.__e2eNext = window.__e2eNext || 0;
      window.__e2eLoads = setInterval(() => {
        for (let i = 0; i < arguments[1]; i += 1) {
          const n = window.__e2eNext++;
          m.loadKlines(symbols[n % symbols.length], intervals[Math.floor(n / symbols.length) % intervals.length]);
        }
      }, arguments[0]);
      return true;`;
    const calls = (t) => Number(/API: (\d+)/.exec(t ?? '')?.[1] ?? 0);
    const badge = () => driver.execute('return document.querySelector(".api-call-stats")?.textContent ?? null');
    await driver.execute(pace, [1000, 1]);
    const first = await waitFor(15000, async () => (calls(await badge()) > 0 ? badge() : null));
    check('the header shows the request weight once the page asks the exchange', !!first, String(first));
    await driver.execute(pace, [250, 2]);
    const second = await waitFor(15000, async () => {
      const t = await badge();
      return calls(t) > calls(first) ? t : null;
    });
    check('the weight rises as the page makes more requests', !!second, `${first} then ${second}`);
    const weightColours = await picture('header-weight.png');
    check('the picture with the request badge is not blank', weightColours > 20, `${weightColours} colours`);
    await driver.execute('clearInterval(window.__e2eLoads); return true');

    // The fake answers the next candle request with 418; the native side records the ban and
    // tells the page. The page's ban listener belongs to the stream supervision; here the run
    // hands the native event to the store's setter, as that listener does.
    await driver.execute(`
      window.__e2eBan = null;
      window.__NORVANE__.event.listen('account-websocket-ban', (e) => {
        const until = Number(e.payload && e.payload.banUntil);
        window.__e2eBan = until;
        if (until > Date.now()) window.__NORVANE_E2E__.useAppStore.getState().setAccountWebSocketBanUntil(until);
      });
      return true;`);
    const banUntil = Date.now() + 10 * 60_000;
    const scripted = await fetch(`${exchange}/__fake/enqueue`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        method: 'GET', path: '/fapi/v1/klines', status: 418,
        body: JSON.stringify({ code: -1003, msg: `Way too many requests; IP(127.0.0.1) banned until ${banUntil}. Please use the websocket for live updates to avoid bans.` }),
      }),
    }).then((r) => r.ok);
    check('the fake exchange takes the 418 answer', scripted, 'enqueue refused');
    await driver.execute("window.__NORVANE_E2E__.useMarketDataStore.getState().loadKlines('BTCUSDT', '1w'); return true");
    const banned = await waitFor(20000, () => driver.execute(`
      const box = document.querySelector('.ban-box');
      return box && document.querySelector('header.header.ban-active-header')
        ? { end: box.querySelector('.ban-box-end')?.textContent, left: box.querySelector('.ban-box-remaining')?.textContent } : null;`));
    const event = await driver.execute('return window.__e2eBan');
    check('the native side reports the ban the 418 carried', Number(event) === banUntil, String(event));
    check('the header shows the banned state with its countdown', !!banned && /^\d+h \d+m \d+s$/.test(banned.left ?? ''),
      JSON.stringify(banned));
    await sleep(300);
    const banColours = await picture('header-banned.png');
    check('the picture of the banned header is not blank', banColours > 20, `${banColours} colours`);
    // The ban would also hold the rest of this run back: the run lifts it.
    await driver.execute(`const s = window.__NORVANE_E2E__.useAppStore.getState();
      s.setAccountWebSocketBanUntil(null); s.setBanStatus(false, null); return true;`);
    await invoke(driver, 'set_backend_ban_until', { banUntil: null });

    // The language selector: every dictionary label of the header switches.
    const labels = `return [...document.querySelectorAll('header.header [title]')].map((e) => e.getAttribute('title'))`;
    const before = await driver.execute(labels);
    await driver.execute('document.querySelector(".language-flag-btn").click(); return true');
    const chosen = await waitFor(5000, () => driver.execute(`
      const o = document.querySelector('.language-modal-option[data-code="TR"]');
      if (!o) return null; o.click(); return true;`));
    check('the language dialog offers Turkish', !!chosen, 'no option');
    const after = await waitFor(5000, async () => {
      const now = await driver.execute(labels);
      return JSON.stringify(now) !== JSON.stringify(before) ? now : null;
    });
    const lang = await driver.execute('return [localStorage.getItem("norvane_lang"), window.__NORVANE_E2E__.useAppStore.getState().settings.language]');
    check('the choice reaches the dictionary and the store', lang[0] === 'TR' && lang[1] === 'TR', JSON.stringify(lang));
    const dictionaryLabels = ['Debug Connection', 'Remote Control', 'Close', 'Refresh'];
    const stillEnglish = (after ?? []).filter((t) => dictionaryLabels.some((w) => t?.startsWith(w)));
    check('the header relabels its dictionary texts', !!after && stillEnglish.length === 0,
      `${JSON.stringify(before)} -> ${JSON.stringify(after)}`);
    await sleep(300);
    const langColours = await picture('header-turkish.png');
    check('the picture after the language switch is not blank', langColours > 20, `${langColours} colours`);

    // The settings dialog: "+" on the general freshness period, then "✓ OK".
    await driver.execute('document.querySelector(\'.sidebar .nav-item[aria-label="Settings"]\').click(); return true');
    const open = await waitFor(5000, () => driver.execute(
      'return document.querySelector(\'[data-testid="settings-popup"]:not(.settings-readonly-container)\') ? true : null'));
    check('the settings entry opens the dialog', !!open, 'not open');
    await sleep(300);
    const dialogColours = await picture('settings-dialog.png');
    check('the picture of the settings dialog is not blank', dialogColours > 20, `${dialogColours} colours`);
    const value = await driver.execute(`
      const row = document.querySelector('.settings-control-item[data-key="freshnessDuration"]');
      row.querySelectorAll('.settings-slider-btn')[1].click();
      return true;`);
    check('the step button is there', value === true, String(value));
    const shown = await waitFor(3000, () => driver.execute(
      'const v = document.querySelector(\'.settings-control-item[data-key="freshnessDuration"] .settings-value\')?.textContent; return v === "9" ? v : null'));
    check('"+" moves the period from 6 to 9', shown === '9', String(shown));
    await driver.execute('document.querySelector(\'[aria-label="Save and close settings"]\').click(); return true');
    const saved = await waitFor(8000, () => driver.execute(
      'return !document.querySelector(\'[data-testid="settings-popup"]\') && localStorage.getItem("freshnessDuration") === "9" ? true : null'));
    check('"✓ OK" saves and closes', !!saved, 'still open or not saved');
    const params = await state(driver, ['tradingParams']);
    check('the store holds the saved value', params.tradingParams.freshnessDuration === 9, JSON.stringify(params.tradingParams));
  } finally {
    await driver.stop();
  }
}

async function afterRestart() {
  const driver = await Driver.start();
  try {
    const frame = await startLoggedIn(driver);
    check('after a restart the desktop layout is back', !!frame, 'not within 15 s');
    // Browser storage does not decide it: only the per-user settings file.
    await driver.execute('localStorage.removeItem("freshnessDuration"); return true');
    await driver.execute('document.querySelector(\'.sidebar .nav-item[aria-label="Settings"]\').click(); return true');
    const value = await waitFor(8000, () => driver.execute(
      'const v = document.querySelector(\'.settings-control-item[data-key="freshnessDuration"] .settings-value\')?.textContent; return v === "9" ? v : null'));
    check('the saved period survives the restart', value === '9', String(value));
    await sleep(300);
    const colours = await picture('settings-after-restart.png');
    check('the picture after the restart is not blank', colours > 20, `${colours} colours`);
  } finally {
    await driver.stop();
  }
}

runSuite('header', async () => {
  await firstRun();
  await afterRestart();
}, 170000);
