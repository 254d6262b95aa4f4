// End to end: the dashboard's multi-chart grid in the real program, fed by the fake exchange.
// With two close-tracked assets and a logged-in user the grid shows one chart per asset; each
// chart holds the candles the fake serves, a working order of the open-order cache becomes a
// price line, and the candles are seen in a picture of the window (rising and falling colours).
// Expanding a chart shows it alone over the grid. Pictures are saved and must not be blank.
// Usage: node e2e/charts.mjs <program> <fake exchange base URL> <artefacts dir>
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { openMainPage, passFirstRun, waitForStartupLogin } from './page.mjs';
import { countColour, crop, distinctColours, findWindow, grabScreen, savePng } from './screen.mjs';

const [binary, exchange, artefacts] = process.argv.slice(2);
const MAIN_TITLE = 'NORVANE - Binance Grid Bot Trading Platform';
const INTERVAL = '15m';
const SYMBOLS = ['ETHUSDT', 'BTCUSDT'];
const RISING = [0x26, 0xa6, 0x9a];
const FALLING = [0xef, 0x53, 0x50];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function picture(file) {
  const w = await findWindow(MAIN_TITLE);
  if (!w || !w.viewable) return null;
  const part = crop(await grabScreen(), w);
  savePng(part, join(artefacts, file));
  return part;
}

const SHOW_DASHBOARD = `
  const [interval, symbols, order] = arguments;
  const e2e = window.__NORVANE_E2E__;
  const first = document.querySelector('.first-run-modal .start-button');
  if (first) first.click();
  const close = document.querySelector('[data-testid="login-dialog"] .close-button');
  if (close) close.click();
  window.__futuresAllOrders = [order];
  const s = e2e.useAppStore.getState();
  s.setLoggedInUser({ userCode: 'demo', userName: 'demo' });
  s.setAuthenticated(true);
  s.setLoginOpen(false);
  s.setVdsModeEnabled(false);
  s.setSelectedInterval(interval);
  e2e.useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', symbols);
  return true;
`;

const CHARTS = `
  return [...document.querySelectorAll('.multi-chart-container .trading-chart')].map((c) => {
    const box = c.querySelector('.chart-container');
    const r = box.getBoundingClientRect();
    return { symbol: c.dataset.symbol, candles: Number(box.dataset.candles || 0), lastClose: box.dataset.lastClose,
      lines: Number(box.dataset.lines || 0), canvases: box.querySelectorAll('canvas').length,
      width: Math.round(r.width), height: Math.round(r.height), expanded: c.classList.contains('expanded') };
  });
`;

