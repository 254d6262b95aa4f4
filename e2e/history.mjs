// End to end: the control panel. Three market orders fill at the fake exchange; the panel,
// shown through the root's page switch, refreshes through its own window.__handleRefreshTable and
// shows the fills' totals; its export (with the save dialog replaced by a fixed path) writes a
// workbook under the download folder, which is read back; the export command refuses a path
// outside that folder; the account status report opens over the window with the fills' figures;
// a picture of the panel and one of the report are saved and must not be blank.
// Usage: node e2e/history.mjs <program> <fake exchange base URL> <password> <api key> <api secret>
//        <download folder> <artefact directory>
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { inflateRawSync } from 'node:zlib';
import { Driver, check, runSuite } from './webdriver.mjs';
import { invoke, loginAndStoreKeys, openMainPage, passFirstRun, waitForStartupLogin } from './page.mjs';
import { crop, distinctColours, findWindow, grabScreen, savePng } from './screen.mjs';

const [binary, , password, apiKey, apiSecret, downloads, artefacts] = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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

const SHOW_PANEL = `
  const [userCode] = arguments;
  const app = window.__NORVANE_E2E__.useAppStore.getState();
  app.setAuthenticated(true);
  app.setLoggedInUser({ userCode });
  app.setBinanceEnabled(true);
  // The desktop layout, whose page area the panel is drawn in (the compact mode has none).
  app.setVdsModeEnabled(false);
  app.setLoginOpen(false);
  // The panel lists the symbols of the stored snapshot; this one has no figures yet.
  localStorage.setItem('tradeHistory:snapshot:' + userCode + ':futures',
    JSON.stringify({ updatedAt: Date.now(), cacheVersion: 3, rowMetricsBySymbol: { BTCUSDT: {} } }));
  window.dispatchEvent(new CustomEvent('norvane:navigate-page', { detail: 'control-panel' }));
  return true;
`;

const REFRESH = `
  const done = arguments[0];
  if (typeof window.__handleRefreshTable !== 'function') {
    const body = document.querySelector('.page-body');
    return done({ ok: false, reason: 'no refresh hook', page: body ? body.dataset.page : null,
      app: !!document.querySelector('.app'), nav: [...document.querySelectorAll('.nav-item')].map((b) => b.textContent) });
  }
  window.__handleRefreshTable().then(() => done({ ok: true }), (e) => done({ ok: false, reason: String(e) }));
`;

const CELLS = `
  const row = document.querySelector('[data-row="futures:BTCUSDT"]');
  if (!row) return null;
  const cell = (name) => row.querySelector('[data-cell="' + name + '"]').textContent;
  return {
    buy: cell('buy-qty'), sell: cell('sell-qty'), avgBuy: cell('avg-buy'), avgSell: cell('avg-sell'), pnl: cell('pnl'),
    total: document.querySelector('[data-testid="pnl-total"]').textContent,
  };
`;

const EXPORT = `
  const [userCode, path, done] = arguments;
  const snap = JSON.parse(localStorage.getItem('tradeHistory:snapshot:' + userCode + ':futures'));
  const metrics = { 'futures:BTCUSDT': snap.rowMetricsBySymbol.BTCUSDT };
  window.__NORVANE_E2E__.exportTradeRows(userCode, [{ market: 'futures', symbol: 'BTCUSDT' }], metrics, async () => path)
    .then((v) => done({ ok: v !== null, value: v }), (e) => done({ ok: false, reason: String(e) }));
`;

const OPEN_REPORT = `
  window.dispatchEvent(new CustomEvent('openDetailedReport', { detail: { symbol: 'BTCUSDT', marketType: 'futures' } }));
  return true;
`;

const REPORT = `
  const report = document.querySelector('[data-testid="account-report"]');
  if (!report) return null;
  const side = report.querySelector('[data-testid="report-trades"]');
  const figure = (name) => side.querySelector('[data-figure="' + name + '"]')?.textContent ?? null;
  return {
    loading: !!report.querySelector('.report-loading'),
    positions: report.querySelector('[data-table="positions"] caption')?.textContent ?? null,
    trades: side.querySelectorAll('tbody tr').length,
    avgBuy: figure('avg-buy'), avgSell: figure('avg-sell'), pnl: figure('pnl'),
    errors: report.querySelector('.report-errors')?.textContent ?? null,
    hooks: typeof window.__refreshFilledStatsSnapshot === 'function' && typeof window.__syncDetailedControlPanelStats === 'function',
  };
`;

