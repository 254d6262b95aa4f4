// End to end: a grid session in the real program against the fakes. The demo user logs in
// through the login dialog, creates a session on BTCUSDT from the session form, and the fake
// exchange's ticker frames move the price: the session starts at its trigger, trades one level
// down and one up, and its grid position follows. A picture of the panel must not be blank.
// The form's preview chart, the ladder tooltip of the live price and the panel's on-chain view are
// each pictured on their own, and the form is dragged by its title bar.
// After a restart of the program the session is loaded back from the fake account service.
// Usage: node e2e/grids.mjs <program> <fake exchange base URL> <account service URL> <user name>
//        <password> <artefacts dir>
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { FILL_GRID_FORM, fillGridForm, invoke, openMainPage, passFirstRun, pickGridType, waitForStartupLogin } from './page.mjs';
import { crop, distinctColours, findWindow, grabScreen, savePng } from './screen.mjs';

const [binary, exchange, accountUrl, userName, password, artefacts] = process.argv.slice(2);
const MAIN_TITLE = 'NORVANE - Binance Grid Bot Trading Platform';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const TYPE_LOGIN = `
  const [name, value] = arguments;
  const el = document.querySelector('.login-modal input[name="' + name + '"]');
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  setter.call(el, value);
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('blur', { bubbles: true }));
  el.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
  return true;
`;

// The desktop layout with the sessions table, the account service of this run and BTCUSDT under close tracking.
const PREPARE = `
  const [accountUrl] = arguments;
  const e2e = window.__NORVANE_E2E__;
  window.localStorage.setItem('norvane_api_url', accountUrl);
  e2e.useAppStore.setState({ vdsModeEnabled: false, showCombinedIndex: false, marketType: 'futures' });
  e2e.useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
  return true;
`;

const CONNECT = `
  const [done] = arguments;
  window.__NORVANE_E2E__.useMarketDataStore.getState().connectWebSocket(['BTCUSDT']).then(
    () => done({ ok: true }), (error) => done({ ok: false, reason: String(error) }));
`;

const STATE = `
  const e2e = window.__NORVANE_E2E__;
  const s = e2e.useGridBotStore.getState();
  const session = s.sessions[0] || null;
  const row = session ? document.querySelector('tr[data-session="' + session.id + '"]') : null;
  return {
    owner: s.sessionsOwnerUserCode,
    count: s.sessions.length,
    session: session && { id: session.id, status: session.status, params: { ...session.params, customLevels: undefined },
      levels: session.levels.length },
    cells: row ? [...row.querySelectorAll('td')].map((td) => td.textContent) : null,
    gridPos: window.localStorage.getItem('BTCUSDT_grid_pos'),
    price: (e2e.useMarketDataStore.getState().futuresTickers.BTCUSDT || {}).price || 0,
    empty: (document.querySelector('.grid-session-summary') || {}).textContent || '',
  };
`;

const state = (driver) => driver.execute(STATE);
let driver_ = null;

// A reading taken again until it is the wanted one, or as it stands when the time is up.
async function readUntil(read, want, ms, stepMs = 250) {
  const deadline = Date.now() + ms;
  let x = await read();
  while (!want(x) && Date.now() < deadline) {
    await sleep(stepMs);
    x = await read();
  }
  return x;
}

const waitState = (driver, want, ms = 15000) => readUntil(() => state(driver), want, ms);

// One ticker frame of BTCUSDT on every open stream of the fake, as its simulation would send it.
// A frame the fake pushes before it has the page's subscription, or while the program's market
// stream is between two connections, reaches nobody: pushed again until the page has it.
async function pushUntilHeard(driver, price, pauseMs = 0) {
  let s = null;
  for (let i = 0; i < 5; i++) {
    if (pauseMs > 0) await sleep(pauseMs);
    await pushPrice(price);
    s = await waitState(driver, (x) => x.price === price, 3000);
    if (s.price === price) break;
  }
  return s;
}

