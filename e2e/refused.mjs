// End to end: the price chart's refused-price pop-up and its "Force Apply", in the real program
// against the fakes. A trader with exchange keys in the vault signs in through the login dialog;
// BTCUSDT is ticked (close-tracked) with the automatic orders and the aging-order price check on,
// the engine puts a BUY and a SELL in the fake's book, and the desktop dashboard shows the BTCUSDT
// chart. The fake's price is held still.
//
// No part of the engine puts a refused price into `window.__refusedPrices` today (its steps only
// take entries out), so this run stands in for that part: it writes the refused price there and
// announces changed orders ("futuresOrdersUpdated"), as the engine does after it touched an order.
//
// 1. A refused buy price below the standing BUY shows as a pop-up on the chart ("$<price>" with its
//    round button); pictures at 1280x800 and 1920x1080.
// 2. The fake fills part of the standing BUY, the page hears it; "Force Apply" cancels that BUY,
//    confirmed before the new BUY is posted at the pop-up's price with exactly the remainder; the
//    pop-up is gone and its side's entry has left `window.__refusedPrices`.
// 3. Clicking a pop-up dismisses it, forgets its side's entry and sends nothing to the exchange.
// 4. The chart header shows the asset's trade freshness, the fake's long and short and, under the
//    pointer, the name's statistics box; its skip switch, ticked, keeps the asset
//    out of a panic delete (nothing is cancelled) and is stored; unticked, stored false.
// 5. A BTCUSDT grid session made with the sessions form, its trigger just above the held price;
//    the fake moves the price over it and the session is Working. With a refused buy price shown
//    as a pop-up on the same chart, the chart draws the session's levels but the one last traded,
//    green below the live price and red above; the scene is pictured.
//
// The page asks the account service for the grid sessions itself, at the address in its storage
// ("norvane_api_url"): it is set to the fake account service before the sign-in, else the panel's
// list is never loaded and the form refuses every new session.
// Usage: node e2e/refused.mjs <program> <exchange base> <account service base> <user name> <password> <api key>
//        <api secret> <artefacts dir>
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { FILL_GRID_FORM, answerAlgorithm, fillGridForm, pickGridType, signInAsTrader } from './page.mjs';
import { findWindow } from './screen.mjs';
import * as run from './engineRun.mjs';

const [binary, fakeBase, accountUrl, userName, password, apiKey, apiSecret, artefacts] = process.argv.slice(2);
const USER_CODE = 'DEMO';
const SYMBOL = 'BTCUSDT';
const TICK = 0.1;
const STEP = 0.001;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const fake = (path, body) => run.fake(fakeBase, path, body);
const book = () => run.book(fakeBase, apiKey, SYMBOL);
const showRequests = (list) => JSON.stringify(list.map((r) => [r.method, r.side, r.orderId, r.price, r.quantity, r.answerStatus, r.answer?.status]));
const same = (a, b) => String(a) === String(b);
const onTick = (price) => Number((Math.round(price / TICK) * TICK).toFixed(1));
const chart = `.trading-chart[data-symbol="${SYMBOL}"]`;

// The engine's settings once the trader is in: sizes that never floor to 0 on the 0.001 step, the
// asset ticked, the automatic orders and the aging-order price check on (every session starts with
// both off), the desktop dashboard with its charts. The page's fills and Timer 2's cycles are noted.
const START = `
  const [symbol] = arguments;
  const hooks = window.__NORVANE_E2E__;
  window.localStorage.setItem('upperVolumeLimitPerOrder', '1000');
  window.localStorage.setItem('upperVolumeLimitPerBuyOrder', '500');
  window.__filledSeen = [];
  window.addEventListener('orderFilled', (e) => window.__filledSeen.push(e.detail));
  window.__cycles = [];
  window.addEventListener('timer2CycleCompleted', (e) => window.__cycles.push(e.detail && e.detail.at));
  window.__lines = [];
  window.addEventListener('addEvent', (e) => window.__lines.push(String(e.detail && e.detail.message)));
  const app = hooks.useAppStore.getState();
  app.setVdsModeEnabled(false);
  hooks.useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', [symbol]);
  hooks.useAppStore.setState({ autoOrderEnabled: true });
  hooks.useAppStore.getState().setIsAgingOrderPriceCheckEnabled(true);
  return true;
`;

