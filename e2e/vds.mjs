// End to end: the VDS window mode and remote operation in the real program. The page is
// switched into VDS mode; the main window becomes the 400 x 750 portrait window, not resizable,
// centred on the screen, and its picture is not blank. save_vds_state writes the state
// file under the configuration directory and load_vds_state reads it back. Then a phone client
// (this script, speaking the account service's sync routes with its own login) pairs with the
// desktop's code, reads the state the desktop pushed (balance, positions, orders) and queues a
// "create order", which stands in the fake's book; a command carrying another user's code is
// acknowledged "unauthorised" and changes nothing. Before VDS mode the header's remote-control
// dialog, and in VDS mode the dashboard's pairing dialog, show a fresh device id with its QR
// code; both pictures are saved and checked not blank. The phone then reads its order back in
// the pushed state, and the dashboard's assets panel shows it as BTC's nearest buy and opens its
// edit dialog (pictures of both saved and checked not blank). The panel's prices come from the
// light price list and its own whole-market mini-ticker stream: a frame the fake pushes there
// moves an asset the program's market stream does not carry, and no 24-hour list is read.
// Usage: node e2e/vds.mjs <program> <account base> <exchange base> <password> <api key> <api secret> <config dir> <artefacts>
import { execFile } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { invoke, loginAndStoreKeys, openMainPage, passFirstRun, waitForStartupLogin } from './page.mjs';
import { crop, distinctColours, findWindow, grabScreen, savePng } from './screen.mjs';

const [binary, account, exchange, password, apiKey, apiSecret, configDir, artefacts] = process.argv.slice(2);
const MAIN_TITLE = 'NORVANE - Binance Grid Bot Trading Platform';
const run = promisify(execFile);

const SIGN_IN = `
  const [userCode, token, vds] = arguments;
  const hooks = window.__NORVANE_E2E__;
  hooks.remote.setToken(token);
  const app = hooks.useAppStore.getState();
  app.setLoggedInUser({ userCode, userName: 'trader1', isApiKey: true });
  app.setAuthenticated(true);
  app.setBinanceEnabled(true);
  // The account stream itself is another suite's: here it only has to count as up.
  app.setAccountWebSocketConnected(true);
  app.setListenKeyObtained(true);
  window.localStorage.removeItem('paper_trading_mode');
  app.setVdsModeEnabled(vds);
  return true;
`;

// Opens the pairing dialog with the given button, makes an id and answers the id and the
// QR code's module count (the path's painted squares), or null while it is not drawn.
const OPEN_PAIRING = `
  const [opener] = arguments;
  const dialog = document.querySelector('.RemoteControlModal');
  if (!dialog) { document.querySelector(opener)?.click(); return null; }
  const qr = dialog.querySelector('[data-testid=pairing-qr] svg path');
  if (!qr) { dialog.querySelector('[data-testid=pairing-generate]')?.click(); return null; }
  const code = dialog.querySelector('[data-testid=pairing-code]').textContent;
  const squares = (qr.getAttribute('d').match(/h(\\d+)/g) || []).reduce((n, h) => n + Number(h.slice(1)), 0);
  return { code, squares };
`;
const CLOSE_PAIRING = `
  const close = [...document.querySelectorAll('.RemoteControlModal .remote-actions button')].find((b) => b.textContent === 'Close');
  close?.click();
  return !document.querySelector('.RemoteControlModal');
`;

async function pairingPicture(driver, opener, file, label) {
  const shown = await waitFor(15000, () => driver.execute(OPEN_PAIRING, [opener]), 300);
  check(`${label}: a fresh six-character id with its QR code`, !!shown && /^[0-9A-Z]{6}$/.test(shown.code) && shown.squares > 100,
    JSON.stringify(shown));
  await new Promise((r) => setTimeout(r, 600));
  const win = await findWindow(MAIN_TITLE);
  if (win) {
    const picture = crop(await grabScreen(), win);
    savePng(picture, join(artefacts, file));
    const colours = distinctColours(picture, 50);
    check(`${label}: the picture is not blank`, colours >= 10, `${colours} colours`);
  } else {
    check(`${label}: the main window is found`, false, MAIN_TITLE);
  }
  check(`${label}: Close closes it`, await waitFor(5000, () => driver.execute(CLOSE_PAIRING)), '');
}

