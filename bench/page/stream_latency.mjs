// Frame-to-page latency of the market stream in the real program (run under Xvfb by
// bench/run_ccxt_bench.sh, the program's hosts pointed at the fake_exchange program):
//
//   node stream_latency.mjs PROGRAM FAKE_PORT [STEADY_SECONDS BURST_SECONDS]
//
// The page listens for "market-ticker" and connects the market stream for the same 200 symbols
// as the other sides; the fake's feed pushes the numbered ticker frames to the program's
// connection at 200 frames/s (200 symbols x 1 frame/s), then 2,000 frames/s, and the page stamps
// each ticker (tickerFeed.mjs). One JSON line per scenario on stdout.
import { Driver, withTimeout } from '../../e2e/webdriver.mjs';
import { connectBenchStream, feedAndStamp } from './tickerFeed.mjs';

const [binary, port, steadyArg, burstArg] = process.argv.slice(2);
const steadySeconds = Number(steadyArg ?? 10);
const burstSeconds = Number(burstArg ?? 3);
const base = `http://127.0.0.1:${port}`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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
    const { clockStepUs, connectionId } = await connectBenchStream(driver, base);
    await sleep(startedAt + START_UP_MS - Date.now());
    for (const [scenario, rate, seconds] of [['steady', 200, steadySeconds], ['burst', 2000, burstSeconds]]) {
      const figures = await feedAndStamp(driver, base, connectionId, rate, seconds);
      console.log(JSON.stringify({ side: 'page', kind: 'stream', scenario, clockStepUs, ...figures }));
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