// What stands in for the engine's refusal: the price kept in `window.__refusedPrices` and the
// orders announced changed.
const REFUSE = `
  const [symbol, prices] = arguments;
  window.__refusedPrices = window.__refusedPrices || {};
  window.__refusedPrices[symbol] = Object.assign(window.__refusedPrices[symbol] || {}, prices);
  window.dispatchEvent(new CustomEvent('futuresOrdersUpdated', { detail: { symbol } }));
  return true;
`;

// The chart's pop-ups as shown: side, text, whether it has its round button, and its place.
const POPUPS = `
  return [...document.querySelectorAll(arguments[0] + ' .refused-price-popup')].map((p) => {
    const r = p.getBoundingClientRect();
    const button = p.querySelector('.force-apply-btn');
    return { side: p.classList.contains('refused-buy') ? 'buy' : p.classList.contains('refused-sell') ? 'sell' : '?',
      text: [...p.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim(),
      button: !!button && button.getAttribute('title') === 'Force Apply',
      inView: r.width > 0 && r.height > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth };
  });
`;
const popups = (driver) => driver.execute(POPUPS, [chart]);
const refusedEntry = (driver) => driver.execute(
  'const r = window.__refusedPrices; return r && r[arguments[0]] ? JSON.parse(JSON.stringify(r[arguments[0]])) : null', [SYMBOL]);
const cachedOrder = (driver, orderId) => driver.execute(`
  const o = window.__NORVANE_E2E__.readOpenOrders().find((r) => String(r.orderId ?? r.order_id) === String(arguments[0]));
  return o ? { status: String(o.status ?? ''), executedQty: String(o.executedQty ?? '') } : null;`, [orderId]);
const click = (driver, selector) => driver.execute(
  'const el = document.querySelector(arguments[0]); if (!el) return false; el.click(); return true', [selector]);

// The grid sessions of the store and what the form and the panel show: the load of the list, the
// open forms' submit buttons, the market, and the event-log entries since `WATCH_EVENTS` (an entry
// leaves the log 3 s after it came, so they are gathered as they come).
const WATCH_EVENTS = `
  window.__appEvents = [];
  const seen = new Set();
  window.__NORVANE_E2E__.useAppStore.subscribe((s) => {
    for (const e of s.events || []) if (!seen.has(e.id)) { seen.add(e.id); window.__appEvents.push(e.type + ' ' + e.message); }
  });
  return true;
`;
const GRID_STATE = `
  const [selector, symbol] = arguments;
  const e2e = window.__NORVANE_E2E__;
  const g = e2e.useGridBotStore.getState();
  const s = g.sessions.find((x) => x.params && x.params.symbol === symbol) || null;
  return { loadState: g.loadState, loadedMarket: g.loadedMarket, storeError: g.error, isLoading: g.isLoading, count: g.sessions.length,
    market: e2e.useAppStore.getState().marketType, submits: document.querySelectorAll('.grid-form-submit').length,
    form: !!document.querySelector('.grid-form'), events: window.__appEvents || [],
    session: s && { id: s.id, status: s.status, gridType: s.params.gridType, trigger: Number(s.params.gridTriggerPrice),
      last: Number(s.params.lastTradePrice || 0), buy: Number(s.params.nextBuyPrice || 0), sell: Number(s.params.nextSellPrice || 0) },
    levels: s ? [...new Set(s.levels.map((l) => Number(l.price)))].sort((a, b) => a - b) : [],
    live: Number(e2e.useMarketDataStore.getState().getFuturesPrice(symbol)) || 0,
    drawn: document.querySelector(selector + ' .chart-container')?.dataset.gridLevels ?? null };
`;
const gridState = (driver) => driver.execute(GRID_STATE, [chart, SYMBOL]);
// The levels the chart should draw of a working session: each level but its last trade's, green
// below the live price and red above, lowest first.
const wantedLevels = ({ levels, session, live }) => levels.filter((p) => !(session && Math.abs(p - session.last) < 1e-8))
  .map((p) => `${p}:${p < live ? '#00ff88' : '#ff4444'}`).join(',');

// The order road holds its claim on a posted order for 15 s: each step waits that out.
const settle = () => sleep(16000);

