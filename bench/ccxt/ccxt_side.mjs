// ccxt's side of the comparison (bench/run_ccxt_bench.sh runs it after bench/native/ccxt_compare.cpp
// against the same fake_exchange program, and bench/ccxt/report.mjs prints both):
//
//   node ccxt_side.mjs PORT API_KEY SECRET [STEADY_SECONDS BURST_SECONDS ORDERS]
//
// 1. watchTickers (the 24-hour ticker stream, as ours subscribes) for the same 200 symbols; the
//    fake's feed pushes the same numbered ticker frames at the same paces to ccxt's connection
//    only. Per scenario: this process's CPU per frame from the feed's start to the last ticker
//    handed to us, and the latency from the fake's push to that hand-over (system clock on both).
// 2. createOrder for the same limit orders (symbol, side, price, quantity, position side) that
//    ours places: CPU per call and p50/p99 from the call to its answer.
//
// Every REST and websocket URL of the client is pointed at the fake and checked before anything
// goes out; the rate limiter and time sync stay off. The fake lists 7 futures symbols; the 200
// stream symbols are added to the exchange information ccxt loads (market metadata only, read
// once before measuring), cloned from the fake's BTCUSDT entry.
import ccxt from 'ccxt';
import { STREAM_IDS, control as controlAt, quantile } from '../page/tickerFeed.mjs';

const [port, apiKey, secret, steadyArg, burstArg, ordersArg] = process.argv.slice(2);
if (!port || !apiKey || !secret) {
  console.error('usage: node ccxt_side.mjs PORT API_KEY SECRET [STEADY_SECONDS BURST_SECONDS ORDERS]');
  process.exit(2);
}
const steadySeconds = Number(steadyArg ?? 10);
const burstSeconds = Number(burstArg ?? 3);
const orderCount = Number(ordersArg ?? 600);
const base = `http://127.0.0.1:${port}`;
const wsBase = `ws://127.0.0.1:${port}`;

