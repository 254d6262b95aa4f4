// End-to-end check of the dark theme: a picture of the real program's main window shows the
// palette's page background and text colours. The first-run screen is let through on the first
// start; the picture is taken on the second, with nothing over the page.
// Usage: node e2e/theme.mjs <program> <data dir> <artefacts dir>
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { openMainPage } from './page.mjs';
import { crop, findWindow, grabScreen, savePng } from './screen.mjs';

const [binary, , artefacts] = process.argv.slice(2);
const MAIN_TITLE = 'NORVANE - Binance Grid Bot Trading Platform';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const APP_BACKGROUND = [0x1f, 0x29, 0x37]; // `app` on the dark theme
const PAGE_BACKGROUND = [0x0f, 0x0f, 0x23]; // html and body
const APP_TEXT = [0xf9, 0xfa, 0xfb];
// The grounds of the compact dashboard the page shows in VDS mode: page, light bar and chips.
// The VDS dashboard's own grounds; its embedded asset list box (#0f172a) fills most of the window.
const VDS_GROUNDS = [[0x0b, 0x0f, 0x19], [0x11, 0x18, 0x27], [0x1e, 0x29, 0x3b], [0x0f, 0x17, 0x2a]];

async function openMainWindow(driver) {
  await openMainPage(driver, binary);
  const main = await waitFor(20000, async () => {
    const w = await findWindow(MAIN_TITLE);
    return w && w.viewable ? w : null;
  });
  if (!main) throw new Error('the main window did not become visible');
  return main;
}

/** Share of the picture's pixels within `tolerance` of `rgb` on every channel. */
function share(image, rgb, tolerance = 2) {
  let hits = 0;
  const total = image.width * image.height;
  for (let i = 0; i < image.rgb.length; i += 3) {
    if (Math.abs(image.rgb[i] - rgb[0]) <= tolerance && Math.abs(image.rgb[i + 1] - rgb[1]) <= tolerance &&
      Math.abs(image.rgb[i + 2] - rgb[2]) <= tolerance) hits += 1;
  }
  return total ? hits / total : 0;
}

/**
 * Share of the picture's pixels that are `text` drawn over `background` with at least `minCover`
 * coverage: text under Xvfb is smoothed and small letters never reach their full colour.
 */
function textShare(image, text, background, minCover = 0.7, tolerance = 4) {
  let hits = 0;
  const total = image.width * image.height;
  for (let i = 0; i < image.rgb.length; i += 3) {
    const cover = (image.rgb[i] - background[0]) / (text[0] - background[0]);
    if (cover < minCover || cover > 1.02) continue;
    let on = true;
    for (let c = 0; c < 3 && on; c += 1) {
      on = Math.abs(background[c] + cover * (text[c] - background[c]) - image.rgb[i + c]) <= tolerance;
    }
    if (on) hits += 1;
  }
  return total ? hits / total : 0;
}

const hex = (rgb) => '#' + rgb.map((c) => c.toString(16).padStart(2, '0')).join('');

async function firstStart() {
  // A fresh data directory shows the first-run screen; its setup writes the flag for the next start.
  const driver = await Driver.start();
  try {
    await openMainWindow(driver);
    await waitFor(20000, () => driver.execute('return !!document.querySelector(".first-run-modal .complete-step")'));
  } finally {
    await driver.stop();
  }
}

async function secondStart() {
  const driver = await Driver.start();
  try {
    const main = await openMainWindow(driver);
    // The start-up road opens the login dialog after its connection test: closed, the page shows.
    const login = await waitFor(15000, () => driver.execute('return !!document.querySelector(\'[data-testid="login-dialog"] .close-button\')'));
    if (login) await driver.execute('document.querySelector(\'[data-testid="login-dialog"] .close-button\').click(); return true');
    const settled = await waitFor(10000, () => driver.execute(
      'return !document.querySelector(".first-run-modal") && !document.querySelector(\'[data-testid="login-dialog"]\') && document.fonts.status === "loaded"'));
    check('no dialog over the page on the second start', !!settled, 'first-run screen or login dialog still shown');
    const html = await driver.execute(
      'const s = getComputedStyle(document.querySelector(".app")); return [document.documentElement.className, s.backgroundColor, s.color]');
    note(`root class "${html[0]}", app ${html[1]} / ${html[2]}`);
    // The page fades in after the login dialog closes: the picture is taken again for up to 5 s
    // until the grounds have settled, then judged.
    const inVds = await driver.execute('return !!document.querySelector(".vds-dashboard")');
    // The desktop layout stands mostly on the app's ground. The compact VDS window stands mostly on
    // its own grounds, the list box's above all, between more borders, chips and headers.
    const dark = (app, page) => (inVds ? app + page > 0.7 : app > 0.6 && app + page > 0.85);
    let part, app, page;
    for (let attempt = 0; attempt < 10; attempt += 1) {
      await sleep(500);
      const screen = await grabScreen();
      const now = (await findWindow(MAIN_TITLE)) || main;
      part = crop(screen, now);
      app = share(part, APP_BACKGROUND);
      // Before login the page starts in VDS mode, whose dashboard has its own dark ground.
      const vds = inVds ? VDS_GROUNDS.reduce((sum, rgb) => sum + share(part, rgb), 0) : 0;
      page = share(part, PAGE_BACKGROUND) + vds;
      if (dark(app, page)) break;
    }
    savePng(part, join(artefacts, 'main-window-dark.png'));
    const text = textShare(part, APP_TEXT, APP_BACKGROUND);
    check('root element carries "dark"', /(^|\s)dark(\s|$)/.test(html[0]), html[0]);
    // The rest is buttons, text and the dashboard's assets table (about 12 % in VDS mode); a light
    // theme leaves next to nothing of these grounds.
    check(`most of the window is the dark app background ${hex(APP_BACKGROUND)} (or the page ${hex(PAGE_BACKGROUND)})`,
      dark(app, page), `app ${(app * 100).toFixed(1)} %, page ${(page * 100).toFixed(1)} %`);
    check(`text pixels in ${hex(APP_TEXT)} are drawn`, text > 0.0005 && text < 0.2, `${(text * 100).toFixed(3)} %`);
  } finally {
    await driver.stop();
  }
}

function note(text) {
  console.log(`note: ${text}`);
}

await runSuite('theme', async () => {
  await firstStart();
  await secondStart();
}, 110000);
