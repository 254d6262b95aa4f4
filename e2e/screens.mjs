// End to end: the screens a trader sees at the common window sizes, in the real program against
// the fakes. The trader signs in through the login dialog (the compact VDS window, pictured) and
// turns to the desktop dashboard; at 1280x800, 1366x768 and 1920x1080 the main window is sized to
// fit, the dashboard is pictured with a few notifications up, and the settings and credentials
// dialogs are pictured too. Then, through the page's own controls: the order dialog (the orders
// panel's asset, side and send button), the grid form (the grid panel's add button), the asset
// pop-up (the pointer over the ribbon's held ETH), the on-chain and opportunity pages (the sidebar)
// and the VDS window. Every picture is checked not blank; on the dashboard no two named panels'
// rectangles overlap, no toast lies over a header button, and the panels' and charts' frames
// look as the box shadows and borders they stand for.
// Usage: node e2e/screens.mjs <program> <exchange base> <user name> <password> <api key> <api secret> <artefacts>
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { TICK, answerAlgorithm, signInAsTrader } from './page.mjs';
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

// Whether the orders and grid panels lie whole inside the dashboard panels that hold them, and
// every scrolling part of them, scrolled to its end, shows its last line there: a panel taller than
// what holds it would clip its last rows out of reach.
const WITHIN = `
  const out = [];
  for (const name of ['orders', 'grid']) {
    const holder = document.querySelector('[data-panel=' + name + ']');
    const panel = holder && holder.firstElementChild;
    if (!panel) { out.push(name + ': no panel'); continue; }
    const bottom = holder.getBoundingClientRect().bottom + 1;
    const own = panel.getBoundingClientRect();
    if (own.bottom > bottom) out.push(name + ' ends ' + Math.round(own.bottom - bottom) + 'px below its holder');
    for (const el of [panel, ...panel.querySelectorAll('*')]) {
      if (el.scrollHeight <= el.clientHeight + 1 || !['auto', 'scroll'].includes(getComputedStyle(el).overflowY)) continue;
      const before = el.scrollTop;
      el.scrollTop = el.scrollHeight;
      const last = [...el.children].filter((c) => c.getBoundingClientRect().height > 0).pop();
      const end = last ? last.getBoundingClientRect().bottom : 0;
      if (end > bottom + 1) out.push(name + ': the last line of ' + el.className + ' stays ' + Math.round(end - bottom) + 'px out of sight');
      el.scrollTop = before;
    }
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

// The dashboard's panels and charts draw their borders and shadows from pictures; here each is
// held against the style's own box shadow and border it stands for. Both are pictured with every
// animation held still, and the pixels of a ring about each box's edge are compared: from the
// shadow's reach outside to a few pixels inside (a live chart redraws within its 2px border).
const FRAMED = [
  { name: "panels'", selector: '.panel-section', outside: 8, inside: 10,
    style: 'box-shadow:0 1px 3px rgba(0,0,0,.1),0 1px 2px rgba(0,0,0,.06)' },
  { name: "charts'", selector: '.trading-chart.multi-chart', outside: 14, inside: 2,
    style: 'box-shadow:0 4px 6px -1px rgba(0,0,0,.1),0 2px 4px -1px rgba(0,0,0,.06)' },
  // Its panel clips the glow a few pixels outside it.
  { name: "index view's", selector: '.combined-index-view', outside: 8, inside: 3,
    style: 'box-shadow:0 0 20px rgba(0,212,170,.05),inset 0 1px 0 rgba(255,255,255,.03)' },
];
// Lays a style sheet over the page with every animation held still (where it stands, or, given a
// share, at that share of its own period) and answers the boxes of the selectors; `null` for the
// sheet takes it away again.
const HOLD = `
  const [css, selectors, share] = arguments;
  let style = document.getElementById('e2e-hold');
  if (css === null) { style?.remove(); return []; }
  if (!style) { style = document.createElement('style'); style.id = 'e2e-hold'; document.head.appendChild(style); }
  style.textContent = css + (share === null ? '*{animation-play-state:paused!important;transition:none!important}' : '*{transition:none!important}');
  if (share !== null) {
    for (const a of document.getAnimations()) {
      const { duration } = a.effect.getComputedTiming();
      a.pause();
      if (Number.isFinite(duration)) a.currentTime = share * duration;
    }
  }
  return selectors.map((s) => [...document.querySelectorAll(s)].map((el) => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; }));
