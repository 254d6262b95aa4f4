// End to end: grid sessions and the trader's record in the real program against the fakes.
// 1. The account-service document holds one futures and one spot session. The user signs in
//    through the login dialog; the futures list loads. The market switches to spot (its list
//    loads), a spot session is created from the form, and the fake's futures price moves across a
//    level of the futures session: the document then holds every session once, both markets.
// 2. A symbol is added on the control panel, and a second one added and removed again; two fills
//    at the fake are refreshed into the panel and exported: the save dialog is answered (xdotool
//    types the path) with a folder outside the download folder, and the workbook lands there and
//    is read back (its sheet XML).
// 3. After a restart the grid-session load at login is answered 500: creating a session is
//    refused with a clear message and the document is unchanged; the symbol added before shows in
//    the sidebar from start-up (before the control panel is opened) and is still on the control
//    panel; the removed one is on neither.
// Pictures of the sessions panel and the control panel must not be blank.
// Usage: node e2e/gridrecord.mjs <program> <fake exchange URL> <account service URL> <user name>
//        <password> <api key> <api secret> <picked folder> <artefacts dir>
import { execFile } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { inflateRawSync } from 'node:zlib';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { fillGridForm, invoke, loginAndStoreKeys, openMainPage, passFirstRun, signInThroughDialog, waitForStartupLogin } from './page.mjs';
import { crop, distinctColours, findWindow, grabScreen, savePng } from './screen.mjs';

const [binary, exchange, accountUrl, userName, password, apiKey, apiSecret, picked, artefacts] = process.argv.slice(2);
const USER = 'USR100001';
const MAIN_TITLE = 'NORVANE - Binance Grid Bot Trading Platform';
const NOT_LOADED = '❌ Grid sessions could not be loaded from the server. A new session is not created until they are, so that no saved session is lost.';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function run(cmd, args, timeout = 10000) {
  return new Promise((resolve) => {
    execFile(cmd, args, { timeout }, (error, stdout, stderr) =>
      resolve({ ok: !error, out: String(stdout).trim(), err: error ? `${error.message} ${String(stderr).trim()}` : '' }));
  });
}

// The entries of a zip file by name (central directory; stored or deflated).
function unzip(path) {
  const zip = readFileSync(path);
  const eocd = zip.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  const entries = zip.readUInt16LE(eocd + 10);
  let at = zip.readUInt32LE(eocd + 16);
  const out = {};
  for (let i = 0; i < entries; i += 1) {
    const method = zip.readUInt16LE(at + 10);
    const packed = zip.readUInt32LE(at + 20);
    const nameLen = zip.readUInt16LE(at + 28);
    const extraLen = zip.readUInt16LE(at + 30);
    const commentLen = zip.readUInt16LE(at + 32);
    const local = zip.readUInt32LE(at + 42);
    const name = zip.subarray(at + 46, at + 46 + nameLen).toString();
    const data = local + 30 + zip.readUInt16LE(local + 26) + zip.readUInt16LE(local + 28);
    const raw = zip.subarray(data, data + packed);
    out[name] = (method === 0 ? raw : inflateRawSync(raw)).toString();
    at += 46 + nameLen + extraLen + commentLen;
  }
  return out;
}

// A stored session as the page writes it: levels at the given prices, two records each.
function storedSession(id, symbol, marketType, status, prices, trigger) {
  const levels = [];
  prices.forEach((price, i) => {
    for (const side of ['buy', 'sell'])
      levels.push({ id: `${side}_${i}_${id}`, level: i + 1, price, side, quantity: 0.01, totalValue: price * 0.01, triggered: false });
  });
  const lower = Math.min(...prices);
  const upper = Math.max(...prices);
  return {
    id, status, levels, createdAt: '2026-01-01T00:00:00.000Z', totalTriggers: 0, totalPnL: 0, lastTradeDirection: null, marketType,
    params: {
      symbol, minPrice: lower, rangeWidth: upper - lower, lowerPrice: lower, upperPrice: upper, gridCount: prices.length - 1,
      balanceCoefficient: 50, gridTriggerPrice: trigger, quantity: 0.01, side: 'neutral', gridType: 'arithmetic',
      marginMode: 'cross', closeAllOnStop: false, lastTradePrice: trigger, lastTradeDirection: null, position: 0,
      customLevels: levels, priceDecimalPlaces: 1, quantityDecimalPlaces: 2, initialPosition: 0,
    },
  };
}

