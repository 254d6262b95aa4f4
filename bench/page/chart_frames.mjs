// Frame times of the price chart in the real program (run under Xvfb by bench/run_chart_bench.sh,
// the program's hosts pointed at the fake exchange): one chart of 1,000 candles on the dashboard
// while the page's market-data store takes a live ticker of its symbol 10 times a second, the
// way the market stream feeds it. Over the measured seconds the page records
//  - the interval between animation frames (the frame pacing the trader sees), first without
//    ticker updates (the page's own cost) and then with them, and
//  - the work of each ticker update: from the store update to the end of the task after it,
//    which holds the chart's render and commit.
// One JSON line on stdout; the goal is a p95 update work under 16 ms and no frame twice as long
// as a 60 Hz frame.
//   node chart_frames.mjs PROGRAM FAKE_EXCHANGE_URL [SECONDS]
import { Driver, waitFor } from '../../e2e/webdriver.mjs';
import { openMainPage, waitForStartupLogin } from '../../e2e/page.mjs';

const [binary, , secondsArg] = process.argv.slice(2);
const seconds = Number(secondsArg ?? 10);
const SYMBOL = 'BTCUSDT';

const SHOW = `
  const e2e = window.__NORVANE_E2E__;
  const first = document.querySelector('.first-run-modal .start-button');
  if (first) first.click();
  const close = document.querySelector('[data-testid="login-dialog"] .close-button');
  if (close) close.click();
  const s = e2e.useAppStore.getState();
  s.setLoggedInUser({ userCode: 'bench', userName: 'bench' });
  s.setAuthenticated(true);
  s.setLoginOpen(false);
  s.setVdsModeEnabled(false);
  s.setSelectedInterval('15m');
  e2e.useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', [arguments[0]]);
  return true;
`;

const MEASURE = `
  const [symbol, seconds, live, done] = arguments;
  const store = window.__NORVANE_E2E__.useMarketDataStore;
  const base = Number(document.querySelector('.trading-chart .chart-container').dataset.lastClose);
  const frames = [];
  const work = [];
  let last = 0;
  let running = true;
  const onFrame = (t) => { if (last) frames.push(t - last); last = t; if (running) requestAnimationFrame(onFrame); };
  requestAnimationFrame(onFrame);
  const channel = new MessageChannel();
  let pending = null;
  channel.port1.onmessage = () => { if (pending !== null) { work.push(performance.now() - pending); pending = null; } };
  let n = 0;
  const tick = setInterval(() => {
    if (!live) return;
    n += 1;
    const price = Math.round(base * (1 + Math.sin(n / 7) * 0.002) * 10) / 10;
    const started = performance.now();
    const tickers = { ...store.getState().futuresTickers };
    tickers[symbol] = { ...(tickers[symbol] ?? {}), symbol, price, lastPrice: price, priceChangePercent: 0.5 };
    store.setState({ futuresTickers: tickers });
    pending = started;
    channel.port2.postMessage(0);
  }, 100);
  setTimeout(() => {
    running = false;
    clearInterval(tick);
    const q = (v, p) => { const s = [...v].sort((a, b) => a - b); return s.length ? s[Math.floor(p * (s.length - 1))] : 0; };
    const r = (x) => Math.round(x * 100) / 100;
    done({ updates: work.length, frames: frames.length,
      workMs: { p50: r(q(work, 0.5)), p95: r(q(work, 0.95)), max: r(Math.max(0, ...work)) },
      frameMs: { p50: r(q(frames, 0.5)), p95: r(q(frames, 0.95)), p99: r(q(frames, 0.99)), max: r(Math.max(0, ...frames)) },
      longFrames: frames.filter((f) => f > 33.4).length,
      lastClose: Number(document.querySelector('.trading-chart .chart-container').dataset.lastClose) });
  }, seconds * 1000);
`;

const driver = await Driver.start();
let status = 0;
try {
  await openMainPage(driver, binary, { scriptMs: (seconds + 30) * 1000, hooks: true });
  await driver.execute("const b = document.querySelector('.first-run-modal .start-button'); if (b) b.click(); return true");
  await waitForStartupLogin(driver);
  await waitFor(15000, () => driver.execute(SHOW, [SYMBOL]).then(() => driver.execute(
    'return !document.querySelector(".first-run-modal") && !document.querySelector(\'[data-testid="login-dialog"]\') ? true : null')));
  await driver.execute(SHOW, [SYMBOL]);
  const candles = await waitFor(30000, () => driver.execute(`
    const box = document.querySelector('.trading-chart .chart-container');
    const n = box ? Number(box.dataset.candles || 0) : 0;
    return n >= 1000 ? n : null;`));
  if (!candles) throw new Error('the chart did not get 1,000 candles');
  // The chart's delayed re-measures settle first.
  await new Promise((r) => setTimeout(r, 2500));
  // The same page without ticker updates first: what the page costs apart from the chart's updates.
  const idle = await driver.executeAsync(MEASURE, [SYMBOL, seconds, false]);
  console.log(`note chart-frames idle ${JSON.stringify({ candles, seconds, frames: idle.frames, frameMs: idle.frameMs, longFrames: idle.longFrames })}`);
  const result = await driver.executeAsync(MEASURE, [SYMBOL, seconds, true]);
  const goal = result.workMs.p95 < 16 && result.longFrames === 0;
  console.log(`note chart-frames live ${JSON.stringify({ candles, tickerHz: 10, seconds, ...result, goal: goal ? 'met' : 'missed' })}`);
} catch (error) {
  console.log(`note chart-frames failed: ${error.message}`);
  status = 1;
} finally {
  await driver.stop();
}
process.exit(status);
