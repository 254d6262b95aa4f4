// The page as a trader has it, in the real program under Xvfb (run by bench/run_page_bench.sh
// against the fake exchange and account service): signed in through the login dialog, the desktop
// dashboard shown at 1280x800 with a watched symbol, the account and market streams live.
//
//   node signed_page.mjs PROGRAM EXCHANGE_BASE USER PASSWORD API_KEY API_SECRET \
//        [STEADY_SECONDS BURST_SECONDS MEMORY_SECONDS SAMPLE_SECONDS]
//
// 1. Push-to-page latency: a bench listener of "market-ticker" stamps each ticker; the market
//    stream is connected for 200 bench symbols (every listener of the page gets their tickers, as
//    it gets the stream's own) and the fake's feed pushes numbered ticker frames to that
//    connection at 200 frames/s, then 2,000 frames/s. Stamped as in stream_latency.mjs.
// 2. The page's memory: PSS of the program and all its descendants (its web processes), sampled
//    every SAMPLE_SECONDS for MEMORY_SECONDS with the page's own streams live again.
// One JSON line per measurement on stdout.
import { readFileSync, readdirSync } from 'node:fs';
import { Driver } from '../../e2e/webdriver.mjs';
import { TICK, answerAlgorithm, signInAsTrader } from '../../e2e/page.mjs';
import { findWindow } from '../../e2e/screen.mjs';
import * as run from '../../e2e/engineRun.mjs';

const [binary, exchange, userName, password, apiKey, apiSecret, steadyArg, burstArg, memoryArg, sampleArg] =
  process.argv.slice(2);
const steadySeconds = Number(steadyArg ?? 10);
const burstSeconds = Number(burstArg ?? 3);
const memorySeconds = Number(memoryArg ?? 1800);
const sampleSeconds = Number(sampleArg ?? 30);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const fake = (path, body) => run.fake(exchange, path, body);
const streamIds = Array.from({ length: 200 }, (_, i) => `BENCH${String(i).padStart(3, '0')}USDT`);
const quantile = (values, q) => {
  if (values.length === 0) return 0;
  const v = [...values].sort((a, b) => a - b);
  return v[Math.floor(q * (v.length - 1))];
};
const mb = (kb) => Math.round(kb / 102.4) / 10;

async function control(method, path, body) {
  const r = await fetch(`${exchange}${path}`, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  if (!r.ok) throw new Error(`control ${path} answered ${r.status}: ${await r.text()}`);
  return r.json();
}

// The process tree under the program: {pid: [name, parent]} of every process.
function processes() {
  const out = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const name = stat.slice(stat.indexOf('(') + 1, close);
      const parent = Number(stat.slice(close + 2).split(' ')[1]);
      out.set(Number(entry), [name, parent]);
    } catch {
      // gone while listed
    }
  }
  return out;
}

function pssKb(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// PSS in kB of the program and its descendants, by process name and in total.
function memory() {
  const all = processes();
  const program = [...all].find(([, [name]]) => name === 'norvane');
  if (!program) throw new Error('the program is not running');
  const tree = new Set([program[0]]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, [, parent]] of all) {
      if (!tree.has(pid) && tree.has(parent)) { tree.add(pid); grew = true; }
    }
  }
  const byName = {};
  let total = 0;
  for (const pid of tree) {
    const kb = pssKb(pid);
    const name = all.get(pid)[0];
    byName[name] = (byName[name] ?? 0) + kb;
    total += kb;
  }
  return { total, byName };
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

// How busy the page's main thread is over `ms`: a message loop notes the gaps between its turns
// (a gap is other work on the thread); answers the share of the time in gaps over 2 ms, and the
// longest gap.
const BUSY = `
  const [ms, done] = arguments;
  const channel = new MessageChannel();
  const end = performance.now() + ms;
  let last = performance.now(), busy = 0, longest = 0;
  channel.port1.onmessage = () => {
    const now = performance.now();
    const gap = now - last;
    if (gap > 2) busy += gap;
    longest = Math.max(longest, gap);
    last = now;
    if (now < end) channel.port2.postMessage(0);
    else done({ busyShare: Math.round((busy / ms) * 1000) / 1000, longestMs: Math.round(longest) });
  };
  channel.port2.postMessage(0);
`;