const document_ = async () => (await fetch(`${accountUrl}/__fake/grid-sessions?userCode=${USER}`)).json();
const accountRequests = async () => (await fetch(`${accountUrl}/__fake/requests`)).json();
const accountPost = (path, body) =>
  fetch(`${accountUrl}/__fake/${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
const exchangePost = (path, body) =>
  fetch(`${exchange}/__fake/${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }).then((r) => r.json());

// One ticker frame of BTCUSDT on every open stream of the fake.
function pushPrice(price) {
  const text = price.toFixed(1);
  return exchangePost('streams/push', {
    kind: 'text',
    json: { stream: 'btcusdt@ticker', data: { e: '24hrTicker', E: Date.now(), s: 'BTCUSDT', c: text, o: '65000.0', p: '0', P: '0', h: text, l: text, v: '1', q: text } },
  });
}

// Every event-log message from now on (the notifications drop them after a few seconds).
const KEEP_MESSAGES = `
  const store = window.__NORVANE_E2E__.useAppStore;
  window.__messages = window.__messages || [];
  if (!window.__keepingMessages) {
    window.__keepingMessages = true;
    store.subscribe((s, p) => {
      if (s.events !== p.events) for (const e of s.events) if (!p.events.includes(e)) window.__messages.push(e.message);
    });
  }
  return true;
`;

// The desktop layout with the sessions table and this run's account service; the close-tracked symbols.
const PREPARE = `
  const [accountUrl, signedIn] = arguments;
  const e2e = window.__NORVANE_E2E__;
  window.localStorage.setItem('norvane_api_url', accountUrl);
  e2e.useAppStore.setState({ vdsModeEnabled: false, showCombinedIndex: false });
  if (!signedIn) return true;
  e2e.useAppStore.getState().setLoginOpen(false);
  const assets = e2e.useActiveAssetsStore.getState();
  assets.setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
  assets.setCheckedSymbolsForMarket('spot', ['ETHUSDT', 'SOLUSDT']);
  for (const b of document.querySelectorAll('button')) if (/Start NORVANE/.test(b.textContent)) b.click();
  return true;
`;

const GRID = `
  const e2e = window.__NORVANE_E2E__;
  const s = e2e.useGridBotStore.getState();
  return { owner: s.sessionsOwnerUserCode, loadedMarket: s.loadedMarket, loadState: s.loadState, lastError: s.error,
    ids: s.sessions.map((x) => x.id), market: e2e.useAppStore.getState().marketType,
    rows: document.querySelectorAll('tr[data-session]').length, messages: window.__messages || [] };
`;

const SWITCH_MARKET = `
  const [market, done] = arguments;
  window.__NORVANE_E2E__.useAppStore.getState().setMarketType(market).then(() => done(true), (e) => done(String(e)));
`;

const CONNECT = `
  const [symbols, done] = arguments;
  window.__NORVANE_E2E__.useMarketDataStore.getState().connectWebSocket(symbols).then(
    () => done({ ok: true }), (error) => done({ ok: false, reason: String(error) }));
`;

const PAGE = `
  window.dispatchEvent(new CustomEvent('norvane:navigate-page', { detail: arguments[0] }));
  return true;
`;