`;
// A picture of the window under a held style sheet, with the boxes of the selectors.
const shooter = (driver, w, selectors, share = null) => async (css) => {
  const rects = await driver.execute(HOLD, [css, selectors, share]);
  await sleep(400);
  return { rects, image: crop(await grabScreen(), w) };
};
const release = (driver) => driver.execute(HOLD, [null, [], null]);

async function boxFrames(driver, size) {
  const w = await mainWindow();
  const shot = shooter(driver, w, FRAMED.map((f) => f.selector));
  const { drawn, styled } = await steadyPair(w, shot, FRAMED.map((f) => `${f.selector}{border-image:none!important;${f.style}!important}`).join(''), FRAMED);
  await release(driver);
  FRAMED.forEach(({ name, outside, inside }, k) => {
    const { n, off, worst } = ringDiff(w, drawn, styled, drawn.rects[k], outside, inside);
    check(`${size}: the ${name} borders and shadows, drawn from their pictures, look as the style's own`,
      n > 1000 && off / n < 0.005, `${off} of ${n} pixels differ by more than 4 levels (at most ${worst})`);
  });
}

// A picture as built and one with the style's own rules. A box's content may change while it is
// pictured (a live line near a panel's edge, a row that came): the pair is taken again, up to three
// times, until a second picture as built matches the first about every box.
async function steadyPair(w, shot, css, rings) {
  let pair;
  for (let attempt = 0; attempt < 3; attempt += 1) {
    const drawn = await shot('');
    pair = { drawn, styled: await shot(css) };
    const again = await shot('');
    const steady = rings.every(({ outside, inside }, k) => {
      const { n, off } = ringDiff(w, drawn, again, drawn.rects[k], outside, inside);
      return off <= n * 0.001;
    });
    if (steady) break;
  }
  return pair;
}

// How many pixels of a ring about the boxes' edges differ between two pictures, from `outside`
// the boxes to `inside` them (inside a box, its own or a neighbour's, is its content).
function ringDiff(w, drawn, styled, boxes, outside, inside) {
  let n = 0, off = 0, worst = 0;
  const within = (x, y) => boxes.some(([x0, y0, x1, y1]) => x > x0 + inside && x < x1 - inside && y > y0 + inside && y < y1 - inside);
  const seen = new Set();
  for (const [x0, y0, x1, y1] of boxes) {
    for (let y = Math.floor(y0) - outside; y < Math.ceil(y1) + outside; y += 1) {
      for (let x = Math.floor(x0) - outside; x < Math.ceil(x1) + outside; x += 1) {
        if (x < 0 || y < 0 || x >= w.width || y >= w.height || within(x, y) || seen.has(y * w.width + x)) continue;
        seen.add(y * w.width + x);
        const o = (y * w.width + x) * 3;
        let d = 0;
        for (let c = 0; c < 3; c += 1) d = Math.max(d, Math.abs(drawn.image.rgb[o + c] - styled.image.rgb[o + c]));
        n += 1;
        if (d > 4) off += 1;
        worst = Math.max(worst, d);
      }
    }
  }
  return { n, off, worst };
}

// The dashboard's endless animations, as the page runs them: each one's name and the properties
// its keyframes (or a running transition) change.
const ENDLESS = `
  return document.getAnimations().filter((a) => a.effect && (a.transitionProperty || a.effect.getComputedTiming().iterations === Infinity))
    .map((a) => [a.animationName || 'transition', a.transitionProperty ? [a.transitionProperty]
      : [...new Set(a.effect.getKeyframes().flatMap((k) => Object.keys(k)).filter((p) => !['offset', 'computedOffset', 'easing', 'composite'].includes(p)))]]);
`;
const COMPOSITED = ['opacity', 'transform', 'translate', 'scale', 'rotate'];