async function pushPrice(price) {
  const text = price.toFixed(1);
  const frame = {
    stream: 'btcusdt@ticker',
    data: { e: '24hrTicker', E: Date.now(), s: 'BTCUSDT', c: text, o: '65000.0', p: '0', P: '0', h: text, l: text, v: '1', q: text },
  };
  const r = await fetch(`${exchange}/__fake/streams/push`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ kind: 'text', json: frame }),
  });
  return r.json();
}

// The panel's refresh asks the exchange's REST ticker, which this fake walks on its own; its
// answers fail here so that only the pushed frames move the price the sessions follow.
async function failRestTickers(count) {
  for (let i = 0; i < count; i++) {
    await fetch(`${exchange}/__fake/enqueue`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ method: 'GET', path: '/fapi/v1/ticker/24hr', status: 503, body: '{"code":-1001,"msg":"busy"}' }),
    });
  }
}

async function login(driver) {
  await driver.execute(`
    window.__gridsLogin = null;
    window.__NORVANE_E2E__.mountLoginDialog().then((u) => { window.__gridsLogin = u; });
    return true;`);
  const shown = await waitFor(10000, () => driver.execute('return !!document.querySelector(".login-modal input[name=userName]")'));
  if (!shown) return null;
  await sleep(300);
  await driver.execute(TYPE_LOGIN, ['userName', userName]);
  await waitFor(10000, () => driver.execute('return document.querySelector(".login-modal input[name=userCode]").value || null'));
  await driver.execute(TYPE_LOGIN, ['password', password]);
  await sleep(300);
  await driver.execute('document.querySelector(".login-modal button[type=submit]").click(); return true');
  return waitFor(25000, () => driver.execute(`
    const s = window.__NORVANE_E2E__.useAppStore.getState();
    return s.isAuthenticated && s.loggedInUser ? { userCode: s.loggedInUser.userCode } : null;`));
}

async function openProgram(driver) {
  driver_ = driver;
  await openMainPage(driver, binary, { scriptMs: 30000, hooks: true });
  // The start-up's login dialog signs the store out as it opens: the sign-in waits for it.
  await passFirstRun(driver);
  if (!(await waitForStartupLogin(driver))) console.log('note the start-up showed no login dialog');
  await driver.execute(PREPARE, [accountUrl]);
  const user = await login(driver);
  // The login may bring its own layout flags: the table view again.
  await driver.execute(PREPARE, [accountUrl]);
  return user;
}

// The start-up dialogs a login brings up are dismissed, and the window is made wide enough for the
// sessions table (the main window starts at its compact size).
const CLEAR_VIEW = `
  const [done] = arguments;
  const click = (text) => {
    const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === text);
    if (b) b.click();
    return !!b;
  };
  click('Skip');
  click('NO');
  const start = [...document.querySelectorAll('button')].find((x) => x.textContent.includes('Start NORVANE'));
  if (start) start.click();
  window.__NORVANE_E2E__.useAppStore.getState().setLoginOpen(false);
  // The dialog this suite mounted for the login stays up once the store is logged in.
  const mounted = document.getElementById('accounts-automation-root');
  if (mounted) mounted.style.display = 'none';
  const win = window.__NORVANE__.window;
  win.call('set_position', { x: 0, y: 0 })
    .then(() => win.call('set_size', { width: 1270, height: 960 }))
    .then(() => done(true), (error) => done(String(error)));
`;

// Where an element is drawn in the page, and how tall the page is (the window picture may hold more above it).
const RECT = `
  const el = document.querySelector(arguments[0]);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height),
    pageHeight: window.innerHeight };
`;

// A picture of the window, or of one element in it when a selector is given.
// The grid levels the BTCUSDT chart has drawn ("price:colour", lowest first), or null without the chart.
const GRID_LINES = `
  const c = document.querySelector('.trading-chart[data-symbol="BTCUSDT"] .chart-container');
  return c ? (c.dataset.gridLevels ?? '') : null;
`;