async function phoneLogin() {
  const r = await fetch(`${account}/api/auth?op=login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'demo', password }),
  });
  return (await r.json()).data.access_token;
}

function phone(token, deviceId) {
  const call = async (method, op, body) => {
    const r = await fetch(`${account}/api/sync?op=${op}&deviceId=${encodeURIComponent(deviceId)}`, {
      method,
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: r.status, body: await r.json().catch(() => null) };
  };
  return {
    read: async () => (await call('GET', 'read')).body?.data ?? null,
    send: (cmd, payload, cmdId) => call('POST', 'queueCommand', { cmd, payload, cmdId }),
  };
}

const book = async () =>
  (await fetch(`${exchange}/__fake/orders?apiKey=${encodeURIComponent(apiKey)}&symbol=BTCUSDT`)).json();

// The size hints the window manager sees: [min w, min h, max w, max h], null when unreadable.
async function sizeHints(id) {
  try {
    const { stdout } = await run('xprop', ['-id', id, 'WM_NORMAL_HINTS']);
    const min = stdout.match(/minimum size: (\d+) by (\d+)/);
    const max = stdout.match(/maximum size: (\d+) by (\d+)/);
    return min && max ? [min[1], min[2], max[1], max[2]].map(Number) : null;
  } catch {
    return null;
  }
}

const streams = async () => (await fetch(`${exchange}/__fake/streams`)).json();
const requests = async () => (await fetch(`${exchange}/__fake/requests`)).json();

// The assets panel's own price feed: the light price list, then the whole-market mini-ticker
// stream beside the program's market stream. A frame the fake pushes on that stream moves the
// price of an asset the market stream does not carry; no whole-market 24-hour list is read.
async function panelPriceFeed(driver) {
  const minis = await waitFor(15000, async () => (await streams()).find((c) => c.open && c.path.endsWith('/ws/!miniTicker@arr')) ?? null, 500);
  check('the panel runs the mini-ticker stream of the futures market address', !!minis, JSON.stringify(minis));
  const market = (await streams()).filter((c) => c.open && c.path.endsWith('/stream')).flatMap((c) => c.streams);
  check('beside the program\'s own market stream', market.length > 0, JSON.stringify(market));
  const symbol = ['XRPUSDT', 'DOGEUSDT', 'SOLUSDT'].find((s) => !market.includes(`${s.toLowerCase()}@ticker`));
  check('an asset the market stream does not carry', !!symbol, JSON.stringify(market));
  if (!minis || !symbol) return;
  const base = symbol.replace(/USDT$/, '');
  // A row for it: a stored long quantity of a known asset of the market.
  await driver.execute(`
    const [symbol, base] = arguments;
    const assets = window.__NORVANE_E2E__.useActiveAssetsStore.getState();
    assets.setSymbolsForMarket('futures', [...assets.getAllSymbols('futures'), symbol]);
    window.localStorage.setItem(base + '_long_qty', '5');
    window.dispatchEvent(new StorageEvent('storage'));
    return true;`, [symbol, base]);
  const priceOf = `
    const cell = document.querySelector('[data-testid=vds-assets-panel] tr[data-symbol=' + arguments[0] + '] td:nth-child(4)');
    return cell ? Number(cell.textContent.replace(/,/g, '')) : null;`;
  const listed = await waitFor(15000, async () => {
    const p = await driver.execute(priceOf, [base]);
    return p > 0 ? p : null;
  }, 500);
  check(`the panel shows ${base} at its listed price`, listed > 0, String(listed));
  const moved = Number((listed * 3 + 0.125).toFixed(3));
  const pushed = await fetch(`${exchange}/__fake/streams/push`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ connectionId: minis.id, kind: 'text', json: [
      { e: '24hrMiniTicker', E: Date.now(), s: symbol, c: String(moved), o: '1', h: '1', l: '1', v: '1', q: '1' },
    ] }),
  }).then((r) => r.json());
  const shown = await waitFor(10000, async () => {
    const p = await driver.execute(priceOf, [base]);
    return Math.abs(p - moved) < 1e-9 ? p : null;
  }, 250);
  check(`a mini-ticker frame moves ${base}'s price on the panel`, pushed.queued === 1 && shown === moved,
    JSON.stringify({ pushed, moved, shown: shown ?? (await driver.execute(priceOf, [base])) }));
  const log = await requests();
  const wholeList = (path) => log.filter((r) => r.path === path && !r.query);
  check('the panel read the light price list', wholeList('/fapi/v1/ticker/price').length >= 1,
    String(wholeList('/fapi/v1/ticker/price').length));
  check('and no whole-market 24-hour ticker list was read', wholeList('/fapi/v1/ticker/24hr').length === 0,
    String(wholeList('/fapi/v1/ticker/24hr').length));
}

