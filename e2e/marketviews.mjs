// End to end: the reader window and the header chart in the real program. A loopback server of
// this script stands for an outside news site and for the translation and speech service (their
// addresses are the program's settings). The reader window opens only web addresses, shows the
// page, gives it no command bridge (its attempt is refused and logged), translates a selection
// through the native bridge, follows a language change of the main window and closes. Hovering
// the header's BTC price opens the header chart with the fake exchange's candles. Pictures are
// saved and must not be blank.
// The on-chain page runs against the fake account service's on-chain sources (their hosts are
// browser settings): with the sources down every figure is flagged simulated, marked on the page
// and raises no alert or toast even past every threshold; the fear-and-greed source is then set
// in the page's sources section (an invalid address refused), its figure comes in at once without
// a mark, and with every index input fetched the extreme-greed alert follows the fetched index;
// the page's pictures are saved and its PDF report written to the download folder.
// Usage: node e2e/marketviews.mjs <program> <fake exchange base URL> <artefacts dir> <program log> <account service URL>
import { createServer } from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { invoke, openMainPage, passFirstRun, TYPE, waitForStartupLogin } from './page.mjs';
import { countColour, crop, distinctColours, findWindow, grabScreen, savePng } from './screen.mjs';

const [binary, exchangeUrl, artefacts, programLog, accountUrl] = process.argv.slice(2);
const MAIN_TITLE = 'NORVANE - Binance Grid Bot Trading Platform';
const READER_TITLE = 'Norvane reader check';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// What the outside page learns about its window, reported back to the server.
const NEWS_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>news</title>
<style>body{background:#fdf6e3;color:#073642;font:20px serif;margin:40px}h1{color:#b58900}</style></head>
<body><h1>Markets today</h1><p id="lead">Bitcoin rose sharply this morning.</p>
<script>
  const report = (what, value) => fetch('/report?' + new URLSearchParams({ what, value: String(value) }));
  report('api', typeof window.__NORVANE__);
  const ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!ipc) report('bridge', 'absent');
  else ipc.postMessage(JSON.stringify({ cmd: 'get_app_version', args: {} }))
    .then((v) => report('bridge', 'answered ' + v), (e) => report('bridge', 'refused ' + e));
  report('reader', typeof window.__norvane_receive_translation);
  // A selection and its mouse-up, as a reader makes them: the toolbar's translate button appears.
  setTimeout(() => {
    const range = document.createRange();
    range.selectNodeContents(document.getElementById('lead'));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    document.getElementById('lead').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    setTimeout(() => {
      const button = document.querySelector('.norvane-toolbar .norvane-btn-primary');
      report('toolbar', button ? button.textContent : 'none');
      if (button) button.click();
      const poll = setInterval(() => {
        const body = document.querySelector('.norvane-card-body');
        if (body && !/\\.\\.\\.$/.test(body.textContent)) {
          clearInterval(poll);
          report('card', document.querySelector('.norvane-card-title').textContent + ' | ' + body.textContent);
          document.getElementById('qiro-speak-trans')?.click();
        }
      }, 100);
    }, 300);
  }, 500);
</script></body></html>`;

function startOutside() {
  const seen = { reports: {}, translate: [], speech: [] };
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/news') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(NEWS_PAGE);
    } else if (url.pathname === '/report') {
      seen.reports[url.searchParams.get('what')] = url.searchParams.get('value');
      res.writeHead(204).end();
    } else if (url.pathname === '/translate_a/single') {
      seen.translate.push(Object.fromEntries(url.searchParams));
      const tl = url.searchParams.get('tl');
      const text = tl === 'ru' ? 'Биткоин резко вырос.' : '<b>Bitcoin</b> bu sabah sert yükseldi.';
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify([[[text, url.searchParams.get('q'), null]], null, 'en']));
    } else if (url.pathname === '/translate_tts') {
      seen.speech.push(Object.fromEntries(url.searchParams));
      res.writeHead(200, { 'content-type': 'audio/mpeg' });
      res.end(Buffer.from([0x49, 0x44, 0x33, 0x03, 0x00]));
    } else {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, seen, base: `http://127.0.0.1:${server.address().port}` })));
}

async function picture(title, file) {
  const w = await findWindow(title);
  if (!w || !w.viewable) return null;
  const part = crop(await grabScreen(), w);
  savePng(part, join(artefacts, file));
  return part;
}