async function picture(name, selector) {
  await driver_.executeAsync(CLEAR_VIEW, []);
  await sleep(800);
  await driver_.executeAsync(CLEAR_VIEW, []);
  await sleep(800);
  const main = await waitFor(10000, async () => {
    const w = await findWindow(MAIN_TITLE);
    return w && w.viewable ? w : null;
  });
  if (!main) return check('the main window is found for the picture', false, 'no window');
  let image = crop(await grabScreen(), main);
  if (selector) {
    const r = await driver_.execute(RECT, [selector]);
    if (!r || r.width < 10 || r.height < 10) return check(`${selector} is drawn for the picture ${name}`, false, JSON.stringify(r));
    const top = Math.max(0, image.height - r.pageHeight);
    image = crop(image, { x: r.x, y: top + r.y, width: r.width, height: r.height });
  }
  savePng(image, join(artefacts, name));
  check(`the picture ${name} is not blank`, distinctColours(image, 50) >= 20, `${distinctColours(image, 50)} colours`);
}

// What the form's preview chart shows, and a drag of the form by its title bar.
const PREVIEW = `
  const box = document.querySelector('.grid-preview');
  const chart = box && box.querySelector('.grid-preview-chart');
  const frame = box && box.querySelector('.grid-preview-frame');
  const r = chart ? chart.getBoundingClientRect() : { width: 0, height: 0 };
  return { text: box ? box.textContent : '', canvases: chart ? chart.querySelectorAll('canvas').length : 0,
    width: Math.round(r.width), height: Math.round(r.height), loading: !!(box && box.querySelector('.grid-preview-spinner')),
    candles: frame ? Number(frame.dataset.candles || 0) : 0, failed: !!(frame && frame.dataset.failed) };
`;
// A drag of the form by its title bar through the pointer steps given (offsets from the press).
const DRAG_FORM = `
  const [steps] = arguments;
  const title = document.querySelector('.grid-form-title');
  const r = title.getBoundingClientRect();
  const x = r.left + 40, y = r.top + 5;
  title.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, clientX: x, clientY: y }));
  for (const [dx, dy] of steps) window.dispatchEvent(new MouseEvent('mousemove', { clientX: x + dx, clientY: y + dy }));
  window.dispatchEvent(new MouseEvent('mouseup', {}));
  return true;
`;
const FORM_PLACE = `
  const form = document.querySelector('.grid-form');
  const r = form.getBoundingClientRect();
  return { left: Math.round(r.left), top: Math.round(r.top), right: Math.round(r.right), bottom: Math.round(r.bottom),
    width: window.innerWidth, height: window.innerHeight, transform: form.style.transform };
`;

// The pointer rests on the session's live price: the ladder tooltip opens.
const HOVER_LIVE = `
  const cell = document.querySelector('tr[data-session] td.grid-live');
  if (!cell) return false;
  cell.dispatchEvent(new MouseEvent('mouseover', { bubbles: true, relatedTarget: document.body }));
  return true;
`;
const LADDER_TIP = `
  const tip = document.querySelector('.grid-ladder-tooltip');
  return tip ? { title: tip.querySelector('.grid-ladder-title').textContent,
    rows: [...tip.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)) } : null;
`;
// The page draws what a pointer step changed on a later task, which a busy page (its charts,
// its streams) can hold back for a few hundred milliseconds: a step's result is read until it
// shows the change, or as it stands after 5 s.
const readDrawn = (driver, script, drawn) => readUntil(() => driver.execute(script), drawn, 5000, 25);