// Types into the control panel's input with the given placeholder as a trader's typing reaches React.
const TYPE_PANEL = `
  const [placeholder, value] = arguments;
  const el = document.querySelector('[data-testid="control-panel"] input[placeholder="' + placeholder + '"]');
  if (!el) return false;
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, value);
  el.dispatchEvent(new Event('input', { bubbles: true }));
  return true;
`;
const PANEL_BUTTON = `
  const [text] = arguments;
  const b = [...document.querySelectorAll('[data-testid="control-panel"] button')].find((x) => x.textContent.startsWith(text));
  if (!b || b.disabled) return false;
  setTimeout(() => b.click(), 50);
  return true;
`;
const PANEL = `
  const panel = document.querySelector('[data-testid="control-panel"]');
  const rows = panel ? [...panel.querySelectorAll('tr[data-row]')].map((r) => r.dataset.row) : null;
  const btc = panel && panel.querySelector('[data-row="futures:BTCUSDT"] [data-cell="buy-qty"]');
  return { rows, btcBuy: btc ? btc.textContent : null,
    stored: window.__NORVANE_E2E__.useActiveAssetsStore.getState().symbolsByMarket,
    refresh: typeof window.__handleRefreshTable === 'function', messages: window.__messages || [] };
`;
// The panel's refresh, started and not waited for here: on a loaded machine the guards pace its reads.
const REFRESH = `
  window.__refreshOutcome = null;
  Promise.resolve(window.__handleRefreshTable()).then(() => { window.__refreshOutcome = 'done'; },
    (e) => { window.__refreshOutcome = String(e); });
  return true;
`;
const SIDEBAR = `
  return [...document.querySelectorAll('.sidebar-tradeassets-row')].map((r) => r.dataset.market + ':' + r.dataset.symbol);
`;

// What the login dialog and the store show, for a login that did not go through.
const LOGIN_STATE = `
  const s = window.__NORVANE_E2E__.useAppStore.getState();
  const d = document.querySelector('[data-testid="login-dialog"]');
  return { open: s.isLoginOpen, authenticated: s.isAuthenticated, dialog: d ? d.textContent.slice(0, 300) : null,
    fields: d ? [...d.querySelectorAll('input[name]')].map((i) => i.name + '=' + (i.name === 'password' ? '*' : i.value)) : null,
    dialogs: [...document.querySelectorAll('[role=dialog],[role=alertdialog]')].map((x) => x.textContent.slice(0, 200)),
    messages: (window.__messages || []).slice(-8) };
`;

const TAKE_OVER = `
  const b = [...document.querySelectorAll('[data-testid="login-dialog"] button')].find((x) => /Close Other Session/.test(x.textContent));
  if (!b) return false;
  b.click();
  return true;
`;

// The form's asset selector offers the first close-tracked symbols of the market: the symbol is
// made close-tracked (again: a login's own restore may replace the lists) and the form opened
// once the selector offers it.
const OPEN_FORM_FOR = `
  const [market, symbol] = arguments;
  const assets = window.__NORVANE_E2E__.useActiveAssetsStore.getState();
  const checked = assets.checkedSymbols[market] || [];
  if (!checked.includes(symbol)) assets.setCheckedSymbolsForMarket(market, [symbol, ...checked].slice(0, 6));
  const base = symbol.replace(/USDT$/, '');
  if (document.querySelector('.grid-form [name=symbol] option[value="' + base + '"]')) return true;
  if (!document.querySelector('.grid-form')) {
    const add = [...document.querySelectorAll('.grid-session-summary button')].find((b) => /GRID BOT SESSION/.test(b.textContent));
    if (add) add.click();
  }
  return false;
`;

async function picture(name) {
  const main = await waitFor(10000, async () => {
    const w = await findWindow(MAIN_TITLE);
    return w && w.viewable ? w : null;
  });
  if (!main) return check(`the main window is found for the picture ${name}`, false, 'no window');
  const image = crop(await grabScreen(), main);
  savePng(image, join(artefacts, name));
  const colours = distinctColours(image, 50);
  check(`the picture ${name} is not blank`, colours >= 8, `${colours} colours`);
}

// Opens the session form with the symbol among the close-tracked ones, and fills it.
const fillGridFormFor = (driver, market, symbol, values) =>
  fillGridForm(driver, values, { ms: 30000, settleMs: 1000, ready: () => driver.execute(OPEN_FORM_FOR, [market, symbol]) });