// The pulses (the running refresh switch's glow, the chart header's freshness glow) crossfade two
// glows that the compositor fades; here each is held against the style's own changing box shadow at
// its rest and at its peak. Every animation is held at that point of its own period.
const PULSES = [
  { name: "running refresh switch's", selector: '.refresh-btn.auto-refresh-active', outside: 7, inside: 0 },
  // The header's live prices may change between the two pictures: only its glowing edge is held.
  { name: "chart header's freshness", selector: '.chart-header[class*=freshness-]', outside: 0, inside: 3 },
];
const OWN_PULSES = '.refresh-button-container::before,.refresh-button-container::after,.chart-header::before,.chart-header::after{display:none!important}' +
  '.futures-orders-header .refresh-btn.auto-refresh-active{animation:pulse-green-dark 2s infinite}' +
  '.chart-header.freshness-high{animation:header-pulse-green 2s ease-in-out infinite}' +
  '.chart-header.freshness-medium{animation:header-pulse-yellow 4s ease-in-out infinite}' +
  '.chart-header.freshness-low{animation:header-pulse-orange 6s ease-in-out infinite}';
async function pulses(driver, size) {
  // The ribbon's ETH row flickers once the page has read the resting SELL.
  await waitFor(15000, () => driver.execute("return document.querySelector('.ribbon-item.toast-order-flicker') ? true : null"), 200);
  const endless = await driver.execute(ENDLESS, []);
  const names = endless.map(([name]) => name);
  const painted = endless.filter(([, props]) => props.some((p) => !COMPOSITED.includes(p)));
  check(`${size}: the dashboard's endless animations change only what the compositor runs`,
    ['pause-bars-pulse', 'glow-fade-in', 'toastOrderFlicking'].every((n) => names.includes(n)) && painted.length === 0,
    `${JSON.stringify(painted)} among ${names.join(', ')}`);
  const w = await mainWindow();
  const selectors = PULSES.map((p) => p.selector);
  for (const [point, share] of [['rest', 0], ['peak', 0.5]]) {
    const { drawn, styled } = await steadyPair(w, shooter(driver, w, selectors, share), OWN_PULSES, PULSES);
    await release(driver);
    PULSES.forEach(({ name, outside, inside }, k) => {
      const { n, off, worst } = ringDiff(w, drawn, styled, drawn.rects[k], outside, inside);
      check(`${size}: the ${name} pulse at its ${point} looks as the style's own`,
        n > 200 && off / n < 0.01, `${off} of ${n} pixels differ by more than 4 levels (at most ${worst})`);
    });
  }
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
  // The field the dialog focused must not have scrolled the page under it.
  const scrolled = await driver.execute(`return [document.scrollingElement, document.querySelector('.app')]
    .filter(Boolean).map((e) => e.scrollTop + e.scrollLeft)`);
  check(`${size}: closed, the ${name} dialog leaves the page unscrolled`, scrolled.every((v) => v === 0), JSON.stringify(scrolled));
}

const shows = (driver, selector, ms = 10000) =>
  waitFor(ms, () => driver.execute('return document.querySelector(arguments[0]) ? true : null', [selector]), 200);
const gone = (driver, selector, ms = 5000) =>
  waitFor(ms, () => driver.execute('return document.querySelector(arguments[0]) ? null : true', [selector]), 200);
const click = (driver, selector) =>
  driver.execute('const el = document.querySelector(arguments[0]); if (!el || el.disabled) return false; el.click(); return true', [selector]);

/** Pictures the main window once `selector` shows; checks both. */
async function opens(driver, size, name, selector, ms) {
  const there = await shows(driver, selector, ms);
  check(`${size}: the ${name} opens`, there === true, `no ${selector}`);
  await sleep(500);
  const colours = await picture(`${size}-${name.replace(/ /g, '-')}.png`);
  check(`${size}: the picture of the ${name} is not blank`, colours > 20, `${colours} colours`);
}

// The orders panel's asset list and side switch, picked as a trader's clicks do.
const PICK = `
  const [symbol, side] = arguments;
  const select = document.querySelector('.futures-orders-container .asset-select');
  if (!select || select.disabled || ![...select.options].some((o) => o.value === symbol)) return null;
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, symbol);
  select.dispatchEvent(new Event('change', { bubbles: true }));
  const option = document.querySelector('.futures-orders-container .side-option.side-' + side.toLowerCase());
  if (!option || option.disabled) return null;
  option.click();
  return true;
`;

