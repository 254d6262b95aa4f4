// The market-stream latency measurement the page benches share: the page listens for
// "market-ticker" and connects the market stream for 200 bench symbols; the fake's feed pushes
// numbered ticker frames to that connection only, and the page stamps each ticker with Date.now(),
// the system clock the fake stamps its pushes with, taken as the middle of its millisecond
// (performance.timeOrigin + performance.now() was seen up to a millisecond behind it). The page
// clock's step, measured in the page, is the resolution of the figures and goes with them.

export const STREAM_IDS = Array.from({ length: 200 }, (_, i) => `BENCH${String(i).padStart(3, '0')}USDT`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const quantile = (values, q) => {
  if (values.length === 0) return 0;
  const v = [...values].sort((a, b) => a - b);
  return v[Math.floor(q * (v.length - 1))];
};

// A control route of the fake at `base`; throws on an answer other than 2xx.
export async function control(base, method, path, body) {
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

// Connects the bench listener and the stream; answers the page clock's step in µs and the fake's
// id of the program's bench connection.
export async function connectBenchStream(driver, base) {
  const clockStepUs = await driver.execute(`
    let step = Infinity, last = Date.now();
    for (const end = last + 20; last < end;) {
      const now = Date.now();
      if (now > last) { step = Math.min(step, now - last); last = now; }
    }
    return step * 1000;`);
  const started = await driver.executeAsync(LISTEN, [STREAM_IDS]);
  if (!started.ok) throw new Error(`connect_binance_websocket failed: ${started.reason}`);
  for (let i = 0; i < 500; i++) {
    const open = (await control(base, 'GET', '/__fake/streams')).filter(
      (c) => c.open && c.streams[0] === 'bench000usdt@ticker',
    );
    if (open.length) return { clockStepUs, connectionId: open[open.length - 1].id };
    await sleep(10);
  }
  throw new Error('the program did not subscribe at the fake');
}

// Feeds `rate` frames a second for `seconds` and answers how many reached the page and the
// latency quantiles in µs. `during(ms)` runs while the feed does (by default it waits).
export async function feedAndStamp(driver, base, connectionId, rate, seconds, during = sleep) {
  const frames = Math.round(rate * seconds);
  await driver.execute('window.__benchTicks = []; return true;');
  await control(base, 'POST', '/__fake/streams/feed', { symbols: STREAM_IDS, frames, ratePerSecond: rate, connectionId });
  await during(seconds * 1000);
  await sleep(1000);
  let feed;
  for (let i = 0; i < 500; i++) {
    feed = await control(base, 'GET', '/__fake/streams/feed');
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
  await driver.execute('window.__benchTicks = []; return true;');
  const seen = new Set();
  const late = [];
  for (const [price, atUs] of ticks) {
    const n = Math.round(price);
    if (n < 1 || n > feed.pushUs.length || seen.has(n)) continue;
    seen.add(n);
    late.push(atUs - feed.pushUs[n - 1]);
  }
  return { frames, received: seen.size, p50Us: quantile(late, 0.5), p99Us: quantile(late, 0.99), maxUs: quantile(late, 1) };
}