const nowUs = () => (performance.timeOrigin + performance.now()) * 1000;
const cpuUs = () => {
  const u = process.cpuUsage();
  return u.user + u.system;
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const control = (method, path, body) => controlAt(base, method, path, body);

// The same names as bench/native/ccxt_compare.cpp's stream_symbols.
const streamIds = STREAM_IDS;

// Every URL under urls.api, nested ones too: http(s) to the fake's REST side, ws(s) to its
// websocket side; anything left pointing elsewhere stops the run.
function pointAtFake(exchange) {
  const rewrite = (node) => {
    for (const [key, url] of Object.entries(node)) {
      const to = (_, kind) => (kind.toLowerCase() === 'ws' ? wsBase : base);
      if (typeof url === 'string') node[key] = url.replace(/^(ws|http)s?:\/\/[^/]+/i, to);
      else if (url && typeof url === 'object') rewrite(url);
    }
  };
  const ours = (url) => [base, wsBase].some((b) => url === b || url.startsWith(`${b}/`));
  const check = (node) => {
    for (const url of Object.values(node)) {
      if (url && typeof url === 'object') check(url);
      else if (typeof url === 'string' && /^[a-z]+:\/\//i.test(url) && !ours(url)) {
        throw new Error(`ccxt: URL ${url} is not the fake exchange`);
      }
    }
  };
  rewrite(exchange.urls.api);
  check(exchange.urls.api);
}

async function makeExchange() {
  const exchange = new ccxt.pro.binanceusdm({
    apiKey,
    secret,
    enableRateLimit: false,
    options: { adjustForTimeDifference: false, fetchCurrencies: false, recvWindow: 5000 },
  });
  pointAtFake(exchange);
  // ccxt opens plain ws:// (the fake's loopback) only with Node's own HTTP agent loaded.
  await exchange.loadHttpProxyAgent();
  const info = await (await fetch(`${base}/fapi/v1/exchangeInfo`)).json();
  const template = info.symbols.find((s) => s.symbol === 'BTCUSDT');
  // Fields of the real document that the fake leaves out and ccxt reads.
  const extra = {
    marginAsset: 'USDT', underlyingType: 'COIN', onboardDate: 0,
    orderTypes: ['LIMIT', 'MARKET', 'STOP', 'STOP_MARKET', 'TAKE_PROFIT', 'TAKE_PROFIT_MARKET', 'TRAILING_STOP_MARKET'],
    timeInForce: ['GTC', 'IOC', 'FOK', 'GTX'],
  };
  for (const s of info.symbols) Object.assign(s, extra);
  for (const id of streamIds) {
    info.symbols.push({ ...structuredClone(template), symbol: id, baseAsset: id.slice(0, -4), pair: id });
  }
  exchange.fapiPublicGetExchangeInfo = async () => info;
  await exchange.loadMarkets();
  return exchange;
}

async function streamScenario(exchange, symbols, connectionId, name, rate, seconds, watcher) {
  const frames = Math.round(rate * seconds);
  const at = watcher.expect(frames);
  const cpu0 = cpuUs();
  await control('POST', '/__fake/streams/feed', { symbols: streamIds, frames, ratePerSecond: rate, connectionId });
  const received = await watcher.all(seconds * 1000 + 5000);
  const cpu = cpuUs() - cpu0;
  let feed;
  for (let i = 0; i < 500; i++) {
    feed = await control('GET', '/__fake/streams/feed');
    if (!feed.running) break;
    await sleep(10);
  }
  const latency = [];
  for (let i = 0; i < Math.min(frames, feed.pushUs.length); i++) if (at[i]) latency.push(at[i] - feed.pushUs[i]);
  // Per frame pushed: a ticker ccxt replaced by a newer one of the same symbol before handing it
  // over was still read and parsed.
  print({
    side: 'ccxt', kind: 'stream', scenario: name, frames, received,
    cpuUsPerFrame: feed.pushUs.length ? cpu / feed.pushUs.length : 0, p50Us: quantile(latency, 0.5), p99Us: quantile(latency, 0.99),
  });
}

function print(record) {
  console.log(JSON.stringify(record));
}

// Hands every ticker ccxt gives us to the running scenario: its number is its last price.
function startWatcher(exchange, symbols) {
  let at = [];
  let received = 0;
  let wake = null;
  let stopped = false;
  (async () => {
    while (!stopped) {
      let tickers;
      try {
        tickers = await exchange.watchTickers(symbols, { name: 'ticker' });
      } catch (e) {
        if (!stopped) console.error(`ccxt_side: watchTickers failed: ${e.message}`);
        return;
      }
      const t = nowUs();
      for (const ticker of Object.values(tickers)) {
        const n = ticker.last;
        if (Number.isInteger(n) && n >= 1 && n <= at.length && !at[n - 1]) {
          at[n - 1] = t;
          received += 1;
        }
      }
      if (received === at.length && wake) wake();
    }
  })();
  return {
    expect(frames) {
      at = new Array(frames).fill(0);
      received = 0;
      return at;
    },
    all(limitMs) {
      return new Promise((resolve) => {
        const timer = setTimeout(() => resolve(received), limitMs);
        wake = () => {
          clearTimeout(timer);
          wake = null;
          resolve(received);
        };
        if (received === at.length) wake();
      });
    },
    stop() {
      stopped = true;
    },
  };
}

async function streams(exchange) {
  const symbols = streamIds.map((id) => exchange.markets_by_id[id][0].symbol);
  const before = new Set((await control('GET', '/__fake/streams')).map((c) => c.id));
  const watcher = startWatcher(exchange, symbols);
  let connectionId = 0;
  for (let i = 0; i < 500 && !connectionId; i++) {
    const open = (await control('GET', '/__fake/streams')).filter(
      (c) => c.open && !before.has(c.id) && c.texts.some((t) => t.includes('SUBSCRIBE')),
    );
    if (open.length) connectionId = open[0].id;
    else await sleep(10);
  }
  if (!connectionId) throw new Error('ccxt did not subscribe at the fake');
  await streamScenario(exchange, symbols, connectionId, 'steady', 200, steadySeconds, watcher);
  await streamScenario(exchange, symbols, connectionId, 'burst', 2000, burstSeconds, watcher);
  watcher.stop();
  await exchange.close();
}

// The same list as bench/native/ccxt_compare.cpp's bench_orders.
function benchOrders(n) {
  const syms = [
    ['BTCUSDT', 95000, 0.1, 0.001], ['ETHUSDT', 3500, 0.01, 0.001], ['BNBUSDT', 650, 0.01, 0.01],
    ['SOLUSDT', 180, 0.01, 1], ['XRPUSDT', 2.5, 0.0001, 0.1],
  ];
  const out = [];
  for (let i = 0; i < n; i++) {
    const [symbol, start, tick, step] = syms[i % 5];
    const buy = Math.floor(i / 5) % 2 === 0;
    const level = Math.floor(i / 10);
    const raw = buy ? start * 0.8 * Math.pow(0.995, level) : start * 1.05 * Math.pow(1.005, level);
    const price = Math.round(raw / tick) * tick;
    const quantity = Math.max(step, Math.ceil(20 / price / step) * step);
    out.push({ symbol, side: buy ? 'buy' : 'sell', price, quantity, positionSide: buy ? 'LONG' : 'SHORT' });
  }
  return out;
}

async function orders(exchange) {
  try {
    await exchange.fapiPrivatePostPositionSideDual({ dualSidePosition: 'true' });
  } catch (e) {
    if (!String(e.message).includes('-4059')) throw e; // already in hedge mode
  }
  const market = (id) => exchange.markets_by_id[id][0].symbol;
  const place = (o) =>
    exchange.createOrder(market(o.symbol), 'limit', o.side, o.quantity, o.price, { positionSide: o.positionSide });
  await place({ symbol: 'BTCUSDT', side: 'buy', price: 60000, quantity: 0.001, positionSide: 'LONG' });
  await control('DELETE', '/__fake/requests');
  const latency = [];
  let failed = 0;
  let firstError = '';
  const cpu0 = cpuUs();
  for (const o of benchOrders(orderCount)) {
    const t0 = performance.now();
    try {
      const answer = await place(o);
      if (!answer.id) failed += 1;
    } catch (e) {
      failed += 1;
      if (!firstError) firstError = e.message;
    }
    latency.push((performance.now() - t0) * 1000);
  }
  const cpu = cpuUs() - cpu0;
  const requests = (await control('GET', '/__fake/requests')).length;
  print({
    side: 'ccxt', kind: 'order', scenario: 'create-order', calls: latency.length, failed,
    requestsPerCall: latency.length ? requests / latency.length : 0,
    cpuUsPerCall: latency.length ? cpu / latency.length : 0, p50Us: quantile(latency, 0.5), p99Us: quantile(latency, 0.99),
  });
  if (firstError) console.error(`ccxt_side: first failed order: ${firstError}`);
}

const exchange = await makeExchange();
await streams(exchange);
const orderClient = await makeExchange();
await orders(orderClient);
process.exit(0);
