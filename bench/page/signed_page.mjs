// The page as a trader has it, in the real program under Xvfb (run by bench/run_page_bench.sh
// against the fake exchange and account service): signed in through the login dialog, the desktop
// dashboard shown at 1280x800 with two watched symbols, the account and market streams live.
//
//   node signed_page.mjs PROGRAM EXCHANGE_BASE USER PASSWORD API_KEY API_SECRET \
//        [STEADY_SECONDS BURST_SECONDS MEMORY_SECONDS SAMPLE_SECONDS]
//
// 1. Push-to-page latency: a bench listener of "market-ticker" stamps each ticker; the market
//    stream is connected for 200 bench symbols (every listener of the page gets their tickers, as
//    it gets the stream's own) and the fake's feed pushes numbered ticker frames to that
//    connection at 200 frames/s, then 2,000 frames/s (tickerFeed.mjs).
// 2. The main thread: the share of its time in other work, idle and during each feed.
// 3. The page's memory: PSS of the program and all its descendants (its web processes), sampled
//    every SAMPLE_SECONDS for MEMORY_SECONDS with the page's own streams live again.
// One JSON line per measurement on stdout.
import { readFileSync, readdirSync } from 'node:fs';
import { Driver, waitFor } from '../../e2e/webdriver.mjs';
import { TICK, answerAlgorithm, signInAsTrader } from '../../e2e/page.mjs';
import { findWindow } from '../../e2e/screen.mjs';
import * as run from '../../e2e/engineRun.mjs';
import { connectBenchStream, feedAndStamp } from './tickerFeed.mjs';

const [binary, exchange, userName, password, apiKey, apiSecret, steadyArg, burstArg, memoryArg, sampleArg] =
  process.argv.slice(2);
const steadySeconds = Number(steadyArg ?? 10);
const burstSeconds = Number(burstArg ?? 3);
const memorySeconds = Number(memoryArg ?? 1800);
const sampleSeconds = Number(sampleArg ?? 30);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const fake = (path, body) => run.fake(exchange, path, body);
const mb = (kb) => Math.round(kb / 102.4) / 10;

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

// PSS and USS (its private pages alone, which no other process's use of the same files changes)
// of a process, in kB.
function sizesKb(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
    return { pss: field('Pss'), uss: field('Private_Clean') + field('Private_Dirty') };
  } catch {
    return { pss: 0, uss: 0 };
  }
}

// PSS in kB of the program and its descendants, by process name and in total, and their USS.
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
  let uss = 0;
  for (const pid of tree) {
    const kb = sizesKb(pid);
    const name = all.get(pid)[0];
    byName[name] = (byName[name] ?? 0) + kb.pss;
    total += kb.pss;
    uss += kb.uss;
  }
  return { total, uss, byName };
}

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
  const { clockStepUs, connectionId } = await connectBenchStream(driver, exchange);
  await sleep(2000);
  for (const [scenario, rate, seconds] of [['steady', 200, steadySeconds], ['burst', 2000, burstSeconds]]) {
    const figures = await feedAndStamp(driver, exchange, connectionId, rate, seconds, (ms) => busy(driver, scenario, ms));
    console.log(JSON.stringify({ side: 'page', kind: 'stream', signedIn: true, scenario, clockStepUs, ...figures }));
  }
}

async function main() {
  const driver = await Driver.start();
  try {
    await signInAsTrader(driver, binary, { userName, password, apiKey, apiSecret, userCode: 'DEMO' }, fake);
    await answerAlgorithm(driver, false);
    await driver.execute(TICK, [['BTCUSDT', 'ETHUSDT']]);
    await driver.execute('window.__NORVANE_E2E__.useAppStore.getState().setVdsModeEnabled(false); return true');
    await waitFor(15000, () => driver.execute("return !!document.querySelector('.normal-mode-wrapper [data-panel=orders]')"));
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
      samples.push([atS, m.total, m.uss]);
      console.log(JSON.stringify({ side: 'page', kind: 'memory-sample', atS, pssMB: mb(m.total), ussMB: mb(m.uss),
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
      peakUssMB: mb(Math.max(...samples.map(([, , uss]) => uss))),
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