const SHOW_DASHBOARD = `
  const e2e = window.__NORVANE_E2E__;
  const first = document.querySelector('.first-run-modal .start-button');
  if (first) first.click();
  const close = document.querySelector('[data-testid="login-dialog"] .close-button');
  if (close) close.click();
  const s = e2e.useAppStore.getState();
  s.setLoggedInUser({ userCode: 'demo', userName: 'demo' });
  s.setAuthenticated(true);
  s.setLoginOpen(false);
  s.setVdsModeEnabled(false);
  s.setSelectedInterval('15m');
  return true;
`;

const ONCHAIN_STATE = `
  const d = window.__onchainData;
  if (!d) return null;
  return { data: d, page: !!document.querySelector('[data-testid="onchain-page"]'),
    marks: document.querySelectorAll('[data-testid="onchain-page"] [data-simulated="true"]').length,
    markedGauges: [...document.querySelectorAll('[data-testid="onchain-page"] [data-gauge]')]
      .filter((g) => g.querySelector('[data-simulated]')).map((g) => g.dataset.gauge),
    toasts: document.querySelectorAll('.onchain-toast').length,
    feedRows: document.querySelectorAll('[data-testid="onchain-whale-feed"] tbody tr').length,
    chartCanvases: document.querySelectorAll('.onchain-history-chart canvas').length };`;