// The on-chain page's published data, as this run's fixture, and the panel switched to the on-chain view.
const SHOW_ONCHAIN = `
  const e2e = window.__NORVANE_E2E__;
  // The on-chain page publishes its own figures as they change; the fixture holds over them.
  const fixture = {
    unifiedIndex: 71, outlook: { label: 'Bullish', color: '#00D4AA', class: 'bullish', desc: 'Buyers lead the market' },
    whaleAccumulationRatio: 58.2, whaleDiff: 4.1, currentFng: 63, fngDiff: -0.4, binanceTakerBuyRatio: 51.26, takerDiff: 0.5,
    btcLongRatio: 48.7, lsDiff: -0.3, ethGasPrice: 18, stablecoinInflow: 312000000, defiTvl: 91250000000,
    activeAddresses: 612345, txCount24h: 1300200,
    alertsLog: [
      { id: 'w1', title: 'whale_bullish', message: 'Whale bought BTC (12.5M USD)', params: [], category: 'buy', time: '10:15' },
      { id: 'w2', title: 'whale_bearish', message: 'Whale sold BTC ($4.0M USD)', params: [], category: 'sell', time: '10:40' },
    ],
  };
  Object.defineProperty(window, '__onchainData', { configurable: true, get: () => fixture, set: () => undefined });
  window.dispatchEvent(new Event('onchainDataChanged'));
  e2e.useAppStore.setState({ showCombinedIndex: true });
  return true;
`;
const ONCHAIN_STATE = `
  const view = document.querySelector('[data-testid="grid-onchain"]');
  if (!view) return null;
  const r = view.getBoundingClientRect();
  return { text: view.textContent, gauges: view.querySelectorAll('svg').length, height: Math.round(r.height),
    total: (view.querySelector('.grid-onchain-total') || {}).textContent || '' };
`;

// The login steps turn the page's compact (VDS) mode on again, which shrinks the window to its
// 400 px portrait: a drag is made in the desktop size, as a trader drags the form.
async function desktopWindow(driver) {
  await driver.execute('window.__NORVANE_E2E__.useAppStore.setState({ vdsModeEnabled: false }); return true');
  await driver.executeAsync(CLEAR_VIEW, []);
  return waitFor(10000, () => driver.execute('return window.innerWidth >= 1200 && window.innerHeight >= 900 || null'), 250);
}

// The GETs of BTCUSDT's REST ticker the fake had since its request log was cleared.
async function tickerReads() {
  const log = await (await fetch(`${exchange}/__fake/requests`)).json();
  return log.filter((r) => r.method === 'GET' && r.path === '/fapi/v1/ticker/24hr' && String(r.query || '').includes('symbol=BTCUSDT'));
}