// Opens the program and signs the user in through the start-up's login dialog, as a trader does.
async function openAndSignIn(driver, { storeKeys }) {
  await openMainPage(driver, binary, { scriptMs: 60000, hooks: true });
  await driver.execute(KEEP_MESSAGES);
  if (storeKeys) {
    const { login, saved } = await loginAndStoreKeys(driver, { password, apiKey, apiSecret, userCode: USER });
    check('the exchange keys are stored in the vault', login.ok && saved.ok, JSON.stringify({ login: login.ok || login.reason, saved }));
  }
  await passFirstRun(driver);
  if (!(await waitForStartupLogin(driver))) console.log('note the start-up showed no login dialog');
  await driver.execute(PREPARE, [accountUrl, false]);
  let { code, userCode } = await signInThroughDialog(driver, { userName, password });
  // The program before this one ended without signing off: the dialog asks whether to take the
  // session over, and the trader confirms.
  if (userCode === null && (await driver.execute(TAKE_OVER))) {
    userCode = await waitFor(25000, () => driver.execute(
      'const s = window.__NORVANE_E2E__.useAppStore.getState(); return s.isAuthenticated && s.loggedInUser ? s.loggedInUser.userCode : null'));
  }
  if (userCode === null) console.log(`note the login did not go through: ${JSON.stringify(await driver.execute(LOGIN_STATE))}`);
  await driver.execute(PREPARE, [accountUrl, true]);
  await driver.execute('window.__NORVANE__.window.call("set_size", { width: 1270, height: 960 }); return true');
  return { code, userCode };
}

// The save dialog the page opened, answered as a trader does: the path typed into its name field.
async function answerSaveDialog(before, path) {
  const dialog = await waitFor(15000, async () => {
    const now = await run('xdotool', ['search', '--onlyvisible', '--classname', 'norvane']);
    const fresh = now.out.split('\n').filter((id) => id && !before.includes(id));
    return fresh.length > 0 ? fresh[fresh.length - 1] : null;
  }, 250);
  if (!dialog) return { ok: false, err: 'no dialog window appeared' };
  await sleep(800);
  const steps = [
    ['windowfocus', '--sync', dialog],
    ['mousemove', '--window', dialog, '60', '60'],
    ['key', '--clearmodifiers', 'ctrl+a'],
    ['type', '--delay', '30', path],
  ];
  for (const step of steps) {
    const r = await run('xdotool', step);
    if (!r.ok) return { ok: false, err: `${step[0]}: ${r.err}` };
    await sleep(200);
  }
  await sleep(500);
  return run('xdotool', ['key', 'Return']);
}