async function main() {
  const driver = await Driver.start();
  try {
    await openMainPage(driver, binary, { scriptMs: 20000, hooks: true });
    const rows = await (await fetch(`${exchange}/fapi/v1/klines?symbol=ETHUSDT&interval=${INTERVAL}&limit=1000`)).json();
    const lastRest = Number(rows.at(-1)[4]);
    const order = { symbol: 'ETHUSDT', side: 'BUY', price: String(Math.round(lastRest * 0.99 * 100) / 100), origQty: '0.5',
      orderId: 424242, status: 'NEW' };
    // The start-up road opens the first-run screen and the login dialog in turn: both are let through.
    // The dialog signs the store out as it opens, so the hand-made sign-in waits for it.
    await passFirstRun(driver);
    if (!(await waitForStartupLogin(driver))) console.log('note the start-up showed no login dialog');
    await waitFor(15000, () => driver.execute(SHOW_DASHBOARD, [INTERVAL, SYMBOLS, order]).then(() => driver.execute(
      'return !document.querySelector(".first-run-modal") && !document.querySelector(\'[data-testid="login-dialog"]\') ? true : null')));
    await driver.execute(SHOW_DASHBOARD, [INTERVAL, SYMBOLS, order]);

    const charts = await waitFor(20000, async () => {
      const list = await driver.execute(CHARTS);
      return list.length === 2 && list.every((c) => c.candles > 0 && c.canvases > 0) ? list : null;
    });
    check('the grid shows one chart per close-tracked asset, alphabetically, each with candles drawn on canvas',
      !!charts && charts.map((c) => c.symbol).join() === 'BTCUSDT,ETHUSDT', JSON.stringify(charts ?? await driver.execute(CHARTS)));
    const eth = charts?.find((c) => c.symbol === 'ETHUSDT');
    const stored = await driver.execute(`
      const k = window.__NORVANE_E2E__.useMarketDataStore.getState().getKlines('ETHUSDT', arguments[0]);
      return { n: k.length, first: k[0]?.openTime, last: k.at(-1)?.openTime };`, [INTERVAL]);
    check('the ETHUSDT chart holds the candles the fake serves for the interval',
      !!eth && eth.candles === Math.min(rows.length, 1000) && stored.first === rows[0][0] && stored.n === eth.candles,
      JSON.stringify({ eth, stored, rest: { n: rows.length, first: rows[0][0] } }));
    const lastClose = eth ? Number(eth.lastClose) : NaN;
    check('its last candle closes near the fake\'s price', Math.abs(lastClose - lastRest) / lastRest < 0.05,
      JSON.stringify({ lastClose, lastRest }));
    const lines = await waitFor(5000, async () => {
      const list = await driver.execute(CHARTS);
      const e = list.find((c) => c.symbol === 'ETHUSDT');
      return e && e.lines >= 1 ? list : null;
    });
    check('the working ETHUSDT order is a price line on its chart, none on BTCUSDT',
      !!lines && lines.find((c) => c.symbol === 'BTCUSDT').lines === 0, JSON.stringify(lines));

    // Streamed prices of the fake's simulation move the last candle of the chart.
    const connected = await driver.executeAsync(`const [done] = arguments;
      window.__NORVANE_E2E__.useMarketDataStore.getState().connectWebSocket(['BTCUSDT', 'ETHUSDT'])
        .then(() => done(true), (e) => done(String(e)));`, []);
    // The three are read until they agree: the simulation streams on, and the price text is drawn
    // in a render after the candle's, so one read may fall between them.
    const LIVE = `
      const p = window.__NORVANE_E2E__.useMarketDataStore.getState().futuresTickers.ETHUSDT?.price;
      const box = document.querySelector('.trading-chart[data-symbol="ETHUSDT"] .chart-container');
      const c = Number(box.dataset.lastClose);
      return p > 0 && c === p ? { price: p, close: c, shown: document.querySelector('.trading-chart[data-symbol="ETHUSDT"] .current-price').textContent } : null;`;
    const agree = (x) => !!x && x.shown === `$${x.price.toFixed(2)}`;
    let live = null;
    await waitFor(15000, async () => {
      live = (await driver.execute(LIVE)) ?? live;
      return agree(live) ? live : null;
    });
    check('a streamed ETHUSDT price moves the last candle and the header price of its chart',
      connected === true && agree(live), JSON.stringify({ connected, live }));

    // A moment for the delayed re-measures and markers before the picture.
    await sleep(2500);
    const grid = await picture('multi-chart-grid.png');
    const colours = grid ? distinctColours(grid) : 0;
    check('the grid picture is not blank', colours > 20, `${colours} colours`);
    const candlePixels = grid ? countColour(grid, RISING) + countColour(grid, FALLING) : 0;
    check('rising and falling candles are seen in the picture', grid && countColour(grid, RISING) > 50 && countColour(grid, FALLING) > 50,
      `${candlePixels} candle pixels`);

    await driver.execute('document.querySelector(\'.trading-chart[data-symbol="ETHUSDT"] .expand-chart-btn\').click(); return true');
    const expanded = await waitFor(5000, async () => {
      const list = await driver.execute(CHARTS);
      return list.length === 1 && list[0].expanded && list[0].candles > 0 ? list : null;
    });
    check('expanding ETHUSDT shows it alone over the grid', !!expanded && expanded[0].symbol === 'ETHUSDT' &&
      await driver.execute('return document.querySelector(".charts-grid").classList.contains("has-expanded")'),
      JSON.stringify(expanded ?? await driver.execute(CHARTS)));
    await sleep(1800);
    const big = await picture('expanded-chart.png');
    const bigColours = big ? distinctColours(big) : 0;
    check('the expanded picture is not blank and shows candles',
      bigColours > 20 && countColour(big, RISING) + countColour(big, FALLING) > candlePixels / 2, `${bigColours} colours`);
    if (expanded) {
      check('the expanded chart is wider than a grid cell', expanded[0].width > (eth?.width ?? 0) * 2,
        JSON.stringify({ cell: eth?.width, expanded: expanded[0].width }));
    }

    // The pointer over the expanded chart's candles (moved by the X server, as a mouse would)
    // shows the crosshair box of the candle under it.
    const PANE = `
      const chart = document.querySelector('.expanded-chart-overlay .trading-chart');
      const pane = [...chart.querySelectorAll('.chart-container canvas')].sort((a, b) => b.width * b.height - a.width * a.height)[0];
      const r = pane.getBoundingClientRect();
      return { x: r.left + r.width * 0.7, y: r.top + r.height * 0.4, top: window.outerHeight - window.innerHeight };`;
    const BOX = `
      const box = document.querySelector('.expanded-chart-overlay [data-testid=chart-crosshair-box]');
      return box ? [...box.children].map((c) => c.textContent) : null;`;
    const win = await findWindow(MAIN_TITLE);
    const at = await driver.execute(PANE);
    const hover = win && at ? await waitFor(5000, async () => {
      for (const dx of [0, 3]) {
        await promisify(execFile)('xdotool', ['mousemove', String(Math.round(win.x + at.x + dx)), String(Math.round(win.y + at.top + at.y))]);
        await sleep(150);
      }
      return driver.execute(BOX);
    }, 300) : null;
    check('the crosshair box shows the time, Open, High, Low, Close and Volume of the candle under the pointer',
      !!hover && /\d{2}:\d{2}/.test(hover[0]) && ['Open: ', 'High: ', 'Low: ', 'Close: '].every((label, i) => hover[i + 1].startsWith(label) && Number(hover[i + 1].slice(label.length)) > 0) &&
        /^Volume: [\d,]+$/.test(hover[5]),
      JSON.stringify({ hover, win, at }));
    if (hover) {
      await sleep(300);
      const boxed = await picture('crosshair-box.png');
      const boxColours = boxed ? distinctColours(boxed) : 0;
      check('the picture with the crosshair box is not blank', boxColours > 20, `${boxColours} colours`);
    }

    await driver.execute('document.querySelector(".expanded-chart-overlay .expand-chart-btn").click(); return true');
    const back = await waitFor(5000, async () => {
      const list = await driver.execute(CHARTS);
      return list.length === 2 ? list : null;
    });
    check('the expand button of the expanded chart returns to the grid', !!back, 'still expanded');

    // The asset pop-up of ETHUSDT: it has a working order, so it opens on the store's interval,
    // reads 200 candles of the fake and shows the last 120 with the scanned score on its gauge.
    await driver.execute('window.__closePopup = window.__NORVANE_E2E__.mountAssetPopup("ETHUSDT", { combinedScore: 80, rsi: 25 }); return true');
    const popup = await waitFor(10000, () => driver.execute(`
      const p = document.querySelector('.asset-analysis-popup');
      if (!p || Number(p.dataset.rows) === 0) return null;
      return { rows: Number(p.dataset.rows), interval: p.dataset.interval,
        gauge: p.querySelector('.popup-gauge-text')?.textContent, panels: p.querySelectorAll('.popup-subchart-svg').length,
        candles: p.querySelectorAll('[data-testid="popup-price-chart"] g rect[fill="#26a69a"], [data-testid="popup-price-chart"] g rect[fill="#ef5350"]').length,
        rsi: [...p.querySelectorAll('.popup-verdict')].map((v) => v.textContent)[0],
        coin: p.querySelector('.popup-coin-card .popup-section-title')?.textContent ?? null };`));
    check('the pop-up shows 120 rows of 15m candles with four indicator panels',
      !!popup && popup.rows === 120 && popup.interval === '15m' && popup.panels === 4 && popup.candles >= 200, JSON.stringify(popup));
    check('its gauge shows the scanned score and the scanned RSI decides the RSI verdict',
      !!popup && /\(80%\)$/.test(popup.gauge) && /Oversold|Aşırı Satım/i.test(popup.rsi), JSON.stringify(popup));
    check('its coin card shows the built-in summary of ETH', !!popup && /^Ethereum \(ETH\) · /.test(popup.coin ?? ''), JSON.stringify(popup?.coin));
    await sleep(500);
    const pop = await picture('asset-popup.png');
    const popColours = pop ? distinctColours(pop) : 0;
    check('the pop-up picture is not blank', popColours > 20, `${popColours} colours`);
    await driver.execute('window.__closePopup(); return true');

    // The opportunity scanner page scans the low-risk tier against the fake's tickers and candles.
    await driver.execute(`window.dispatchEvent(new CustomEvent('norvane:navigate-page', { detail: 'occasion-analyse' }));
      return true`);
    const page = await waitFor(5000, () => driver.execute('return !!document.querySelector(\'[data-testid="occasion-page"]\')'));
    check('the sidebar\'s page switch shows the opportunity scanner', !!page, 'no scanner page');
    await driver.execute('document.querySelector(".occasion-scan-btn").click(); return true');
    const scanned = await waitFor(60000, () => driver.execute(`
      const done = window.__NORVANE_E2E__.useAppStore.getState().events.map((e) => e.message)
        .find((m) => m.startsWith('Opportunity scan (LOW) finished!'));
      if (!done) return null;
      const stored = JSON.parse(localStorage.getItem('norvane_occasion_scanned_assets') || '[]');
      if (stored.length > 0 && !document.querySelector('.occasion-table tbody tr')) return null;
      return { done, stored: stored.map((r) => [r.symbol, r.indicators.combinedScore, r.volume24h]),
        rows: document.querySelectorAll('.occasion-table tbody tr').length };`), 500);
    const found = scanned ? Number(/Found (\d+)/.exec(scanned.done)?.[1]) : -1;
    check('the low-risk scan finishes and stores one result per scanned pair',
      !!scanned && found === scanned.stored.length && scanned.stored.every(([s, score]) => s.endsWith('USDT') && score >= 5 && score <= 95),
      JSON.stringify(scanned));
    const liquid = scanned ? scanned.stored.filter(([, , v]) => v >= 15_000_000).length : 0;
    check('both futures rankings list every liquid result', !!scanned && scanned.rows === 2 * liquid, JSON.stringify({ liquid, rows: scanned?.rows }));
    await sleep(300);
    const occ = await picture('occasion-page.png');
    const occColours = occ ? distinctColours(occ) : 0;
    check('the scanner picture is not blank', occColours > 20, `${occColours} colours`);
  } finally {
    await driver.stop();
  }
}

await runSuite('charts', main, 130000);
