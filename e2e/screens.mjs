// End to end: the screens a trader sees at the common window sizes, in the real program against
// the fakes. The trader signs in through the login dialog and turns from VDS mode to the desktop
// dashboard; at 1280x800, 1366x768 and 1920x1080 the
// main window is sized to fit, the dashboard is pictured with a few notifications up, and the
// settings and credentials dialogs are pictured too. Every picture is checked not blank; on the
// dashboard no two named panels' rectangles overlap and no toast lies over a header button.
// Usage: node e2e/screens.mjs <program> <exchange base> <user name> <password> <api key> <api secret> <artefacts>
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { answerAlgorithm, signInAsTrader } from './page.mjs';
import { crop, distinctColours, findWindow, grabScreen, savePng } from './screen.mjs';
import * as run from './engineRun.mjs';

const [binary, exchange, userName, password, apiKey, apiSecret, artefacts] = process.argv.slice(2);
const USER_CODE = 'DEMO';
const SIZES = [[1280, 800], [1366, 768], [1920, 1080]];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const fake = (path, body) => run.fake(exchange, path, body);

// The dashboard's named panels and the toasts, by selector.
const PANELS = {
  sidebar: '.sidebar',
  header: 'header.header',
  orders: '[data-panel=orders]',
  grid: '[data-panel=grid]',
  charts: '.multi-chart-container',
  ribbon: '.bottom-ticker-ribbon',
};
const TOASTS = '.notification-tooltip, .orders-popup, .orders-toast, .bg-signal-toast, .background-toast';

// The rectangles of the shown elements of each selector: {name: [{x, y, w, h}]}.
const RECTS = `
  const [groups] = arguments;
  const out = {};
  for (const [name, selector] of Object.entries(groups)) {
    out[name] = [...document.querySelectorAll(selector)].flatMap((el) => {
      const r = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      if (r.width < 1 || r.height < 1 || style.visibility === 'hidden' || style.display === 'none' || Number(style.opacity) === 0) return [];
      return [{ x: r.left, y: r.top, w: r.width, h: r.height }];
    });
  }
  return out;
`;

/** Whether two rectangles share more than a pixel's width and height. */
const overlaps = (a, b) =>
  Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x) > 1 && Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y) > 1;
const text = (r) => `${Math.round(r.x)},${Math.round(r.y)} ${Math.round(r.w)}x${Math.round(r.h)}`;

async function mainWindow() {
  const w = await findWindow(run.MAIN_TITLE);
  return w && w.viewable ? w : null;
}

async function resize(driver, width, height) {
  const w = await mainWindow();
  return !!w && run.sizeWindowTo(driver, w, width, height);
}

/** Saves a picture of the main window and answers how many colours it has (a blank one has one). */
async function picture(file) {
  const w = await mainWindow();
  if (!w) return 0;
  const part = crop(await grabScreen(), w);
  savePng(part, join(artefacts, file));
  return distinctColours(part, 100);
}

const store = (driver, call) => driver.execute(`window.__NORVANE_E2E__.useAppStore.getState().${call}; return true`);

// The dialogs pictured at each size: the store calls that open and close each, and its box.
const DIALOGS = [
  { name: 'settings', call: ['setSettingsOpen(true)', 'setSettingsOpen(false)'], selector: '.settings-popup-container' },
  { name: 'credentials', call: ['setCredentialsOpen(true)', 'setCredentialsOpen(false)'], selector: '.credentials-modal' },
];

async function dialog(driver, size, { name, call, selector }) {
  await store(driver, call[0]);
  const shown = await waitFor(10000, () => driver.execute(`return document.querySelector(arguments[0]) ? true : null`, [selector]), 200);
  check(`${size}: the ${name} dialog opens`, shown === true, `no ${selector}`);
  await sleep(700);
  const colours = await picture(`${size}-${name}.png`);
  check(`${size}: the picture of the ${name} dialog is not blank`, colours > 20, `${colours} colours`);
  await store(driver, call[1]);
  await waitFor(5000, () => driver.execute(`return document.querySelector(arguments[0]) ? null : true`, [selector]), 200);
}

async function main() {
  const driver = await Driver.start();
  try {
    await signInAsTrader(driver, binary, { userName, password, apiKey, apiSecret, userCode: USER_CODE }, fake);
    await answerAlgorithm(driver, false);
    // The program starts in the compact VDS mode; the trader turns to the desktop dashboard.
    await store(driver, 'setVdsModeEnabled(false)');
    const desktop = await waitFor(15000, () => driver.execute("return document.querySelector('.normal-mode-wrapper [data-panel=orders]') ? true : null"), 200);
    check('the desktop dashboard shows', desktop === true, 'no desktop dashboard within 15 s');
    for (const [width, height] of SIZES) {
      const size = `${width}x${height}`;
      check(`${size}: the main window takes the size`, await resize(driver, width, height), 'the page did not follow');
      for (let i = 1; i <= 3; i += 1) await store(driver, `addEvent({ type: 'info', message: 'Layout check ${i} at ${size}' })`);
      await sleep(1200); // the sidebar's and the notifications' transitions
      const colours = await picture(`${size}-dashboard.png`);
      check(`${size}: the picture of the dashboard is not blank`, colours > 20, `${colours} colours`);

      const rects = await driver.execute(RECTS, [{ ...PANELS, toasts: TOASTS, buttons: 'header.header button' }]);
      const shown = Object.keys(PANELS).filter((n) => rects[n].length > 0);
      check(`${size}: the sidebar, the header, the orders and the grid panels are shown`,
        ['sidebar', 'header', 'orders', 'grid'].every((n) => shown.includes(n)), `shown: ${shown.join(', ')}`);
      const covered = [];
      for (let i = 0; i < shown.length; i += 1) {
        for (let j = i + 1; j < shown.length; j += 1) {
          for (const a of rects[shown[i]]) for (const b of rects[shown[j]]) {
            if (overlaps(a, b)) covered.push(`${shown[i]} ${text(a)} / ${shown[j]} ${text(b)}`);
          }
        }
      }
      check(`${size}: no named panel covers another`, covered.length === 0, covered.join('; '));
      check(`${size}: the notifications are up`, rects.toasts.length >= 1, 'no toast shown');
      const overButtons = rects.toasts.flatMap((t) => rects.buttons.filter((b) => overlaps(t, b)).map((b) => `toast ${text(t)} / button ${text(b)}`));
      check(`${size}: no toast lies over a header button`, overButtons.length === 0 && rects.buttons.length > 0,
        overButtons.join('; ') || 'no header buttons found');

      for (const d of DIALOGS) await dialog(driver, size, d);
    }
  } finally {
    await driver.stop();
  }
}

await runSuite('screens', main, 280000);