function money(v) {
  return v < 0 ? `-$${Math.abs(v).toFixed(2)}` : `$${v.toFixed(2)}`;
}

async function main() {
  const driver = await Driver.start();
  try {
    await openMainPage(driver, binary, { scriptMs: 60000, hooks: true });
    const call = (cmd, args = {}) => invoke(driver, cmd, args);
    const { login, saved } = await loginAndStoreKeys(driver, { password, apiKey, apiSecret });
    check('logged in with the keys in the vault', login.ok && saved.ok, JSON.stringify({ login: login.ok || login.reason, saved }));
    // The start-up's login dialog is waited for, so that the hand-made sign-in of the panel is not
    // signed out by its opening steps.
    await passFirstRun(driver);
    if (!(await waitForStartupLogin(driver))) console.log('note the start-up showed no login dialog');

    const orders = [];
    for (const [side, quantity] of [['BUY', 0.02], ['BUY', 0.01], ['SELL', 0.015]]) {
      orders.push(await call('create_futures_market_order', { userCode: 'demo', symbol: 'BTCUSDT', side, quantity }));
    }
    check('three market orders filled at the fake', orders.every((o) => o.ok), JSON.stringify(orders.map((o) => o.reason ?? 'ok')));
    const fills = await call('get_user_trades_all_from_id', { userCode: 'demo', marketType: 'futures', symbol: 'BTCUSDT' });
    check('the fills are readable', fills.ok && fills.value.length >= 3, JSON.stringify(fills.reason ?? fills.value?.length));
    // The history reads of the real program against the fake's paging and probes.
    const orderIds = [...new Set(fills.value.map((t) => t.orderId))].sort((a, b) => a - b);
    const since = await call('get_futures_all_orders_with_start_time', { userCode: 'demo', symbols: ['BTCUSDT', 'ETHUSDT'], assetOrderIds: { BTCUSDT: orderIds[1] } });
    check('the orders from an order id leave the older one out', since.ok && since.value.length === 2 &&
      since.value.every((o) => o.orderId >= orderIds[1]), JSON.stringify(since.reason ?? since.value?.map((o) => o.orderId)));
    const filled = await call('get_filled_order_history', { userCode: 'demo', symbol: 'BTC', limit: 20 });
    check('the filled-order history completes the symbol', filled.ok && filled.value.length === 3 &&
      filled.value.every((o) => o.symbol === 'BTCUSDT' && o.status === 'FILLED'), JSON.stringify(filled.reason ?? filled.value?.length));
    const traded = await call('get_traded_symbols', { userCode: 'demo', marketType: 'futures', symbolContains: 'BTC' });
    check('the traded-symbol probe finds the traded symbol', traded.ok && traded.value.includes('BTCUSDT'), JSON.stringify(traded));
    const hostile = await call('get_traded_symbols', { userCode: 'demo', marketType: 'futures', skipSymbols: ['../x'] });
    check('a hostile symbol list is refused without its value', !hostile.ok && !String(hostile.reason).includes('../x'), JSON.stringify(hostile));
    const sum = (side, f) => fills.value.filter((t) => (t.side ?? (t.is_buyer ? 'BUY' : 'SELL')) === side)
      .reduce((a, t) => a + f(t), 0);
    const buyQty = sum('BUY', (t) => Number(t.qty));
    const sellQty = sum('SELL', (t) => Number(t.qty));
    const avgBuy = sum('BUY', (t) => Number(t.qty) * Number(t.price)) / buyQty;
    const avgSell = sum('SELL', (t) => Number(t.qty) * Number(t.price)) / sellQty;
    const pnl = (avgSell - avgBuy) * Math.min(buyQty, sellQty);

    // The first-run screen of the fresh data directory would cover the page in the picture.
    await driver.execute(`for (const b of document.querySelectorAll('button')) if (/Start NORVANE/.test(b.textContent)) b.click();`);
    await call('maximize_window');
    // On a loaded machine the page may take a while to lay out: ask again until the panel is up.
    for (let i = 0; i < 60; i += 1) {
      if (i % 5 === 0) await driver.execute(SHOW_PANEL, ['demo']);
      await sleep(200);
      if (await driver.execute(`return typeof window.__handleRefreshTable === 'function';`)) break;
    }
    const refresh = await driver.executeAsync(REFRESH, []);
    check('the panel\'s refresh runs', refresh.ok, JSON.stringify(refresh));
    let cells = null;
    for (let i = 0; i < 25 && !(cells && cells.buy); i += 1) {
      await sleep(200);
      cells = await driver.execute(CELLS);
    }
    check('the row shows the bought and sold quantity', cells && Number(cells.buy) === Number(buyQty.toFixed(4)) &&
      Number(cells.sell) === Number(sellQty.toFixed(4)), JSON.stringify({ cells, buyQty, sellQty }));
    check('the row shows the averages and the profit', cells && cells.avgBuy === money(avgBuy) &&
      cells.avgSell === money(avgSell) && cells.pnl === money(pnl), JSON.stringify({ cells, avgBuy, avgSell, pnl }));
    check('the column head shows the market\'s total profit', cells && cells.total === `Total PnL ${money(pnl)}`,
      JSON.stringify(cells?.total));

    await sleep(300);
    const screen = await grabScreen();
    const win = await findWindow('NORVANE - Binance Grid Bot Trading Platform');
    const picture = win ? crop(screen, win) : screen;
    savePng(picture, join(artefacts, 'control-panel.png'));
    const colours = distinctColours(picture, 50);
    check('the picture of the control panel is not blank', colours >= 8, `${colours} colours`);

    // The account status report over the main window, opened as the orders panel opens it.
    await driver.execute(OPEN_REPORT);
    let report = null;
    for (let i = 0; i < 60 && !(report && !report.loading && report.trades > 0 && report.avgSell !== '-'); i += 1) {
      await sleep(250);
      report = await driver.execute(REPORT);
    }
    const near = (text, v) => text !== null && Math.abs(Number(String(text).replace(/[$,]/g, '')) - v) < 0.01;
    check('the report opens with its tables and no failed read', report && report.positions?.startsWith('Active Positions') &&
      report.errors === null && report.hooks, JSON.stringify(report));
    check('the report lists the fills of the asset', report && report.trades >= 1 && report.trades <= fills.value.length,
      JSON.stringify({ trades: report?.trades, fills: fills.value.length }));
    check('the report shows the fills\' averages and profit', report && near(report.avgBuy, avgBuy) && near(report.avgSell, avgSell) &&
      near(report.pnl, Math.abs(pnl)), JSON.stringify({ report, avgBuy, avgSell, pnl }));
    await sleep(300);
    const reportScreen = await grabScreen();
    const reportPicture = win ? crop(reportScreen, win) : reportScreen;
    savePng(reportPicture, join(artefacts, 'account-report.png'));
    const reportColours = distinctColours(reportPicture, 50);
    check('the picture of the report is not blank', reportColours >= 8, `${reportColours} colours`);
    await driver.execute(`for (const b of document.querySelectorAll('[data-testid="account-report"] button')) if (b.textContent === 'Close') b.click();`);

    const target = join(downloads, 'reports', 'btc-report');
    const exported = await driver.executeAsync(EXPORT, ['demo', target]);
    check('the export answers the written path', exported.ok && exported.value === `${target}.xlsx`, JSON.stringify(exported));
    let sheet = '';
    let names = '';
    if (existsSync(`${target}.xlsx`)) {
      const zip = unzip(`${target}.xlsx`);
      names = zip['xl/workbook.xml'] ?? '';
      sheet = zip['xl/worksheets/sheet1.xml'] ?? '';
    }
    check('the workbook lies under the download folder with its sheet', names.includes('name="Futures_BTCUSDT"'), names.slice(0, 200));
    const rows = (sheet.match(/<row /g) ?? []).length;
    check('the sheet has the summary, the header and one row per fill', rows === 3 + fills.value.length,
      `${rows} rows for ${fills.value.length} fills`);

    const outside = await call('export_trades_to_xlsx', {
      userCode: 'demo', selections: [{ marketType: 'futures', symbol: 'BTCUSDT' }], outputPath: `${downloads}/../escape.xlsx`,
    });
    check('a path outside the download folder is refused', !outside.ok &&
      outside.reason === 'Export path must be the file chosen in the save dialog or inside the download folder', JSON.stringify(outside));
    check('nothing was written outside', !existsSync(join(downloads, '..', 'escape.xlsx')), 'escape.xlsx exists');
  } finally {
    await driver.stop();
  }
}

await runSuite('history', main, 140000);