async function busy(driver, phase, ms) {
  const b = await driver.executeAsync(BUSY, [ms]);
  console.log(JSON.stringify({ side: 'page', kind: 'main-thread', phase, ...b }));
}

async function latency(driver) {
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
  await sleep(2000);
  for (const [scenario, rate, seconds] of [['steady', 200, steadySeconds], ['burst', 2000, burstSeconds]]) {
    const frames = Math.round(rate * seconds);
    await driver.execute('window.__benchTicks = []; return true;');
    await control('POST', '/__fake/streams/feed', { symbols: streamIds, frames, ratePerSecond: rate, connectionId });
    await busy(driver, scenario, seconds * 1000);
    await sleep(1000);
    let feed;
    for (let i = 0; i < 500; i++) {
      feed = await control('GET', '/__fake/streams/feed');
      if (!feed.running) break;
      await sleep(10);
    }
    let ticks = [];
    for (let i = 0; i < 50; i++) {
      ticks = await driver.execute('return window.__benchTicks;');
      if (ticks.length >= frames) break;
      await sleep(100);
    }
    const seen = new Set();
    const late = [];
    for (const [price, atUs] of ticks) {
      const n = Math.round(price);
      if (n < 1 || n > feed.pushUs.length || seen.has(n)) continue;
      seen.add(n);
      late.push(atUs - feed.pushUs[n - 1]);
    }
    console.log(JSON.stringify({
      side: 'page', kind: 'stream', signedIn: true, scenario, frames, received: seen.size, clockStepUs,
      p50Us: quantile(late, 0.5), p99Us: quantile(late, 0.99), maxUs: quantile(late, 1),
    }));
  }
  await driver.execute('window.__benchTicks = []; return true;');
}

async function main() {
  const driver = await Driver.start();
  try {
    await signInAsTrader(driver, binary, { userName, password, apiKey, apiSecret, userCode: 'DEMO' }, fake);
    await answerAlgorithm(driver, false);
    await driver.execute(TICK, [['BTCUSDT', 'ETHUSDT']]);
    await driver.execute('window.__NORVANE_E2E__.useAppStore.getState().setVdsModeEnabled(false); return true');
    for (let i = 0; i < 75; i++) {
      if (await driver.execute("return !!document.querySelector('.normal-mode-wrapper [data-panel=orders]')")) break;
      await sleep(200);
    }
    const w = await findWindow(run.MAIN_TITLE);
    if (!w || !(await run.sizeWindowTo(driver, w, 1280, 800))) throw new Error('the main window did not take 1280x800');
    // The start-up's reads and stream connections settle first.
    await sleep(10000);
    // NORVANE_BENCH_HOLD_S: time to attach a profiler to the signed-in page before the runs.
    await sleep(Number(process.env.NORVANE_BENCH_HOLD_S ?? 0) * 1000);
    await busy(driver, 'idle', 5000);
    await latency(driver);
    // The page's own market stream again, as the watched symbols have it.
    await driver.execute(TICK, [['BTCUSDT', 'ETHUSDT', 'SOLUSDT']]);
    const samples = [];
    const startedAt = Date.now();
    for (;;) {
      const m = memory();
      const atS = Math.round((Date.now() - startedAt) / 1000);
      samples.push([atS, m.total]);
      console.log(JSON.stringify({ side: 'page', kind: 'memory-sample', atS, pssMB: mb(m.total),
        byName: Object.fromEntries(Object.entries(m.byName).map(([k, v]) => [k, mb(v)])) }));
      if (atS >= memorySeconds) break;
      await sleep(Math.min(sampleSeconds * 1000, Math.max(0, startedAt + memorySeconds * 1000 - Date.now())));
    }
    // Flat: the growth over the second half of the run, against the first sample after start-up.
    const half = samples.filter(([at]) => at >= memorySeconds / 2);
    const peak = Math.max(...samples.map(([, kb]) => kb));
    console.log(JSON.stringify({
      side: 'page', kind: 'memory', seconds: memorySeconds, samples: samples.length,
      firstMB: mb(samples[0][1]), lastMB: mb(samples.at(-1)[1]), peakMB: mb(peak),
      secondHalfGrowthMB: half.length ? mb(half.at(-1)[1] - half[0][1]) : 0,
    }));
  } finally {
    await driver.stop();
  }
}

try {
  await main();
  process.exit(0);
} catch (e) {
  console.error(`signed_page: ${e.message}`);
  process.exit(1);
}