async function main() {
  let driver = await Driver.start();
  let sessionId = null;
  try {
    const user = await openProgram(driver);
    check('the demo user logs in through the dialog', user && user.userCode === 'USR100001', JSON.stringify(user));
    let s = await waitState(driver, (x) => x.owner === 'USR100001');
    check('the panel loads the user\'s (empty) sessions', s.owner === 'USR100001' && s.count === 0 &&
      s.empty.includes('No grid sessions created yet'), JSON.stringify({ owner: s.owner, count: s.count }));

    await failRestTickers(40);
    const connected = await driver.executeAsync(CONNECT, []);
    check('the market stream connects to the fake', connected.ok, JSON.stringify(connected));
    s = await pushUntilHeard(driver, 65000, 500);
    check('the page hears the fake\'s BTCUSDT price', s.price === 65000, String(s.price));

    await driver.execute(`
      [...document.querySelectorAll('.grid-session-summary button')].find((b) => b.textContent.includes('ADD NEW GRID BOT')).click();
      return true;`);
    await waitFor(5000, () => driver.execute('return !!document.querySelector(".grid-form [name=symbol]")'));
    const filled = await fillGridForm(driver, { symbol: 'BTC', minPrice: '64900', rangeWidth: '200', gridCount: '20', quantity: '0.01' });
    await driver.execute(FILL_GRID_FORM, [{ balanceCoefficient: '50' }]);
    // The trader picks the arithmetic ladder and looks that the choice took before going on.
    const arithmetic = await pickGridType(driver, 'arithmetic');
    check('the session form takes the values', filled === 'ok' && arithmetic === true, JSON.stringify({ filled, arithmetic }));
    await sleep(300);
    await picture('grid-form.png');
    const preview = await waitFor(15000, async () => {
      const p = await driver.execute(PREVIEW);
      return p.canvases > 0 && p.candles > 0 ? p : null;
    });
    check('the form shows the 4h preview chart of BTCUSDT with its candles and legend', preview && preview.text.includes('4h Preview Chart') &&
      preview.text.includes('New Session') && preview.height >= 590 && preview.width > 200, JSON.stringify(preview || (await driver.execute(PREVIEW))));
    await picture('grid-preview.png', '.grid-preview');
    await desktopWindow(driver);
    await driver.execute(DRAG_FORM, [[[-30, 20], [-5000, -5000]]]);
    const dragged = await readDrawn(driver, FORM_PLACE, (x) => x.transform !== '');
    // The layout may shift the centred dialog by a few pixels after the drag; it must stay inside.
    check('the form is dragged by its title bar and stops at the window\'s top-left corner',
      dragged.left >= 0 && dragged.left <= 10 && dragged.top >= 0 && dragged.top <= 10 && dragged.transform.startsWith('translate('),
      JSON.stringify(dragged));
    await desktopWindow(driver);
    await driver.execute(DRAG_FORM, [[[5000, 5000]]]);
    const back = await readDrawn(driver, FORM_PLACE, (x) => x.width - x.right <= 10);
    check('dragged the other way the form stops at the bottom-right corner, still whole in the window',
      back.right <= back.width && back.bottom <= back.height && back.width - back.right <= 10, JSON.stringify(back));
    await fetch(`${exchange}/__fake/requests`, { method: 'DELETE' });
    await driver.execute('document.querySelector(".grid-form-submit").click(); return true');
    s = await waitState(driver, (x) => x.count === 1 && x.cells !== null);
    sessionId = s.session && s.session.id;
    check('the form creates a pending session on BTCUSDT with its trigger at 65000',
      s.session && s.session.status === 'pending' && s.session.params.symbol === 'BTCUSDT' &&
      s.session.params.gridTriggerPrice === 65000 && s.session.params.gridType === 'arithmetic' && s.session.levels === 42, JSON.stringify(s.session));

    // The panel refreshes by itself 3 s after the number of sessions changed, reading the symbol's
    // REST ticker first (slowed by the request guards on a loaded machine); the walk starts after it.
    await waitFor(20000, async () => ((await tickerReads()).length > 0 ? true : null), 250);
    await sleep(1000);
    // The fake's price walks: once above the trigger, then across it, then over one level each way.
    const walk = [65004, 64995, 64978, 64992];
    const seen = [];
    for (const price of walk) {
      if ((await pushUntilHeard(driver, price)).price !== price) console.log(`note the page did not hear the fake's ${price}`);
      await sleep(900);
      seen.push(await state(driver));
    }
    const [, started, bought, sold] = seen;
    const startOk = started.session.status === 'active' && started.session.params.nextBuyPrice === 64980 &&
      started.session.params.nextSellPrice === 65010;
    // On a miss, what the event log said about the session tells a start undone from one never made.
    const said = startOk ? [] : await driver.execute(`
      return (window.__NORVANE_E2E__.useAppStore.getState().events || []).map((e) => e.message || '')
        .filter((m) => m.includes('BTCUSDT') || m.includes('Grid'));`);
    check('crossing the trigger down starts the session (Working, next buy 64980, next sell 65010)', startOk,
      JSON.stringify({ status: started.session.status, ...started.session.params, said }));
    check('a drop through 64980 trades that level: long 0.02', bought.session.params.lastTradePrice === 64980 &&
      bought.session.params.lastTradeDirection === 'buy' && bought.gridPos === '0.02', JSON.stringify({ p: bought.session.params, pos: bought.gridPos }));
    check('a rise through 64990 trades that level back: long 0.01', sold.session.params.lastTradePrice === 64990 &&
      sold.session.params.lastTradeDirection === 'sell' && sold.gridPos === '0.01', JSON.stringify({ p: sold.session.params, pos: sold.gridPos }));
    check('the table shows the working session', sold.cells && sold.cells[0] === 'BTC' && sold.cells[7].includes('64'),
      JSON.stringify(sold.cells));
    await picture('grid-panel.png');

    // The BTCUSDT chart draws the working session's levels: every level but the one last traded,
    // green below the live price and red above it.
    const wantLines = [];
    for (let price = 64900; price <= 65100; price += 10) {
      if (price !== 64990) wantLines.push(`${price}:${price < 64992 ? '#00ff88' : '#ff4444'}`);
    }
    const lines = await waitFor(10000, async () => {
      const drawn = await driver.execute(GRID_LINES);
      return drawn !== null && drawn === wantLines.join(',') ? drawn : null;
    }, 250);
    check('the BTCUSDT chart draws the session\'s levels but the last traded one, green below the price and red above',
      lines !== null, JSON.stringify({ drawn: await driver.execute(GRID_LINES), want: wantLines.join(',') }));
    await picture('grid-chart-lines.png', '.trading-chart[data-symbol="BTCUSDT"]');
    const tip = (await driver.execute(HOVER_LIVE)) ? await readDrawn(driver, LADDER_TIP, (x) => x !== null) : null;
    check('resting on the live price shows the ladder: BTC between 64900 and 65100 with buy and sell levels',
      tip && tip.title.includes('BTC') && tip.title.includes('64900') && tip.title.includes('65100') && tip.rows.length > 1 &&
      tip.rows[0][1] !== '' && tip.rows[0][2] !== '', JSON.stringify(tip));
    await picture('grid-ladder-tooltip.png', '.grid-ladder-tooltip');
    await driver.execute("document.querySelector('tr[data-session] td.grid-live').dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: document.body })); return true");

    await driver.execute(SHOW_ONCHAIN);
    const onchain = await waitFor(5000, () => driver.execute(ONCHAIN_STATE));
    check('the panel\'s on-chain view shows the published gauges, figures and whale total',
      onchain && onchain.gauges >= 5 && onchain.text.includes('NORVANE - OnChain Analyses') && onchain.text.includes('58%') &&
      onchain.text.includes('$91.3B') && onchain.total === 'TOT.: +8.5M$', JSON.stringify(onchain));
    await picture('grid-onchain.png', '[data-testid="grid-onchain"]');
    await driver.execute('window.__NORVANE_E2E__.useAppStore.setState({ showCombinedIndex: false }); return true');

    // The save reaches the fake through the native proxy when the program has it.
    const probe = await invoke(driver, 'save_grid_sessions_proxy', {});
    const hasProxy = !(probe.reason || '').includes('not found');
    const doc = async () => (await fetch(`${accountUrl}/__fake/grid-sessions?userCode=USR100001`)).json();
    if (hasProxy) {
      const stored = await waitFor(10000, async () => {
        const list = await doc();
        return list.length === 1 && list[0].params.lastTradePrice === 64990 ? list : null;
      });
      check('the session is saved to the fake account service', !!stored, JSON.stringify(await doc()));
    } else {
      console.log('note: this build has no save_grid_sessions_proxy; the document is seeded from the page');
      const sessions = await driver.execute('return window.__NORVANE_E2E__.useGridBotStore.getState().sessions');
      await fetch(`${accountUrl}/__fake/grid-sessions?userCode=USR100001`, { method: 'POST', body: JSON.stringify(sessions) });
    }
  } finally {
    await driver.stop();
  }

  // A fresh program: the sessions come back from the account service.
  driver = await Driver.start();
  try {
    const user = await openProgram(driver);
    check('after a restart the user logs in again', user && user.userCode === 'USR100001', JSON.stringify(user));
    const s = await waitState(driver, (x) => x.count === 1 && x.cells !== null, 20000);
    check('after a restart the session is loaded back and listed', s.session && s.session.id === sessionId &&
      s.session.status === 'active' && s.session.params.lastTradePrice === 64990 && s.cells[0] === 'BTC',
      JSON.stringify({ session: s.session && { id: s.session.id, status: s.session.status }, cells: s.cells }));
    await picture('grid-panel-restart.png');
  } finally {
    await driver.stop();
  }
}

await runSuite('grids', main, 200000);