async function main() {
  const driver = await Driver.start();
  try {
    await openMainPage(driver, binary, { scriptMs: 40000, hooks: true });
    const { login, saved } = await loginAndStoreKeys(driver, { password, apiKey, apiSecret });
    const hedge = await invoke(driver, 'set_futures_position_mode', { userCode: 'demo', dual: true });
    check('logged in with keys in the vault, hedge mode on', login.ok && saved.ok && hedge.ok,
      JSON.stringify({ login: login.ok || login.reason, saved, hedge }));
    const desktopToken = JSON.parse(login.value).access_token;
    // A fresh data directory shows the first-run screen; once its setup has run, start.
    await passFirstRun(driver, { ready: true });
    // Opening the start-up's login dialog signs the store out, so the hand-made sign-in waits for it.
    if (!(await waitForStartupLogin(driver))) console.log('note the start-up showed no login dialog');
    await driver.execute(SIGN_IN, ['demo', desktopToken, false]);
    await driver.execute('window.__NORVANE_E2E__.useAppStore.getState().setLoginOpen(false); return true');

    // The header's remote-control dialog in the desktop window.
    await pairingPicture(driver, '.remote-button-wrapper .header-button', 'remote-dialog.png', 'the header\'s remote-control dialog');
    await driver.execute('window.__NORVANE_E2E__.useAppStore.getState().setVdsModeEnabled(true); return true');

    // The VDS window.
    const screen = { width: 1280, height: 1024 };
    const win = await waitFor(15000, async () => {
      const w = await findWindow(MAIN_TITLE);
      return w && w.viewable && w.width === 400 && w.height === 750 ? w : null;
    });
    const seen = await findWindow(MAIN_TITLE);
    check('the main window is the 400 x 750 portrait window', !!win, JSON.stringify(seen));
    if (win) {
      const cx = win.x + win.width / 2;
      const cy = win.y + win.height / 2;
      check('centred on the screen', Math.abs(cx - screen.width / 2) <= 40 && Math.abs(cy - screen.height / 2) <= 60,
        JSON.stringify(win));
      // GTK pins a window that is not resizable to its size in the hints, so the 100 x 100
      // minimum (set before the resize) shows only as a fixed 400 x 750 here.
      const hints = await sizeHints(win.id);
      check('not resizable: the hints fix it at 400 x 750', JSON.stringify(hints) === '[400,750,400,750]', JSON.stringify(hints));
      await waitFor(10000, () => driver.execute('return !!document.querySelector("[data-testid=vds-dashboard] .vds-indicators")'));
      await new Promise((r) => setTimeout(r, 800));
      const picture = crop(await grabScreen(), win);
      savePng(picture, join(artefacts, 'vds-window.png'));
      const colours = distinctColours(picture, 50);
      check('the picture of the VDS window is not blank', colours >= 20, `${colours} colours`);
      await pairingPicture(driver, '[data-testid=vds-pair]', 'vds-pairing.png', 'the VDS pairing dialog');
    }

    // The state file.
    const savedState = await invoke(driver, 'save_vds_state', { userCode: 'demo', userName: 'trader1', deviceId: 'AB12CD' });
    const file = join(configDir, 'norvane', 'vds_state.json');
    check('save_vds_state answers the file under the configuration directory', savedState.ok && savedState.value === file,
      JSON.stringify(savedState));
    const text = existsSync(file) ? readFileSync(file, 'utf8') : '';
    const record = text ? JSON.parse(text) : {};
    check('the file holds the record, pretty printed, no final line break',
      record.userCode === 'demo' && record.deviceId === 'AB12CD' && record.vdsModeEnabled === true &&
        text.startsWith('{\n  "deviceId": "AB12CD",\n') && !text.endsWith('\n'), text);
    check('no temporary file is left beside it', readdirSync(join(configDir, 'norvane')).length === 1,
      readdirSync(join(configDir, 'norvane')).join(','));
    const loaded = await invoke(driver, 'load_vds_state');
    check('load_vds_state reads it back unchanged', loaded.ok && loaded.value === text, JSON.stringify(loaded));

    // Pairing: the desktop makes the code, the phone types it.
    const code = await driver.execute(`
      const r = window.__NORVANE_E2E__.remote;
      const id = r.generateDeviceId();
      r.storeDeviceId(id);
      return id;`);
    check('the pairing code is six characters of 0-9 and A-Z', /^[0-9A-Z]{6}$/.test(code), code);
    const phoneToken = await phoneLogin();
    const mobile = phone(phoneToken, code);
    const doc = await waitFor(25000, async () => {
      const d = await mobile.read();
      return d && d.miniState && Array.isArray(d.miniState.positions) ? d : null;
    }, 500);
    check('the phone reads the pushed state: user, balance, positions and orders',
      !!doc && doc.userCode === 'demo' && doc.status === 'online' && typeof doc.balance === 'object' &&
        Array.isArray(doc.miniState.orders) && doc.miniState.userCode === 'demo',
      JSON.stringify(doc && { userCode: doc.userCode, status: doc.status, balance: doc.balance, mini: Object.keys(doc.miniState ?? {}) }));
    const m = doc?.miniState ?? {};
    check('the pushed state carries the RSI, opportunities, refused prices, holdings and skipped assets',
      typeof m.btcRsi === 'number' && typeof m.ethRsi === 'number' && Array.isArray(m.occasionOpportunities) &&
        typeof m.refusedPrices === 'object' && Array.isArray(m.portfolioHoldings) && Array.isArray(m.portfolioSymbols) &&
        typeof m.skippedAssets === 'object' && Array.isArray(m.availableAssets) && typeof m.futuresDirection === 'string' &&
        'totalPnl1000' in m,
      JSON.stringify(Object.keys(m)));

    // A command from another user's code changes nothing.
    const before = await book();
    await mobile.send('createOrder', { userCode: 'intruder', symbol: 'BTCUSDT', direction: 'BUY', price: 60000, quantity: 0.002, positionSide: 'LONG' }, 'cmd-other');
    const refused = await waitFor(15000, async () => (await mobile.read())?.commandAcks?.['cmd-other'] ?? null, 500);
    check('a command carrying another user code is acknowledged "unauthorised"',
      refused && refused.ok === false && refused.reason === 'unauthorised', JSON.stringify(refused));
    const after = await book();
    check('and the fake\'s book is unchanged', after.length === before.length, JSON.stringify({ before: before.length, after: after.length }));

    // The phone's own order.
    await mobile.send('createOrder', { userCode: 'demo', symbol: 'BTCUSDT', direction: 'BUY', price: 60000.12, quantity: 0.002, positionSide: 'LONG' }, 'cmd-own');
    const done = await waitFor(20000, async () => (await mobile.read())?.commandAcks?.['cmd-own'] ?? null, 500);
    check('the phone\'s "create order" is acknowledged posted', done && done.ok === true && done.success === true, JSON.stringify(done));
    const standing = await book();
    check('and stands in the fake\'s book', standing.length === before.length + 1 &&
      standing.some((o) => o.side === 'BUY' && o.price === '60000.1' && o.origQty === '0.002' && o.positionSide === 'LONG'),
      JSON.stringify(standing.map((o) => ({ side: o.side, price: o.price, qty: o.origQty }))));
    const pushed = await waitFor(30000, async () => {
      const mini = (await mobile.read())?.miniState;
      // The pending count follows the page's order cache, which may fill a round after the read.
      return mini && Array.isArray(mini.orders) && mini.orders.some((o) => o.side === 'BUY' && Number(o.price) === 60000.1) &&
        mini.totalPendingOrders >= 1 ? mini : null;
    }, 1000);
    check('the phone then reads the order and the balances in the pushed state',
      !!pushed && typeof pushed.totalBalance === 'number' && typeof pushed.futuresMarginBalance === 'number',
      JSON.stringify(pushed && { orders: pushed.orders?.length, totalBalance: pushed.totalBalance, pending: pushed.totalPendingOrders }));

    // The assets panel shows the order as BTC's nearest buy; its row opens the edit dialog.
    if (win) {
      const row = await waitFor(30000, () => driver.execute(`
        const cell = document.querySelector('[data-testid=vds-assets-panel] tr[data-symbol=BTC] td:nth-child(5) button');
        return cell && cell.textContent === '60,000.10' ? cell.textContent : null;`), 500);
      check('the assets panel shows BTC with the phone\'s order as its nearest buy', row === '60,000.10', String(row));
      await new Promise((r) => setTimeout(r, 600));
      const table = crop(await grabScreen(), win);
      savePng(table, join(artefacts, 'vds-assets.png'));
      const tableColours = distinctColours(table, 50);
      check('the picture of the assets panel is not blank', tableColours >= 20, `${tableColours} colours`);
      const dialog = await waitFor(10000, () => driver.execute(`
        const open = document.querySelector('[data-testid=vds-asset-dialog] .vds-dialog-head');
        if (!open) { document.querySelector('[data-testid=vds-assets-panel] tr[data-symbol=BTC] td:nth-child(5) button')?.click(); return null; }
        return { title: open.textContent, price: document.querySelector('[data-testid=vds-asset-dialog] input')?.value };`), 300);
      check('its nearest-buy cell opens the edit dialog with the order\'s price',
        !!dialog && dialog.title.startsWith('Emir Düzenle: BTCUSDT') && Number(dialog.price) === 60000.1, JSON.stringify(dialog));
      await new Promise((r) => setTimeout(r, 400));
      const dialogPicture = crop(await grabScreen(), win);
      savePng(dialogPicture, join(artefacts, 'vds-asset-dialog.png'));
      const dialogColours = distinctColours(dialogPicture, 50);
      check('the picture of the edit dialog is not blank', dialogColours >= 20, `${dialogColours} colours`);
      const closed = await waitFor(5000, () => driver.execute(`
        document.querySelector('[data-testid=vds-asset-dialog] .vds-dialog-x')?.click();
        return !document.querySelector('[data-testid=vds-asset-dialog]');`), 300);
      check('✕ closes the dialog and the order stays', closed && (await book()).length === before.length + 1, String(closed));
      await panelPriceFeed(driver);
    }
  } finally {
    await driver.stop();
  }
}

runSuite('vds', main, 260000);
