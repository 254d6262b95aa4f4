// Frame-to-page latency of the market stream in the real program (run under Xvfb by
// bench/run_ccxt_bench.sh, the program's hosts pointed at the fake_exchange program):
//
//   node stream_latency.mjs PROGRAM FAKE_PORT [STEADY_SECONDS BURST_SECONDS]
//
// The page listens for "market-ticker" and invokes connect_binance_websocket for the same 200
// symbols as the other sides; the fake's feed pushes the numbered ticker frames to the program's
// connection at 200 frames/s (200 symbols x 1 frame/s), then 2,000 frames/s. The page stamps each
// ticker with Date.now(), the system clock the fake stamps its pushes with, taken as the middle
// of its millisecond (performance.timeOrigin + performance.now() was seen up to a millisecond
// behind it). The page clock's step, measured in the page, is the resolution of the figures and
// goes out with them. One JSON line per scenario on stdout.
import { Driver, withTimeout } from '../../e2e/webdriver.mjs';

const [binary, port, steadyArg, burstArg] = process.argv.slice(2);
const steadySeconds = Number(steadyArg ?? 10);
const burstSeconds = Number(burstArg ?? 3);
const base = `http://127.0.0.1:${port}`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const streamIds = Array.from({ length: 200 }, (_, i) => `BENCH${String(i).padStart(3, '0')}USDT`);
const quantile = (values, q) => {
  if (values.length === 0) return 0;
  const v = [...values].sort((a, b) => a - b);
  return v[Math.floor(q * (v.length - 1))];
};

async function control(method, path, body) {
  const r = await fetch(`${base}${path}`, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  if (!r.ok) throw new Error(`control ${path} answered ${r.status}: ${await r.text()}`);
  return r.json();
}

const LISTEN = `
  const [symbols, done] = arguments;
  const api = window.__NORVANE__;
  window.__benchTicks = [];
  (async () => {
    await api.event.listen('market-ticker', (e) => {
      window.__benchTicks.push([e.payload.price, Date.now() * 1000 + 500]);
    });
    try { done({ ok: true, value: await api.core.invoke('connect_binance_websocket', { symbols, interval: '1m' }) }); }
    catch (error) { done({ ok: false, reason: String(error) }); }
  })();
`;

// The start-up's splash sequence (main window shown after 2 s, splash closed 4 s later) is over
// by then; frames pushed during it would measure the start-up, not the stream.
const START_UP_MS = 7000;

async function main() {
  const driver = await Driver.start();
  try {
    await withTimeout(driver.newSession(binary, ['--automation']), 90000, 'new session');
    const startedAt = Date.now();
    await driver.setTimeouts(60000);
    for (let i = 0; i < 200; i++) {
      if (await driver.execute('return document.readyState === "complete" && !!window.__NORVANE__')) break;
      await sleep(200);
    }
    // The smallest step of the page clock: the resolution of the page's figures.
    const clockStepUs = await driver.execute(`
      let step = Infinity, last = Date.now();
      for (const end = last + 20; last < end;) {
        const now = Date.now();
        if (now > last) { step = Math.min(step, now - last); last = now; }
      }
      return step * 1000;`);
    const started = await driver.executeAsync(LISTEN, [streamIds]);
    if (!started.ok) throw new Error(`connect_binance_websocket failed: ${started.reason}`);
    let connectionId = 0;
    for (let i = 0; i < 500 && !connectionId; i++) {
      const open = (await control('GET', '/__fake/streams')).filter(
        (c) => c.open && c.streams[0] === 'bench000usdt@ticker',
      );
      if (open.length) connectionId = open[open.length - 1].id;
      else await sleep(10);
    }
    if (!connectionId) throw new Error('the program did not subscribe at the fake');
    await sleep(startedAt + START_UP_MS - Date.now());
    for (const [scenario, rate, seconds] of [['steady', 200, steadySeconds], ['burst', 2000, burstSeconds]]) {
      const frames = Math.round(rate * seconds);
      await driver.execute('window.__benchTicks = []; return true;');
      await control('POST', '/__fake/streams/feed', { symbols: streamIds, frames, ratePerSecond: rate, connectionId });
      await sleep(seconds * 1000 + 1000);
      let feed;
      for (let i = 0; i < 500; i++) {
        feed = await control('GET', '/__fake/streams/feed');
        if (!feed.running) break;
        await sleep(10);
      }
      // Late frames get a few more seconds to reach the page.
      let ticks = [];
      for (let i = 0; i < 50; i++) {
        ticks = await driver.execute('return window.__benchTicks;');
        if (ticks.length >= frames) break;
        await sleep(100);
      }
      const seen = new Set();
      const latency = [];
      for (const [price, atUs] of ticks) {
        const n = Math.round(price);
        if (n < 1 || n > feed.pushUs.length || seen.has(n)) continue;
        seen.add(n);
        latency.push(atUs - feed.pushUs[n - 1]);
      }
      console.log(JSON.stringify({
        side: 'page', kind: 'stream', scenario, frames, received: seen.size, clockStepUs,
        p50Us: quantile(latency, 0.5), p99Us: quantile(latency, 0.99),
      }));
    }
  } finally {
    await driver.stop();
  }
}

try {
  await main();
  process.exit(0);
} catch (e) {
  console.error(`stream_latency: ${e.message}`);
  process.exit(1);
}
