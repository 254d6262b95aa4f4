// 2,000 sequential signed GET requests through the JavaScript exchange clients `ccxt` and
// `binance` against the fake exchange on loopback, measured the way bench/exchange_client_bench.cpp
// measures our client: one request first to bring the connection up, then the client's CPU time
// per request (this process only; the fake runs apart) and p50/p99 latency.
//
// node signed_get_bench.mjs PORT API_KEY SECRET
//
// Every base URL of both clients is pointed at http://127.0.0.1:PORT and checked before a request
// goes out; time sync, market loading and ccxt's rate limiter stay off, so nothing but the signed
// test path is asked for.
import ccxt from 'ccxt';
import { USDMClient } from 'binance';

const kRequests = 2000;
const [port, apiKey, secret] = process.argv.slice(2);
if (!port || !apiKey || !secret) {
  console.error('usage: node signed_get_bench.mjs PORT API_KEY SECRET');
  process.exit(2);
}
const base = `http://127.0.0.1:${port}`;
const params = { symbol: 'BTCUSDT' };

function assertLoopback(name, url) {
  if (typeof url === 'string' && /^[a-z]+:\/\//i.test(url) && !url.startsWith(base + '/') && url !== base) {
    throw new Error(`${name}: base URL ${url} is not the fake exchange`);
  }
}

function makeCcxt() {
  const exchange = new ccxt.binanceusdm({
    apiKey,
    secret,
    enableRateLimit: false,
    options: { adjustForTimeDifference: false, recvWindow: 5000 },
  });
  for (const [key, url] of Object.entries(exchange.urls.api)) {
    if (typeof url === 'string') exchange.urls.api[key] = url.replace(/^[a-z]+:\/\/[^/]+/i, base);
  }
  for (const url of Object.values(exchange.urls.api)) assertLoopback('ccxt', url);
  return () => exchange.request('norvaneTest', ['fapiPrivate'], 'GET', params);
}

function makeBinance() {
  const client = new USDMClient({ api_key: apiKey, api_secret: secret, baseUrl: base, disableTimeSync: true });
  assertLoopback('binance', client.baseUrl);
  return () => client.getPrivate('fapi/v1/norvaneTest', params);
}

async function measure(name, makeCall) {
  const call = makeCall();
  const first = await call();
  // The fake's test path echoes the parameters it verified the signature over.
  const echoed = Array.isArray(first?.params) ? Object.fromEntries(first.params) : {};
  if (echoed.symbol !== 'BTCUSDT' || echoed.timestamp === undefined) {
    throw new Error(`${name}: unexpected answer ${JSON.stringify(first)}`);
  }
  const latencies = new Array(kRequests);
  const cpu0 = process.cpuUsage();
  for (let i = 0; i < kRequests; ++i) {
    const t0 = process.hrtime.bigint();
    await call();
    latencies[i] = Number(process.hrtime.bigint() - t0) / 1e3;
  }
  const cpu = process.cpuUsage(cpu0);
  latencies.sort((a, b) => a - b);
  const at = (q) => latencies[Math.floor(q * (latencies.length - 1))];
  return {
    client: name,
    cpu_us_per_req: (cpu.user + cpu.system) / kRequests,
    p50_us: at(0.5),
    p99_us: at(0.99),
  };
}

const results = [];
results.push(await measure('ccxt', makeCcxt));
results.push(await measure('binance', makeBinance));
for (const r of results) {
  console.log(
    `${r.client.padEnd(14)} cpu_us_per_req=${r.cpu_us_per_req.toFixed(1)} p50_us=${r.p50_us.toFixed(1)} p99_us=${r.p99_us.toFixed(1)}`,
  );
}