async function onchainPage(driver) {
  const control = (down) => fetch(`${accountUrl}/__fake/onchain?down=${down}`, { method: 'POST' });
  await control(1);
  // The sources' hosts, and thresholds every made-up figure would cross.
  await driver.execute(`const [base] = arguments;
    const set = (k, v) => localStorage.setItem(k, v);
    set('norvane_onchain_fng_url', ''); set('norvane_onchain_futures_data_url', base);
    set('norvane_onchain_eth_rpc_url', base + '/rpc'); set('norvane_onchain_tvl_url', base);
    set('norvane_alerts_enabled', 'true'); set('norvane_alert_min_fng', '100'); set('norvane_alert_max_fng', '0');
    set('norvane_alert_max_gas', '1'); set('norvane_alert_min_taker_buy', '60'); set('norvane_alert_whale_value', '1000000');
    window.dispatchEvent(new Event('settingsUpdated'));
    document.querySelector('.sidebar-nav [data-page="onchain-analyses"]').click(); return true`, [accountUrl]);
  const down = await waitFor(20000, () => driver.execute(ONCHAIN_STATE).then((s) => (s && s.page && s.chartCanvases > 0 ? s : null)));
  // A refresh against the down sources, and a live whale transfer above the whale threshold.
  await sleep(13500);
  const downState = await driver.execute(ONCHAIN_STATE);
  const flags = downState?.data?.simulated ?? {};
  check('with every source down the page shows its figures, each flagged simulated and marked',
    !!down && typeof downState.data.unifiedIndex === 'number' && Object.values(flags).length === 10 &&
      Object.values(flags).every((f) => f === true) && downState.marks >= 10 && downState.feedRows === 150,
    JSON.stringify({ flags, marks: downState?.marks, rows: downState?.feedRows }));
  check('simulated figures past every threshold raise no alert and no toast',
    Array.isArray(downState?.data?.alertsLog) && downState.data.alertsLog.length === 0 && downState.toasts === 0,
    JSON.stringify({ alerts: downState?.data?.alertsLog, toasts: downState?.toasts }));

  await control(0);
  // Greed level 1: once every input of the fetched index is in, the index crosses it.
  await driver.execute(`localStorage.setItem('norvane_alert_min_fng', '0'); localStorage.setItem('norvane_alert_max_fng', '1');
    localStorage.setItem('norvane_alert_max_gas', '40'); localStorage.setItem('norvane_alert_min_taker_buy', '49');
    localStorage.setItem('norvane_alert_whale_value', '20000000');
    window.dispatchEvent(new Event('settingsUpdated')); return true`);
  const partly = await waitFor(20000, () => driver.execute(ONCHAIN_STATE).then((s) => (s && s.data.simulated.defiTvl === false ? s : null)));
  check('with no fear-and-greed source set its figure stays simulated, the fetched index is unknown and no alert follows',
    !!partly && partly.data.simulated.currentFng === true && partly.data.measuredIndex === null && partly.data.alertsLog.length === 0,
    JSON.stringify({ simulated: partly?.data?.simulated, measured: partly?.data?.measuredIndex, alerts: partly?.data?.alertsLog }));

  // The trader sets the source in the page: an invalid address is refused, a loopback one taken at once.
  const FIELD = '[data-testid="onchain-sources"] [data-source="fng"] input';
  await driver.execute('document.querySelector(".onchain-sources-toggle").click(); return true');
  await waitFor(5000, () => driver.execute(`return !!document.querySelector('${FIELD}') || null`));
  await driver.execute(TYPE, [FIELD, 'ftp://127.0.0.1/fng']);
  await driver.execute(`document.querySelector('${FIELD}').dispatchEvent(new FocusEvent('focusout', { bubbles: true })); return true`);
  const refusedEntry = await waitFor(5000, () => driver.execute(`const f = document.querySelector('${FIELD}');
    return f.getAttribute('aria-invalid') === 'true' ? { stored: localStorage.getItem('norvane_onchain_fng_url'),
      note: !!document.querySelector('[data-source="fng"] .onchain-source-invalid') } : null`));
  check('the sources section refuses an address that is not http or https and stores nothing',
    !!refusedEntry && refusedEntry.stored === '' && refusedEntry.note, JSON.stringify(refusedEntry));
  await driver.execute(TYPE, [FIELD, `${accountUrl}/`]);
  await driver.execute(`document.querySelector('${FIELD}').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })); return true`);
  // Until the figure has come in and the gauges are drawn again from it (their marks follow the
  // data one render later).
  const GAUGE_FLAG = { whale: 'whaleAccumulationRatio', fng: 'currentFng', taker: 'binanceTakerBuyRatio', ls: 'btcLongRatio' };
  const drawn = (s) => JSON.stringify(s.markedGauges) === JSON.stringify(Object.keys(GAUGE_FLAG).filter((g) => s.data.simulated[GAUGE_FLAG[g]]));
  const up = await waitFor(20000, () => driver.execute(ONCHAIN_STATE).then((s) => (s && s.data.simulated.currentFng === false && drawn(s) ? s : null)), 100);
  const d = up?.data ?? {};
  const stored = await driver.execute(`return [localStorage.getItem('norvane_onchain_fng_url'), document.querySelector('${FIELD}').getAttribute('aria-invalid')]`);
  check('the address set in the page is stored and the fear-and-greed figure comes from it at once, without a simulated mark',
    !!up && stored[0] === accountUrl.replace(/\/+$/, '') && stored[1] === 'false' && d.currentFng === 48 && !up.markedGauges.includes('fng'),
    JSON.stringify({ stored, currentFng: d.currentFng, gauges: up?.markedGauges }));
  check('with the sources up the fetched figures carry no simulated flag and the made-up ones still do',
    !!up && d.binanceTakerBuyRatio === 52.38 && d.btcLongRatio === 53.1 && d.ethGasPrice === 25 &&
      d.defiTvl === 91200000000 && d.simulated.binanceTakerBuyRatio === false && d.simulated.ethGasPrice === false &&
      d.simulated.defiTvl === false && d.simulated.stablecoinInflow === true && d.simulated.unifiedIndex === true &&
      JSON.stringify(up.markedGauges) === JSON.stringify(['whale', 'fng', 'taker', 'ls'].filter((g) =>
        d.simulated[{ whale: 'whaleAccumulationRatio', fng: 'currentFng', taker: 'binanceTakerBuyRatio', ls: 'btcLongRatio' }[g]])) &&
      up.markedGauges[0] === 'whale',
    JSON.stringify({ d: { ...d, alertsLog: undefined, outlook: undefined }, gauges: up?.markedGauges }));
  const greed = (up?.data?.alertsLog ?? []).filter((a) => a.type === 'greed' || a.type === 'fear');
  check('with every index input fetched the extreme-greed alert is raised once, on the fetched index',
    typeof d.measuredIndex === 'number' && greed.length === 1 && greed[0].type === 'greed' &&
      JSON.stringify(greed[0].params) === JSON.stringify(['1', String(d.measuredIndex)]),
    JSON.stringify({ measured: d.measuredIndex, alerts: up?.data?.alertsLog }));
  await sleep(800);
  const panelBox = await driver.execute(`const r = document.querySelector('[data-testid="onchain-sources"]').getBoundingClientRect();
    return { x: Math.max(0, Math.round(r.left)), y: Math.max(0, Math.round(r.top)), width: Math.round(Math.min(r.width, innerWidth)),
      height: Math.round(Math.min(r.bottom, innerHeight) - Math.max(0, r.top)) };`);
  const withPanel = await picture(MAIN_TITLE, 'onchain-sources.png');
  const panel = withPanel && panelBox.width > 0 && panelBox.height > 0 ? crop(withPanel, panelBox) : null;
  const panelColours = panel ? distinctColours(panel) : 0;
  check('the sources section is drawn on screen, not blank', panelColours > 10, JSON.stringify({ panelBox, panelColours }));
  await driver.execute('document.querySelector(".onchain-sources-toggle").click(); return true');
  await sleep(800);
  const shot = await picture(MAIN_TITLE, 'onchain-page.png');
  const colours = shot ? distinctColours(shot) : 0;
  check('the on-chain page picture is not blank', colours > 20, `${colours} colours`);

  await driver.execute('delete document.body.dataset.onchainPdf; document.querySelector(".onchain-pdf").click(); return true');
  const written = await waitFor(40000, () => driver.execute('return document.body.dataset.onchainPdf || null'), 250);
  const bytes = written && existsSync(written) ? readFileSync(written) : null;
  check('the PDF report is written to the download folder under its dated name',
    !!bytes && /\/Downloads\/NORVANE_OnChain_Raporu_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}\.pdf$/.test(written) &&
      bytes.subarray(0, 5).toString('latin1') === '%PDF-' && statSync(written).size > 20000,
    JSON.stringify({ written, size: bytes?.length }));
}