/** The order dialog, opened with the orders panel's send button for BTCUSDT BUY, and cancelled. */
async function orderDialog(driver, size) {
  let opened = null;
  // An engine step that ends clears the selection; the trader picks again.
  for (let attempt = 0; attempt < 3 && opened === null; attempt += 1) {
    if ((await waitFor(10000, () => driver.execute(PICK, ['BTCUSDT', 'BUY']), 300)) !== true) break;
    await sleep(300);
    await click(driver, '.futures-orders-container .send-order-btn');
    opened = await shows(driver, '.order-dialog .dialog-send', 6000);
  }
  await opens(driver, size, 'order dialog', '.order-dialog .dialog-send', 1000);
  await click(driver, '.order-dialog .dialog-cancel');
  check(`${size}: the order dialog's cancel closes it`, (await gone(driver, '.order-dialog')) === true, 'still open');
}

const CLICK_BY_TEXT = `
  const [selector, pattern] = arguments;
  const b = [...document.querySelectorAll(selector)].find((x) => new RegExp(pattern).test(x.textContent));
  if (!b) return false;
  b.click();
  return true;
`;

/**
 * The grid form, opened with the grid panel's add button, and cancelled. The panel shows the
 * trend index while the header's switch is on: the trader turns it off first, and on again after.
 */
async function gridForm(driver, size) {
  const index = await driver.execute("return !!document.querySelector('.grid-session-summary [data-testid=grid-onchain]')");
  if (index) await click(driver, 'header.header .gauge-toggle-button');
  const add = await waitFor(5000, () => driver.execute(CLICK_BY_TEXT, ['.grid-session-summary button', 'ADD NEW GRID BOT']).then((b) => b || null), 200);
  check(`${size}: the grid panel offers its add button`, add === true, 'no add button');
  await opens(driver, size, 'grid form', '.grid-form [name=symbol]');
  // Its buttons stand in the window without scrolling, however short the window is.
  const buttons = await driver.execute(`return [...document.querySelectorAll('.grid-form-buttons button')].map((b) => {
    const r = b.getBoundingClientRect();
    return { text: b.textContent, top: r.top, bottom: r.bottom, height: window.innerHeight };
  });`);
  check(`${size}: the grid form's buttons are in the window`,
    buttons.length === 3 && buttons.every((b) => b.top >= 0 && b.bottom <= b.height), JSON.stringify(buttons));
  await driver.execute(CLICK_BY_TEXT, ['.grid-form button', '^Cancel$']);
  check(`${size}: the grid form's cancel closes it`, (await gone(driver, '.grid-form')) === true, 'still open');
  if (index) await click(driver, 'header.header .gauge-toggle-button');
}

/** The asset pop-up of ETH (a held position), opened by the pointer resting on the ribbon's ETH, and closed. */
async function assetPopup(driver, size) {
  const hovered = await waitFor(30000, () => driver.execute(`
    const item = [...document.querySelectorAll('.bottom-ticker-ribbon .ribbon-item')]
      .find((i) => i.querySelector('.ribbon-symbol')?.textContent === 'ETH:');
    if (!item) return null;
    item.dispatchEvent(new MouseEvent('mouseover', { bubbles: true, relatedTarget: document.body }));
    return true;`), 300);
  check(`${size}: the ribbon shows the held ETH to point at`, hovered === true, 'no ETH in the ribbon');
  await opens(driver, size, 'asset pop-up', '.asset-analysis-popup[data-rows]:not([data-rows="0"])', 15000);
  await click(driver, '.asset-analysis-popup .popup-close');
  check(`${size}: the pop-up's close button closes it`, (await gone(driver, '.asset-analysis-popup')) === true, 'still open');
}

/** A page of the sidebar; answers when it is the current one. */
const page = async (driver, id) => {
  await click(driver, `.sidebar-nav [data-page="${id}"]`);
  return waitFor(5000, () => driver.execute('return document.querySelector(arguments[0]) ? true : null', [`.sidebar-nav [data-page="${id}"].active`]), 200);
};