async function main() {
  const futures = storedSession('session_1767225600000', 'BTCUSDT', 'futures', 'active', [64900, 64950, 65000, 65050, 65100], 65000);
  const spot = storedSession('session_1767225600001', 'ETHUSDT', 'spot', 'pending', [3000, 3100, 3200], 3100);
  await accountPost(`grid-sessions?userCode=${USER}`, [futures, spot]);

  let driver = await Driver.start();
  let spotCreated = null;
  try {
    const { code, userCode } = await openAndSignIn(driver, { storeKeys: true });
    check('the user signs in through the login dialog', userCode === USER, `code ${code}, logged in ${userCode}`);
    await driver.executeAsync(SWITCH_MARKET, ['futures']);
    let g = await waitFor(20000, async () => {
      const v = await driver.execute(GRID);
      return v.owner === USER && v.loadState === 'loaded' && v.loadedMarket === 'futures' ? v : null;
    }, 250);
    check('the futures list loads with the futures session only', g && g.ids.length === 1 && g.ids[0] === futures.id,
      JSON.stringify(g ?? (await driver.execute(GRID))));

    // The market stream, so that the futures price can move (the fake pushes to every open stream).
    const connected = await driver.executeAsync(CONNECT, [['BTCUSDT']]);
    check('the market stream connects to the fake', connected.ok, JSON.stringify(connected));

    const switched = await driver.executeAsync(SWITCH_MARKET, ['spot']);
    g = await waitFor(20000, async () => {
      const v = await driver.execute(GRID);
      return v.market === 'spot' && v.loadState === 'loaded' && v.loadedMarket === 'spot' ? v : null;
    }, 250);
    check('the switch to spot reloads: the spot session only', switched === true && g && g.ids.length === 1 && g.ids[0] === spot.id,
      JSON.stringify({ switched, g: g ?? (await driver.execute(GRID)) }));

    const filled = await fillGridFormFor(driver, 'spot', 'SOLUSDT', { symbol: 'SOL', minPrice: '170', rangeWidth: '20', gridCount: '10', quantity: '1' });
    check('the spot session form takes the values', filled === 'ok', filled);
    await driver.execute('document.querySelector(".grid-form-submit")?.click(); return true');
    g = await waitFor(15000, async () => {
      const v = await driver.execute(GRID);
      return v.ids.length === 2 ? v : null;
    }, 250);
    spotCreated = g ? g.ids.find((id) => id !== spot.id) : null;
    check('a spot session is created from the form', !!spotCreated, JSON.stringify(g ?? (await driver.execute(GRID))));

    // The futures price moves across a level of the futures session (64950) and back.
    for (const price of [65020, 64940, 64960]) {
      await pushPrice(price);
      await sleep(1500);
    }
    const expected = [futures.id, spot.id, spotCreated].sort();
    const stored = await waitFor(15000, async () => {
      const list = await document_();
      const ids = list.map((s) => s.id).sort();
      return JSON.stringify(ids) === JSON.stringify(expected) ? list : null;
    }, 500);
    const last = stored ?? (await document_());
    const markets = Object.fromEntries(last.map((s) => [s.id, s.marketType]));
    check('the account-service document holds every session once, both markets',
      !!stored && markets[futures.id] === 'futures' && markets[spot.id] === 'spot' && markets[spotCreated] === 'spot',
      JSON.stringify(last.map((s) => `${s.id}:${s.marketType}`)));
    await driver.execute(`document.querySelector('.grid-session-summary')?.scrollIntoView(); return true`);
    await picture('grid-sessions.png');

    // 2. The control panel, back on futures: a symbol added, two fills refreshed and exported.
    await driver.executeAsync(SWITCH_MARKET, ['futures']);
    const buy = await invoke(driver, 'create_futures_market_order', { userCode: USER, symbol: 'BTCUSDT', side: 'BUY', quantity: 0.02 });
    const sell = await invoke(driver, 'create_futures_market_order', { userCode: USER, symbol: 'BTCUSDT', side: 'SELL', quantity: 0.01 });
    check('two market orders fill at the fake', buy.ok && sell.ok, JSON.stringify({ buy: buy.reason ?? 'ok', sell: sell.reason ?? 'ok' }));
    await driver.execute(PAGE, ['control-panel']);
    let p = await waitFor(15000, async () => {
      const v = await driver.execute(PANEL);
      return v.rows !== null && v.refresh ? v : null;
    }, 250);
    check('the control panel is shown with its table', !!p, JSON.stringify(await driver.execute(PANEL)));
    await driver.execute(TYPE_PANEL, ['BTCUSDT', 'XRP']);
    await sleep(200);
    await driver.execute(PANEL_BUTTON, ['Add']);
    p = await waitFor(15000, async () => {
      const v = await driver.execute(PANEL);
      return v.rows && v.rows.includes('futures:XRPUSDT') ? v : null;
    }, 250);
    check('a symbol added on the control panel is listed and held by the assets store',
      !!p && p.stored.futures.includes('XRPUSDT') && p.messages.includes('Added: XRPUSDT'), JSON.stringify(p ?? (await driver.execute(PANEL))));
    // The store saves the assets document to the account service.
    const assetSaves = async () => (await accountRequests()).filter((r) => r.method === 'POST' && r.op === 'norvane-assets').length;
    const savedAssets = await waitFor(15000, async () => ((await assetSaves()) > 0 ? true : null), 500);
    check('the assets document is saved to the account service', !!savedAssets, 'no norvane-assets save');

    // A second symbol added and removed again (it has no fills, so its "x" is enabled).
    // The add asks the exchange's symbol list and the precision through the guards, which pace
    // the page's reads while the engine's first run is busy: it is given time.
    await driver.execute(TYPE_PANEL, ['BTCUSDT', 'DOGE']);
    await sleep(200);
    await driver.execute(PANEL_BUTTON, ['Add']);
    p = await waitFor(60000, async () => {
      const v = await driver.execute(PANEL);
      return v.rows && v.rows.includes('futures:DOGEUSDT') ? v : null;
    }, 250);
    check('a second symbol is added on the control panel', !!p, JSON.stringify(p ?? (await driver.execute(PANEL))));
    await sleep(1000);
    const savesBefore = await assetSaves();
    const removedClick = await driver.execute(`
      const b = document.querySelector('[data-testid="control-panel"] [data-row="futures:DOGEUSDT"] button');
      if (!b || b.disabled) return false;
      b.click();
      return true;`);
    p = await waitFor(15000, async () => {
      const v = await driver.execute(PANEL);
      return v.rows && !v.rows.includes('futures:DOGEUSDT') && !v.stored.futures.includes('DOGEUSDT') ? v : null;
    }, 250);
    check('the removed row leaves the control panel and the assets store', removedClick === true && !!p,
      JSON.stringify({ removedClick, p: p ?? (await driver.execute(PANEL)) }));
    const savedRemoval = await waitFor(15000, async () => ((await assetSaves()) > savesBefore ? true : null), 500);
    check('the assets document is saved again after the removal', !!savedRemoval, `${savesBefore} saves before, none after`);

    await driver.execute(REFRESH);
    p = await waitFor(90000, async () => {
      const v = await driver.execute(PANEL);
      return v.btcBuy && Number(v.btcBuy) > 0 ? v : null;
    }, 500);
    const outcome = await driver.execute('return window.__refreshOutcome');
    check('the refresh shows the fills of BTCUSDT', !!p, JSON.stringify({ outcome, p: p ?? (await driver.execute(PANEL)) }));
    await picture('control-panel.png');

    // The row's export box is enabled once the row shows its fills; the table may be redrawn by
    // the page's own refresh meanwhile, so the box is ticked until the Export button counts it.
    const EXPORT_BOX = `
      const box = document.querySelector('[data-row="futures:BTCUSDT"] input[aria-label="export BTCUSDT"]');
      if (box && !box.checked && !box.disabled) box.click();
      const b = [...document.querySelectorAll('[data-testid="control-panel"] button')].find((x) => x.textContent.startsWith('Export ('));
      return { box: box ? { checked: box.checked, disabled: box.disabled } : null, button: b ? { text: b.textContent, disabled: b.disabled } : null };`;
    const chosen = await waitFor(15000, async () => {
      const v = await driver.execute(EXPORT_BOX);
      return v.button && !v.button.disabled && v.button.text !== 'Export (0)' ? v : null;
    }, 300);
    const before = (await run('xdotool', ['search', '--onlyvisible', '--classname', 'norvane'])).out.split('\n').filter(Boolean);
    const clicked = !!chosen && (await driver.execute(PANEL_BUTTON, ['Export (']));
    check('the export button opens the save dialog', clicked === true, JSON.stringify(chosen ?? (await driver.execute(EXPORT_BOX))));
    const target = join(picked, 'btc-trades');
    const answered = clicked ? await answerSaveDialog(before, target) : { ok: false, err: 'not clicked' };
    check('the save dialog is answered with a folder outside the download folder', answered.ok, answered.err);
    // The export reads the symbol's trades through the limiter, which after the refresh's and the
    // statistics sync's reads may hold them until its minute has gone by.
    const written = await waitFor(90000, () => (existsSync(`${target}.xlsx`) ? true : null), 250);
    const messages = (await driver.execute(PANEL)).messages;
    check('the export lands in the folder picked in the dialog', !!written && messages.includes(`Excel created: ${target}.xlsx`),
      JSON.stringify(messages.filter((m) => /Excel|Export/.test(m))));
    if (written) {
      await sleep(500);
      const zip = unzip(`${target}.xlsx`);
      const sheet = zip['xl/worksheets/sheet1.xml'] ?? '';
      const rows = (sheet.match(/<row /g) ?? []).length;
      check('the workbook opens: its sheet is Futures_BTCUSDT with the summary, the header and a row per fill',
        (zip['xl/workbook.xml'] ?? '').includes('name="Futures_BTCUSDT"') && rows >= 5 && sheet.includes('SUMIF'),
        `${rows} rows; ${Object.keys(zip).join(', ')}`);
    }
    // A path the dialog did not answer is refused, even with the same folder.
    const refused = await invoke(driver, 'export_trades_to_xlsx', {
      userCode: USER, selections: [{ marketType: 'futures', symbol: 'BTCUSDT' }], outputPath: join(picked, 'other.xlsx'),
    });
    check('the export refuses a name in that folder the dialog did not answer', !refused.ok && !existsSync(join(picked, 'other.xlsx')),
      JSON.stringify(refused));
  } finally {
    await driver.stop();
  }

  // 3. A restart whose grid-session load at login is answered 500.
  const documentBefore = JSON.stringify(await document_());
  for (let i = 0; i < 40; i += 1) {
    await accountPost('enqueue', { method: 'GET', path: '/api/user', op: 'grid-sessions', status: 500, body: '{"success":false,"error":"down"}' });
  }
  driver = await Driver.start();
  try {
    await fetch(`${accountUrl}/__fake/requests`, { method: 'DELETE' });
    const { userCode } = await openAndSignIn(driver, { storeKeys: false });
    check('after a restart the user signs in again', userCode === USER, String(userCode));
    let g = await waitFor(20000, async () => {
      const v = await driver.execute(GRID);
      return v.owner === USER && v.loadState === 'failed' ? v : null;
    }, 250);
    check('the grid-session load at login fails', !!g && g.ids.length === 0, JSON.stringify(g ?? (await driver.execute(GRID))));
    await driver.executeAsync(SWITCH_MARKET, ['futures']);
    const filled = await fillGridFormFor(driver, 'futures', 'BTCUSDT', { symbol: 'BTC', minPrice: '64000', rangeWidth: '2000', gridCount: '10', quantity: '0,01' });
    check('the session form takes the values', filled === 'ok', filled);
    await driver.execute('document.querySelector(".grid-form-submit")?.click(); return true');
    g = await waitFor(15000, async () => {
      const v = await driver.execute(GRID);
      return v.messages.includes(NOT_LOADED) ? v : null;
    }, 250);
    check('creating a session is refused with a clear message', !!g && g.ids.length === 0,
      JSON.stringify((g ?? (await driver.execute(GRID))).messages.slice(-5)));
    await sleep(2000);
    const saves = (await accountRequests()).filter((r) => r.method === 'POST' && r.op === 'grid-sessions');
    check('the document is unchanged and no save reached the service', JSON.stringify(await document_()) === documentBefore && saves.length === 0,
      `${saves.length} saves`);
    await driver.execute('const c = [...document.querySelectorAll(".grid-form button")].find((b) => b.textContent === "Cancel"); if (c) c.click(); return true');

    // The symbol added before the restart shows in the sidebar from start-up, before the control
    // panel was opened in this run; the removed one does not.
    await driver.execute(PAGE, ['dashboard']);
    const side = await waitFor(20000, async () => {
      const rows = await driver.execute(SIDEBAR);
      return rows.includes('futures:XRPUSDT') ? rows : null;
    }, 250);
    check('after the restart the sidebar shows the symbol added on the control panel, before the panel is opened',
      !!side && !side.includes('futures:DOGEUSDT'), JSON.stringify(side ?? (await driver.execute(SIDEBAR))));
    await picture('sidebar.png');
    // And it is still on the control panel; the removed one stays away.
    await driver.execute(PAGE, ['control-panel']);
    const p = await waitFor(20000, async () => {
      const v = await driver.execute(PANEL);
      return v.rows && v.rows.includes('futures:XRPUSDT') ? v : null;
    }, 250);
    check('after the restart the symbol added on the control panel is still listed, the removed one is not',
      !!p && !p.rows.includes('futures:DOGEUSDT') && !p.stored.futures.includes('DOGEUSDT'), JSON.stringify(p ?? (await driver.execute(PANEL))));
    await driver.execute(PAGE, ['dashboard']);
    const sideAfter = await waitFor(10000, async () => {
      const rows = await driver.execute(SIDEBAR);
      return rows.includes('futures:XRPUSDT') ? rows : null;
    }, 250);
    check('and the sidebar still shows it after the panel was opened', !!sideAfter && !sideAfter.includes('futures:DOGEUSDT'),
      JSON.stringify(sideAfter ?? (await driver.execute(SIDEBAR))));
  } finally {
    await driver.stop();
  }
}

await runSuite('gridrecord', main, 330000);