async function main() {
  const outside = await startOutside();
  // The program reads its outside hosts from the environment the driver hands on.
  process.env.NORVANE_TRANSLATE_URL = outside.base;
  process.env.NORVANE_TTS_URL = outside.base;
  process.env.NORVANE_TRANSLATE_PAGE_URL = outside.base;
  const driver = await Driver.start();
  try {
    await openMainPage(driver, binary, { scriptMs: 20000, hooks: true });
    await passFirstRun(driver);
    if (!(await waitForStartupLogin(driver))) console.log('note the start-up showed no login dialog');
    await waitFor(15000, () => driver.execute(SHOW_DASHBOARD).then(() => driver.execute(
      'return !document.querySelector(".first-run-modal") && !document.querySelector(\'[data-testid="login-dialog"]\') ? true : null')));

    // Only web addresses open.
    const refused = [];
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'data:text/html,<b>x</b>', 'norvane://localhost/']) {
      const r = await invoke(driver, 'open_in_app_browser', { url, title: READER_TITLE });
      refused.push([url, r.ok, String(r.error ?? r.reason ?? r.value)]);
    }
    check('the reader refuses every address that is not http or https',
      refused.every(([, ok, e]) => !ok && /Invalid URL/.test(e)) && !(await findWindow(READER_TITLE)), JSON.stringify(refused));

    const opened = await invoke(driver, 'open_in_app_browser', { url: `${outside.base}/news`, title: READER_TITLE, language: 'tr' });
    check('a loopback news page opens in the reader window', opened.ok, JSON.stringify(opened));
    const card = await waitFor(20000, () => (outside.seen.reports.card ? outside.seen.reports : null), 200);
    check('the outside page has neither the page API nor a working command bridge',
      outside.seen.reports.api === 'undefined' && /^(absent|refused )/.test(outside.seen.reports.bridge ?? ''),
      JSON.stringify(outside.seen.reports));
    const log = programLog && existsSync(programLog) ? readFileSync(programLog, 'utf8') : '';
    check('its attempt at the bridge is refused and logged',
      outside.seen.reports.bridge === 'absent' || log.includes('command refused: the page of outside window news_browser has no bridge'),
      outside.seen.reports.bridge);
    check('the reader script runs in the page and offers Turkish texts', outside.seen.reports.reader === 'function' &&
      /Çevir/.test(outside.seen.reports.toolbar ?? ''), JSON.stringify(outside.seen.reports));
    check('a translation goes out through the native bridge and comes back into the card as text',
      !!card && outside.seen.translate[0]?.tl === 'tr' && outside.seen.translate[0]?.client === 'gtx' &&
        outside.seen.translate[0]?.q === 'Bitcoin rose sharply this morning.' &&
        card.card === '🌐 Türkçe Çeviri | Bitcoin bu sabah sert yükseldi.', JSON.stringify({ card, sent: outside.seen.translate }));
    const spoke = await waitFor(10000, () => (outside.seen.speech.length ? outside.seen.speech : null));
    check('reading the translation aloud asks the speech service for it', !!spoke && spoke[0].tl === 'tr' &&
      spoke[0].q === 'Bitcoin bu sabah sert yükseldi.', JSON.stringify(outside.seen.speech));
    await sleep(800);
    const shot = await picture(READER_TITLE, 'reader-window.png');
    const colours = shot ? distinctColours(shot) : 0;
    check('the reader window picture is not blank', colours > 20, `${colours} colours`);

    // A language change of the main window reaches the reader, which translates again in Russian.
    await driver.executeAsync(`const [done] = arguments;
      window.__NORVANE__.event.emit('norvane:language-changed', { language: 'ru' }).then(() => done(true), (e) => done(String(e)));`, []);
    const again = await waitFor(10000, () => outside.seen.translate.find((t) => t.tl === 'ru') ?? null);
    check('a language change of the main window makes the open card translate again in Russian', !!again,
      JSON.stringify(outside.seen.translate));

    const closed = await invoke(driver, 'close_in_app_browser', {});
    const gone = await waitFor(5000, async () => ((await findWindow(READER_TITLE)) ? null : true));
    check('close_in_app_browser closes the reader window and leaves the main one', closed.ok && !!gone &&
      !!(await findWindow(MAIN_TITLE)), JSON.stringify(closed));

    // The header chart over the BTC price, from the fake exchange's candles.
    await driver.execute(`window.__e2eErrors = [];
      const keep = console.error.bind(console);
      console.error = (...a) => { window.__e2eErrors.push(a.map(String).join(' ')); keep(...a); };
      window.addEventListener('error', (e) => window.__e2eErrors.push(String(e.message))); return true`);
    await driver.execute(`const item = [...document.querySelectorAll('.header .price-item')]
      .find((i) => i.querySelector('.price-label')?.textContent === 'BTC:');
      item.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })); return true`);
    const chart = await waitFor(15000, () => driver.execute(`
      const t = document.querySelector('.header-chart-tooltip[data-symbol="BTCUSDT"]');
      if (!t || !t.querySelector('canvas')) return null;
      const c = t.querySelector('.header-chart-canvas');
      return { title: t.querySelector('.header-chart-tooltip-title').textContent, canvases: t.querySelectorAll('canvas').length,
        candles: Number(c.dataset.candles), lastClose: Number(c.dataset.lastClose),
        sizes: [...t.querySelectorAll('canvas')].map((k) => k.width + 'x' + k.height) };`));
    check('hovering the BTC price opens the header chart with candles for the chosen interval',
      !!chart && chart.title === 'BTC/USDT15m periyot' && chart.candles === 100 && chart.lastClose > 0, JSON.stringify(chart));
    console.log('note header chart', JSON.stringify(chart), JSON.stringify(await driver.execute('return window.__e2eErrors')));
    const spotReads = (await (await fetch(`${exchangeUrl}/__fake/requests`)).json())
      .filter((r) => r.method === 'GET' && r.path === '/api/v3/klines' && /symbol=BTCUSDT/.test(r.query ?? '') && /interval=15m/.test(r.query ?? ''));
    check("the header chart's candles are the spot market's (the fake's log holds the spot read)", spotReads.length >= 1,
      JSON.stringify(spotReads.slice(0, 2)));
    await sleep(600);
    const header = await picture(MAIN_TITLE, 'header-chart.png');
    const headerColours = header ? distinctColours(header) : 0;
    check('the header chart picture is not blank', headerColours > 20, `${headerColours} colours`);
    // The chart's own candle colours inside the tooltip's box: it is drawn on screen, not hidden.
    const box = await driver.execute(`const r = document.querySelector('.header-chart-tooltip').getBoundingClientRect();
      return { x: Math.max(0, Math.round(r.left)), y: Math.max(0, Math.round(r.top)),
        width: Math.round(Math.min(r.right, innerWidth) - Math.max(0, r.left)), height: Math.round(Math.min(r.bottom, innerHeight) - Math.max(0, r.top)) };`);
    const inBox = header && box.width > 0 && box.height > 0 ? crop(header, box) : null;
    const candlePixels = inBox ? countColour(inBox, [0x00, 0xd4, 0xaa]) + countColour(inBox, [0xef, 0x44, 0x44]) : 0;
    check('rising and falling candles of the header chart are seen on screen', candlePixels > 50,
      JSON.stringify({ box, candlePixels }));

    // The pointer leaves the price, so the header chart closes before the next page's picture.
    await driver.execute(`const item = [...document.querySelectorAll('.header .price-item')]
      .find((i) => i.querySelector('.price-label')?.textContent === 'BTC:');
      item.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: document.body })); return true`);
    await onchainPage(driver);
  } finally {
    await driver.stop();
    outside.server.close();
  }
}

await runSuite('marketviews', main, 230000);