/** The VDS window from the desktop dashboard and back: 400 x 750 whatever size the desktop had. */
async function vdsWindow(driver, size) {
  await store(driver, 'setVdsModeEnabled(true)');
  const compact = await waitFor(15000, async () => {
    const w = await mainWindow();
    const ready = await driver.execute('return !!document.querySelector("[data-testid=vds-dashboard] .vds-indicators")');
    return w && ready && w.width === 400 && w.height <= 750 && w.height > 670 ? true : null;
  }, 300);
  check(`${size}: the VDS window takes its 400 x 750`, compact === true, JSON.stringify(await mainWindow()));
  await opens(driver, size, 'VDS window', '[data-testid=vds-dashboard]', 1000);
  await store(driver, 'setVdsModeEnabled(false)');
  const back = await shows(driver, '.normal-mode-wrapper [data-panel=orders]', 15000);
  check(`${size}: the desktop dashboard comes back`, back === true, 'no desktop dashboard');
}

async function main() {
  const driver = await Driver.start();
  try {
    // A held ETH position, which the ribbon lists.
    // Its take-profit SELL rests 0.2 % above the price: the ribbon's ETH row flickers for it. The
    // price is held, so that the market never wanders into the SELL and closes the position.
    const prepare = async () => {
      const held = await fake('price', { symbol: 'ETHUSDT', hold: true });
      check('the fake holds the ETHUSDT price', held.price > 0, JSON.stringify(held));
      await fake('accounts/position', { apiKey, symbol: 'ETHUSDT', positionSide: 'LONG', amount: 0.5, entryPrice: 3400 });
      const price = Math.round(held.price * 1.002 * 100) / 100;
      await fake('accounts/order', { apiKey, market: 'futures', symbol: 'ETHUSDT', side: 'SELL', price, quantity: 0.5, positionSide: 'LONG' });
    };
    await signInAsTrader(driver, binary, { userName, password, apiKey, apiSecret, userCode: USER_CODE }, fake, { prepare });
    await answerAlgorithm(driver, false);
    // The trader watches BTCUSDT: it is in the orders panel's list and on the ribbon.
    await driver.execute(TICK, [['BTCUSDT']]);
    // The login dialog's "Run on VDS Mode" is on by default: the trader signed in to the compact window.
    await opens(driver, 'sign-in', 'VDS window', '[data-testid=vds-dashboard] .vds-indicators', 15000);
    // The trader turns to the desktop dashboard.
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
      const hidden = await driver.execute(WITHIN, []);
      check(`${size}: the orders and grid panels fit their places, every line in reach`, hidden.length === 0, hidden.join('; '));
      check(`${size}: the notifications are up`, rects.toasts.length >= 1, 'no toast shown');
      const overButtons = rects.toasts.flatMap((t) => rects.buttons.filter((b) => overlaps(t, b)).map((b) => `toast ${text(t)} / button ${text(b)}`));
      check(`${size}: no toast lies over a header button`, overButtons.length === 0 && rects.buttons.length > 0,
        overButtons.join('; ') || 'no header buttons found');

      if (width === SIZES[0][0]) await boxFrames(driver, size);
      if (width === SIZES[0][0]) await pulses(driver, size);
      for (const d of DIALOGS) await dialog(driver, size, d);
      await orderDialog(driver, size);
      await gridForm(driver, size);
      await assetPopup(driver, size);
      check(`${size}: the sidebar shows the on-chain page`, (await page(driver, 'onchain-analyses')) === true, 'not current');
      await opens(driver, size, 'on-chain page', '[data-testid="onchain-page"]');
      check(`${size}: the sidebar shows the opportunity page`, (await page(driver, 'occasion-analyse')) === true, 'not current');
      await opens(driver, size, 'opportunity page', '[data-testid="occasion-page"]');
      check(`${size}: the sidebar goes back to the dashboard`, (await page(driver, 'dashboard')) === true, 'not current');
      await vdsWindow(driver, size);
    }
  } finally {
    await driver.stop();
  }
}

await runSuite('screens', main, 330000);