async function sizeWindow(driver, width, height) {
  const w = await findWindow(run.MAIN_TITLE);
  return !!w && w.viewable && run.sizeWindowTo(driver, w, width, height);
}

// The window at a size with the chart's pop-ups scrolled into view, pictured.
async function pictureAt(driver, width, height) {
  const size = `${width}x${height}`;
  check(`${size}: the main window takes the size`, await sizeWindow(driver, width, height), 'the page did not follow');
  await driver.execute(`document.querySelector(arguments[0] + ' .refused-price-popup')?.scrollIntoView({ block: 'center' }); return true`, [chart]);
  const shown = await waitFor(5000, async () => {
    const list = await popups(driver);
    return list.length > 0 && list.every((p) => p.inView) ? list : null;
  }, 250);
  check(`${size}: the pop-up lies inside the window`, shown !== null, JSON.stringify(await popups(driver)));
  await sleep(800); // the chart's re-measures after the resize
  await run.savePicture(join(artefacts, `refused-${size}.png`));
}

async function main() {
  const held = await fake('price', { symbol: SYMBOL, hold: true });
  check(`the fake holds the ${SYMBOL} price`, held.price > 0, JSON.stringify(held));
  const driver = await Driver.start();
  try {
    await signInAsTrader(driver, binary, { userName, password, apiKey, apiSecret, userCode: USER_CODE }, fake, {
      prepare: () => driver.execute("window.localStorage.setItem('norvane_api_url', arguments[0]); return true", [accountUrl]),
    });
    await answerAlgorithm(driver, false);
    await driver.execute(START, [SYMBOL]);

    let orders = await run.waitForWorkingPair(driver, book);
    // Turned on, the aging-order price check runs a Timer 2 cycle at once: it is waited out.
    const cycled = await waitFor(30000, async () => ((await driver.execute('return window.__cycles.length')) > 0) || null, 500);
    if (!cycled) console.log('note no Timer 2 cycle ended within 30 s of the aging-order price check turned on');
    await settle();
    orders = await book();
    const buy = orders.find((o) => o.side === 'BUY');
    const sell = orders.find((o) => o.side === 'SELL');
    check('the engine\'s BUY and SELL stand in the book', !!buy && !!sell, run.showOrders(orders));
    const inCache = await waitFor(15000, async () => ((await cachedOrder(driver, buy?.orderId)) !== null) || null, 250);
    check('the page\'s open-order cache holds the BUY', inCache === true, JSON.stringify(await cachedOrder(driver, buy?.orderId)));
    const charted = await waitFor(20000, () => driver.execute(
      'const c = document.querySelector(arguments[0] + " .chart-container"); return c && Number(c.dataset.candles || 0) > 0 ? true : null', [chart]), 250);
    check('the dashboard shows the BTCUSDT chart with its candles', charted === true, 'no chart with candles');

    // 1. A refused buy price 0.5 % below the standing BUY.
    const refusedBuy = onTick(Number(buy.price) * 0.995);
    await driver.execute(REFUSE, [SYMBOL, { BUY: refusedBuy }]);
    const shown = await waitFor(10000, async () => {
      const list = await popups(driver);
      return list.length === 1 ? list : null;
    }, 250);
    const popup = shown?.[0];
    check(`the refused buy shows as a pop-up on the chart, "$${refusedBuy}" with its round button`,
      !!popup && popup.side === 'buy' && popup.text.startsWith('$') && Number(popup.text.slice(1)) === refusedBuy && popup.button,
      JSON.stringify(await popups(driver)));
    await pictureAt(driver, 1280, 800);
    await pictureAt(driver, 1920, 1080);

    // 2. The fake fills part of the BUY; then "Force Apply".
    const original = Number(buy.origQty);
    const part = Number(Math.max(STEP, Math.floor(original / 2 / STEP) * STEP).toFixed(3));
    const remainder = Number((original - part).toFixed(3));
    check('the BUY is large enough to be partly filled', remainder > 0, `quantity ${buy.origQty}`);
    const partly = await fake('accounts/fill', { apiKey, market: 'futures', orderId: Number(buy.orderId), quantity: part });
    check('the fake fills part of the standing BUY', partly.status === 'PARTIALLY_FILLED' && Number(partly.executedQty) === part,
      JSON.stringify(partly));
    const heard = await waitFor(15000, async () => ((await cachedOrder(driver, buy.orderId))?.status === 'PARTIALLY_FILLED') || null, 250);
    check('the page hears the part fill of the BUY', heard === true, JSON.stringify(await cachedOrder(driver, buy.orderId)));
    const still = await waitFor(5000, async () => {
      const list = await popups(driver);
      return list.length === 1 && list[0].side === 'buy' ? list : null;
    }, 250);
    check('the pop-up still stands after the part fill', still !== null, JSON.stringify(await popups(driver)));
    await settle();
    await run.clearRequests(fakeBase);
    check('the trader clicks "Force Apply"', await click(driver, `${chart} .refused-buy .force-apply-btn`), 'no button');
    const posted = await waitFor(30000, async () => {
      const list = await run.requests(fakeBase);
      return list.some((r) => r.method === 'POST' && r.side === 'BUY' && r.answerStatus !== undefined) ? list : null;
    }, 250);
    const now = await book();
    let requests = posted ?? (await run.requests(fakeBase));
    const cancelAt = requests.findIndex((r) => r.method === 'DELETE' && same(r.orderId, buy.orderId));
    const postAt = requests.findIndex((r) => r.method === 'POST' && r.side === 'BUY');
    const cancel = requests[cancelAt];
    const post = requests[postAt];
    check('the cancel of the BUY is confirmed (CANCELED, its part filled) before the new BUY is posted',
      cancelAt >= 0 && postAt > cancelAt && cancel.answerStatus === 200 && cancel.answer?.status === 'CANCELED' &&
        Number(cancel.answer?.executedQty) === part, showRequests(requests));
    check(`the new BUY goes out at the pop-up's price ${refusedBuy} with the remainder ${remainder}, not ${original}`,
      !!post && Number(post.price) === refusedBuy && Number(post.quantity) === remainder && post.answerStatus === 200,
      showRequests(requests));
    const standing = now.filter((o) => o.side === 'BUY');
    check('the book\'s one BUY is the new one, at that price with that quantity',
      standing.length === 1 && same(standing[0].orderId, post?.answer?.orderId) && Number(standing[0].price) === refusedBuy &&
        Number(standing[0].origQty) === remainder, `${run.showOrders(now)}; posted ${JSON.stringify(post?.answer ?? null)}`);
    const gone = await waitFor(10000, async () => ((await popups(driver)).length === 0) || null, 250);
    check('the pop-up is gone', gone === true, JSON.stringify(await popups(driver)));
    const entry = await refusedEntry(driver);
    check('the BUY entry has left window.__refusedPrices', !entry || entry.BUY === undefined, JSON.stringify(entry));
    await sleep(3000);
    requests = await run.requests(fakeBase);
    check('Force Apply sent one cancel and one BUY, nothing more of that side',
      requests.filter((r) => r.method === 'DELETE').length === 1 && requests.filter((r) => r.method === 'POST' && r.side === 'BUY').length === 1,
      showRequests(requests));
    console.log(`note BUY ${buy.orderId} ${buy.price} × ${buy.origQty}, filled ${part}; Force Apply at ${refusedBuy}; requests ${showRequests(requests)}`);

    // 3. Two pop-ups; each is dismissed by a click on it, and nothing goes to the exchange.
    const newBuy = standing[0] ?? post?.answer;
    const inCacheAgain = await waitFor(15000, async () => ((await cachedOrder(driver, newBuy?.orderId)) !== null) || null, 250);
    check('the page\'s cache holds the new BUY', inCacheAgain === true, JSON.stringify(newBuy));
    const sellNow = (await book()).find((o) => o.side === 'SELL') ?? sell;
    const refusedSell = onTick(Number(sellNow.price) * 1.005);
    const secondBuy = onTick(Number(newBuy?.price ?? refusedBuy) * 0.995);
    await settle();
    const before = run.showOrders(await book());
    await run.clearRequests(fakeBase);
    await driver.execute(REFUSE, [SYMBOL, { BUY: secondBuy, SELL: refusedSell }]);
    const both = await waitFor(10000, async () => {
      const list = await popups(driver);
      return list.length === 2 ? list : null;
    }, 250);
    check(`a refused buy (${secondBuy}) and a refused sell (${refusedSell}) show as two pop-ups`,
      !!both && both.map((p) => `${p.side} ${Number(p.text.slice(1))}`).sort().join() === `buy ${secondBuy},sell ${refusedSell}`,
      JSON.stringify(await popups(driver)));
    check('a click on the sell pop-up is taken', await click(driver, `${chart} .refused-sell`), 'no sell pop-up');
    const leftOne = await waitFor(5000, async () => {
      const list = await popups(driver);
      return list.length === 1 ? list : null;
    }, 250);
    let kept = await refusedEntry(driver);
    check('the sell pop-up is gone, the buy one stays', !!leftOne && leftOne[0].side === 'buy', JSON.stringify(await popups(driver)));
    check('the SELL entry has left window.__refusedPrices, the BUY one stays',
      !!kept && kept.SELL === undefined && Number(kept.BUY) === secondBuy, JSON.stringify(kept));
    check('a click on the buy pop-up is taken', await click(driver, `${chart} .refused-buy`), 'no buy pop-up');
    const none = await waitFor(5000, async () => ((await popups(driver)).length === 0) || null, 250);
    kept = await refusedEntry(driver);
    check('the buy pop-up is gone and its entry too', none === true && (!kept || kept.BUY === undefined), JSON.stringify(kept));
    await sleep(4000);
    requests = await run.requests(fakeBase);
    check('the dismissals sent nothing to the exchange', requests.length === 0, showRequests(requests));
    check('the book is as it was', run.showOrders(await book()) === before, `${before} → ${run.showOrders(await book())}`);
    await run.savePicture(join(artefacts, 'refused-dismissed.png'));

    // 4. The chart's header: the asset's trade freshness, and its skip switch, which takes the
    //    asset out of the panic actions: a panic delete on SELL then cancels nothing.
    const header = await driver.execute(`
      const map = JSON.parse(window.localStorage.getItem('tradeFreshnessMap') ?? '{}');
      const badge = document.querySelector(arguments[0] + ' .freshness-badge');
      return { text: badge?.textContent ?? null, value: map[arguments[1]] ?? null,
        header: document.querySelector(arguments[0] + ' .chart-header')?.className ?? null };`, [chart, SYMBOL]);
    const shownFreshness = header.value === null ? '1.1' : Number(header.value).toFixed(1);
    check('the chart header shows the asset\'s trade freshness with one decimal and its class',
      !!header.text && header.text.startsWith(shownFreshness) && /freshness-(high|medium|low)/.test(header.header ?? ''), JSON.stringify(header));
    // The filled part of step 2 opened a long: the header's badges show the fake's positions.
    const held = await fake(`accounts/positions?apiKey=${encodeURIComponent(apiKey)}`);
    const side = (s) => Math.abs(Number(held.find((p) => p.symbol === SYMBOL && p.positionSide === s)?.amount ?? 0));
    const wantLong = side('LONG');
    const wantShort = side('SHORT');
    const badges = await waitFor(15000, async () => {
      const list = await driver.execute(`return [...document.querySelectorAll(arguments[0] + ' .position-badges > span')].map((b) => b.textContent);`, [chart]);
      const num = (label) => Number((list.find((t) => t.startsWith(label)) ?? '').slice(label.length));
      return num('Long: ') === wantLong && num('Short: ') === wantShort ? list : null;
    }, 500);
    check(`the chart header's badges show the fake's long (${wantLong}) and short (${wantShort}) and the net`,
      wantLong > 0 && !!badges && badges.some((t) => t.startsWith('Net P: ')) && badges.some((t) => t.startsWith('Grid: ')),
      JSON.stringify({ badges: badges ?? await driver.execute(`return document.querySelector(arguments[0] + ' .position-badges')?.textContent`, [chart]), held }));
    // The pointer resting on the asset's name (moved by the X server) shows its statistics box:
    // with no trade history read, the open long at the header price.
    const win = await findWindow(run.MAIN_TITLE);
    const nameAt = await driver.execute(`const r = document.querySelector(arguments[0] + ' [data-testid=chart-symbol-name]').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2, top: window.outerHeight - window.innerHeight };`, [chart]);
    const stats = win ? await waitFor(5000, async () => {
      for (const dx of [0, 2]) {
        await promisify(execFile)('xdotool', ['mousemove', String(Math.round(win.x + nameAt.x + dx)), String(Math.round(win.y + nameAt.top + nameAt.y))]);
        await sleep(150);
      }
      return driver.execute(`const b = document.querySelector('[data-testid=chart-stats-box]');
        return b ? [...b.querySelectorAll('.stats-row')].map((r) => r.textContent) : null;`);
    }, 300) : null;
    check(`the name's statistics box shows the total and the long's ${wantLong} bought`,
      !!stats && stats[0].startsWith('Total PnL ') && stats.includes(`Total BUY Qty ${wantLong}`) && stats.some((r) => r.startsWith('We.Avg. BUY $')),
      JSON.stringify(stats));
    if (stats) await run.savePicture(join(artefacts, 'refused-stats-box.png'));
    await promisify(execFile)('xdotool', ['mousemove', '0', '0']);
    const skipBox = `${chart} .chart-skip-switch input`;
    const ticked = await waitFor(10000, async () => {
      const state = await driver.execute(`const b = document.querySelector(arguments[0]);
        if (!b || b.disabled) return null;
        if (!b.checked) b.click();
        return b.checked && window.localStorage.getItem('skip_asset_' + arguments[1]) === 'true';`, [skipBox, SYMBOL]);
      return state || null;
    }, 500);
    check('the skip switch of the chart is ticked and stores the asset\'s flag', ticked === true, 'not ticked');
    await run.savePicture(join(artefacts, 'refused-skipped.png'));
    const beforePanic = run.showOrders(await book());
    await run.clearRequests(fakeBase);
    const panicked = await driver.execute(`
      window.__panelPopups = [];
      window.addEventListener('ordersPanelPopup', (e) => window.__panelPopups.push(e.detail.message));
      const select = document.querySelector('.futures-orders-container .asset-select');
      if (!select || select.disabled) return 'no asset select';
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, '');
      select.dispatchEvent(new Event('change', { bubbles: true }));
      const option = document.querySelector('.futures-orders-container .side-option.side-sell');
      if (!option || option.disabled) return 'no side to pick';
      option.click();
      return 'ok';`);
    await sleep(500);
    await click(driver, '.futures-orders-container .delete-order-btn');
    const said = await waitFor(10000, () => driver.execute('return window.__panelPopups.length ? window.__panelPopups : null'), 250);
    await sleep(3000);
    requests = await run.requests(fakeBase);
    check('with the asset skipped the panic delete says no asset is eligible and cancels nothing',
      panicked === 'ok' && !!said && said.includes('No eligible assets available for bulk delete') &&
        !requests.some((r) => r.method === 'DELETE') && run.showOrders(await book()) === beforePanic,
      JSON.stringify({ panicked, said, requests: showRequests(requests) }));
    const unticked = await driver.execute(`const b = document.querySelector(arguments[0]); b.click();
      return !b.checked && window.localStorage.getItem('skip_asset_' + arguments[1]) === 'false';`, [skipBox, SYMBOL]);
    check('unticked again, the flag is stored false', unticked === true, 'still ticked');

    // 5. A grid session from the sessions form, started by a move of the fake's price over its
    //    trigger, its levels on the chart beside a refused-price pop-up. The panel shows the
    //    on-chain view first; its sessions table is picked.
    await driver.execute(WATCH_EVENTS);
    await driver.execute('window.__NORVANE_E2E__.useAppStore.setState({ showCombinedIndex: false }); return true');
    const listed = await waitFor(10000, async () => {
      const g = await gridState(driver);
      return g.loadState === 'loaded' && g.loadedMarket === 'futures' ? g : null;
    }, 250);
    check('the grid panel holds the trader\'s futures sessions from the account service, none yet',
      !!listed && listed.count === 0, JSON.stringify(listed ?? await gridState(driver)));
    const opened = await waitFor(10000, () => driver.execute(`
      if (document.querySelector('.grid-form [name=symbol]')) return true;
      const add = [...document.querySelectorAll('.grid-session-summary button')].find((b) => b.textContent.includes('ADD NEW GRID BOT'));
      if (add) add.click();
      return null;`), 250);
    check('"ADD NEW GRID BOT" opens the sessions form', opened === true, 'no form');
    // 20 steps of 10 from 100 below the trigger to 100 above it, the trigger 30 above the held price.
    const heldPrice = (await fake('price', { symbol: SYMBOL })).price;
    const trigger = Math.floor(heldPrice) + 30;
    const filled = await fillGridForm(driver, { symbol: 'BTC', minPrice: String(trigger - 100), rangeWidth: '200', gridCount: '20', quantity: '0.001' });
    await driver.execute(FILL_GRID_FORM, [{ balanceCoefficient: '50' }]);
    const arithmetic = await pickGridType(driver, 'arithmetic');
    check(`the sessions form takes BTC from ${trigger - 100} over 200 in 20 arithmetic levels`, filled === 'ok' && arithmetic === true,
      JSON.stringify({ filled, arithmetic }));
    await sleep(300);
    check('the form has its one "Create Grid Bot" button', await driver.execute(
      'const b = document.querySelectorAll(".grid-form-submit"); return b.length === 1 && b[0].textContent === "Create Grid Bot"'),
    JSON.stringify(await gridState(driver)));
    await click(driver, '.grid-form-submit');
    const made = await waitFor(15000, async () => {
      const g = await gridState(driver);
      return g.session && !g.form ? g : null;
    }, 250);
    check(`the form closes with a pending arithmetic BTCUSDT session, trigger ${trigger}, 21 levels`,
      !!made && made.session.status === 'pending' && made.session.gridType === 'arithmetic' && made.session.trigger === trigger &&
        made.levels.length === 21 && made.levels[0] === trigger - 100 && made.levels[20] === trigger + 100,
      JSON.stringify(made ?? await gridState(driver)));
    // The session has seen the held price below its trigger; the fake then moves it 15 above.
    await sleep(3000);
    const moved = await fake('price', { symbol: SYMBOL, hold: true, factor: (trigger + 15) / heldPrice });
    const working = await waitFor(20000, async () => {
      const g = await gridState(driver);
      return g.session?.status === 'active' ? g : null;
    }, 250);
    check(`the price moved over the trigger (${moved.price}) starts the session: Working from ${trigger}, next buy ${trigger - 10}, next sell ${trigger + 20}`,
      !!working && working.session.last === trigger && working.session.buy === trigger - 10 && working.session.sell === trigger + 20,
      JSON.stringify(working ?? await gridState(driver)));
    const buyNow = (await book()).find((o) => o.side === 'BUY');
    const gridRefused = onTick(Number(buyNow?.price ?? moved.price * 0.99) * 0.995);
    await driver.execute(REFUSE, [SYMBOL, { BUY: gridRefused }]);
    const scene = await waitFor(15000, async () => {
      const list = await popups(driver);
      const g = await gridState(driver);
      return list.length === 1 && list[0].side === 'buy' && Number(list[0].text.slice(1)) === gridRefused &&
        g.live > trigger + 10 && g.live < trigger + 20 && g.drawn === wantedLevels(g) ? { list, g } : null;
    }, 250);
    const seenNow = scene?.g ?? (await gridState(driver));
    check(`beside the refused buy's pop-up ($${gridRefused}) the chart draws the 20 levels but ${trigger}, green below the live price and red above`,
      !!scene && seenNow.drawn.split(',').length === 20 && seenNow.drawn.includes('#00ff88') && seenNow.drawn.includes('#ff4444'),
      JSON.stringify({ popups: await popups(driver), drawn: seenNow.drawn, wanted: wantedLevels(seenNow), live: seenNow.live, session: seenNow.session }));
    await driver.execute(`document.querySelector(arguments[0] + ' .refused-price-popup')?.scrollIntoView({ block: 'center' }); return true`, [chart]);
    const inView = await waitFor(5000, async () => {
      const list = await popups(driver);
      return list.length === 1 && list[0].inView ? true : null;
    }, 250);
    check('the pop-up lies inside the window with the grid levels', inView === true, JSON.stringify(await popups(driver)));
    await sleep(800);
    await run.savePicture(join(artefacts, 'refused-grid-levels.png'));
  } finally {
    await driver.stop();
  }
}

await runSuite('refused', main, 285000);
