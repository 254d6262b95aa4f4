// Hostile sweep from the page: after a known key and secret are set, every command of the
// native command table is called with missing, mistyped, huge (1 MB), deeply nested (100,000
// levels) and hostile arguments (NUL, "&x=1#", "../", control and bidi characters). The program
// must live, every call must answer within its limit, and no answer may hold the key or secret
// (the caller checks the captured log for them too).
// Usage: node e2e/sweep.mjs <path to the program> <command table source> <api key> <api secret>
import { readFileSync } from 'node:fs';
import { Driver, check, runSuite } from './webdriver.mjs';
import { INVOKE, openMainPage } from './page.mjs';
import { outsideAddressChecks } from './outside.mjs';

const [binary, tablePath, apiKey, apiSecret] = process.argv.slice(2);

// Commands that end the program or start the installer are not swept; the session's end
// closes the program.
const SKIPPED = {
  exit_app: 'ends the program',
  force_exit_process: 'ends the process at once',
  trigger_app_update: 'starts the installer and ends the program on success',
};

const table = readFileSync(tablePath, 'utf8');
const names = [...table.matchAll(/\{"([a-z0-9_]+)", Subsystem::/g)].map((m) => m[1]);
const tableKeys = [...new Set([...table.matchAll(/\{"([A-Za-z]+)", [a-z0-9_]+, (?:true|false)\}/g)].map((m) => m[1]))];
// Keys the handlers of the other subsystems read, so their readers meet the values too.
const KEYS = [...new Set([...tableKeys, 'symbol', 'userCode', 'password', 'apiKey', 'secretKey', 'url', 'path',
  'orderId', 'side', 'price', 'quantity', 'email', 'to', 'subject', 'body', 'startTime', 'fromId', 'interval',
  'fieldName', 'value', 'sessionId', 'label', 'name', 'key', 'data', 'filePath'])];

// The keys one command's table row lists, and a few others read across the subsystems: each
// 1 MB string goes to these only, so a call's message stays within a few megabytes.
function ownKeys(cmd) {
  const row = table.match(new RegExp(`\\{"${cmd}", Subsystem::[a-z_]+, RunMode::[a-z]+, (k_[a-z_]+)`));
  const list = row ? table.match(new RegExp(`${row[1]}\\[\\] = \\{(.*)\\};`)) : null;
  const own = list ? [...list[1].matchAll(/\{"([A-Za-z]+)"/g)].map((m) => m[1]) : [];
  return [...new Set([...own, 'symbol', 'userCode', 'url', 'message', 'apiKey'])];
}

// Runs every variant of one command inside the page; each call has its own limit.
const SWEEP = `
  const [cmd, keys, hugeKeys, key, secret, done] = arguments;
  const LIMIT_MS = 20000;
  const api = window.__NORVANE__;
  const huge = 'A'.repeat(1 << 20);
  let deep = 0;
  for (let i = 0; i < 100000; i++) deep = [deep];
  const all = (v) => Object.fromEntries(keys.map((k) => [k, v]));
  const variants = [
    ['missing', {}],
    ['null arguments', null],
    ['array arguments', [1, 2, 3]],
    ['numbers', all(12345)],
    ['negative and huge numbers', all(-9007199254740991)],
    ['fractions', all(1.5e300)],
    ['booleans', all(true)],
    ['objects', all({ a: { b: [] } })],
    ['1 MB strings', Object.fromEntries(hugeKeys.map((k) => [k, huge]))],
    ['100,000 levels deep', all(deep)],
    ['NUL', all('a\\u0000b')],
    ['query injection', all('BTCUSDT&x=1#')],
    ['path climbing', all('../../../../etc/passwd')],
    ['control characters', all('\\u0001\\u001b[31m\\r\\nX-Injected: 1\\u007f')],
    ['bidi characters', all('\\u202eabc\\u2066\\u2069\\u200f')],
    // The secret goes only where a secret belongs: a key field that stores and shows what it was
    // given would otherwise show it back by design.
    ['credentials as a JSON text', { credentials: JSON.stringify({ apiKey: key, secretKey: secret, apiSecret: secret }) }],
    ['credentials with a bad secret', { credentials: { apiKey: key, secretKey: secret + '\\n', apiSecret: 7 } }],
  ];
  const results = [];
  (async () => {
    for (const [name, args] of variants) {
      const started = Date.now();
      let timer;
      const limit = new Promise((resolve) => { timer = setTimeout(() => resolve({ timedOut: true }), LIMIT_MS); });
      const call = api.core.invoke(cmd, args).then(
        (value) => ({ ok: true, text: JSON.stringify(value === undefined ? null : value) }),
        (error) => ({ ok: false, text: String(error) }));
      const r = await Promise.race([call, limit]);
      clearTimeout(timer);
      const text = r.text || '';
      // The page logs a failed call's text, as the interface does.
      if (!r.ok && !r.timedOut) await api.core.invoke('log_message', { message: cmd + ' failed: ' + text }).catch(() => {});
      results.push({ name, ms: Date.now() - started, timedOut: !!r.timedOut,
        leak: (key && text.includes(key)) || (secret && text.includes(secret)), excerpt: text.slice(0, 160) });
    }
    const alive = await api.core.invoke('get_app_version', {}).catch((e) => 'error: ' + e);
    done({ results, alive });
  })();
`;

// ---- hostile values of the order, market, key, log and version commands -----------------------
// Logged in with keys saved, the page sends what an attacker would: market types outside the two
// markets (to every command whose table row lists marketType), quantities no exchange takes, a
// 1 MB kline interval, key saves for another user or with blank or unstorable values, a version
// text holding a secret, and the single-key commands without a session. Each is refused with a
// clear error, and the fake exchange sees no order request for any of them. The kline limit is
// clamped to the exchange's page, and the single-key limit order goes to futures whatever market
// a spot panic close left on the shared client. A one-letter password is tried last: the caller
// checks that a later log line keeps its letters, that no key file was written for another user
// and that a logged 1 MB value was cut.
const SWEEP_PASSWORD = process.env.SWEEP_DEMO_PASSWORD;
const SWEEP_EXCHANGE = process.env.SWEEP_EXCHANGE;

// A request that places, changes or cancels an order on either market.
const isOrderRequest = (r) => r.method !== 'GET' && /\/(order|openOrders|allOpenOrders|batchOrders)$/.test(r.path);
// The other arguments of the market-type table: values each command takes, so that only the
// market type is left to refuse.
const PLAUSIBLE = { userCode: 'demo', symbol: 'BTCUSDT', symbols: ['BTCUSDT'], orderId: 1, side: 'BUY',
  userDirection: 'BUY', price: 50000, quantity: 0.01, isSymbolChecked: true, limit: 10,
  orders: [{ symbol: 'BTCUSDT', orderId: 1 }] };
const marketTypeCommands = () => names.filter((cmd) => ownKeys(cmd).includes('marketType'));

async function hostileValues(driver) {
  const call = (cmd, args) => driver.executeAsync(INVOKE, [cmd, args]);
  const control = async (method, path) => (await fetch(`${SWEEP_EXCHANGE}/__fake/${path}`, { method })).json();
  const login = await call('perform_api_login_proxy', { userCode: 'demo', password: SWEEP_PASSWORD });
  check('hostile values: logged in as demo', login.ok, JSON.stringify(login).slice(0, 300));
  const saved = await call('save_user_api_credentials', { userCode: 'demo', apiKey, secretKey: apiSecret });
  check('hostile values: the session user\'s keys are saved', saved.ok, JSON.stringify(saved));
  await control('DELETE', 'requests');

  const smart = { userCode: 'demo', symbol: 'BTCUSDT', userDirection: 'BUY', quantity: 0.01, price: 50000,
    isSymbolChecked: true };
  const market = (quantity) => ({ userCode: 'demo', symbol: 'BTCUSDT', side: 'BUY', quantity });
  const twoMarkets = 'expected "futures" or "spot"';
  const quantityRule = 'expected a positive number with at most 8 decimals and 12 integer digits';
  const cases = [
    ['create_futures_limit_order_smart', { ...smart, marketType: 'x&evil=1' }, twoMarkets],
    ['create_futures_limit_order_smart', { ...smart, marketType: 'margin' }, twoMarkets],
    ['panic_close_all_orders', { userCode: 'demo', marketType: 'margin' }, twoMarkets],
    ['panic_close_all_positions', { userCode: 'demo', marketType: 'x&evil=1' }, twoMarkets],
    ['cancel_futures_order', { userCode: 'demo', symbol: 'BTCUSDT', orderId: 1, marketType: 'Spot' }, twoMarkets],
    ['get_futures_orders', { userCode: 'demo', marketType: 'margin' }, twoMarkets],
    ['set_market_type', { marketType: 'x&evil=1' }, twoMarkets],
    ['create_futures_market_order', market(5e-324), quantityRule],
    ['create_futures_market_order', market(1e308), quantityRule],
    ['create_futures_market_order', market(0.000000001), quantityRule],
    ['create_futures_market_order', market(0), quantityRule],
    ['get_binance_klines', { symbol: 'BTCUSDT', interval: '1'.repeat(1 << 20), limit: 10 }, 'kline intervals'],
    ['get_binance_klines', { symbol: 'BTCUSDT', interval: '7m', limit: 10 }, 'kline intervals'],
    ['save_user_api_credentials', { userCode: 'OTHER999', apiKey: '', secretKey: '' },
      'userCode does not match the logged-in user'],
    ['save_user_api_credentials', { userCode: 'demo', apiKey: '', secretKey: '' }, 'boş olamaz'],
    ['save_credentials', { apiKey: '', secretKey: '' }, 'boş olamaz'],
    ['save_credentials', { apiKey: 'sweep-key-0001\r\nX-Evil: 1', secretKey: 'sweep-secret-0001' },
      'control character'],
    ['save_database_credentials', { server: '', database: 'd', username: 'u', password: 'sweep-db-pass' },
      'server is empty'],
    ['save_database_credentials', { server: 's', database: 'd\u0001', username: 'u', password: 'sweep-db-pass' },
      'database holds a control character'],
    ['check_version_compatibility', { currentVersion: 'SECRETSECRET123_x' }, 'Invalid version format'],
  ];
  // Every command whose table row lists marketType, its other arguments plausible, with each
  // market type outside the two markets.
  for (const cmd of marketTypeCommands()) {
    for (const marketType of ['x&evil=1', 'margin', 'Spot', '']) {
      cases.push([cmd, { ...PLAUSIBLE, marketType }, twoMarkets]);
    }
  }
  for (const [cmd, args, expected] of cases) {
    const r = await call(cmd, args);
    const reason = r.reason || '';
    // A market-type case is named by its market type: its other arguments are the same for all.
    const shown = args.marketType === undefined ? args : { marketType: args.marketType };
    check(`hostile values: ${cmd} ${JSON.stringify(shown).slice(0, 80)} is refused`,
      !r.ok && reason.includes(expected) && !reason.includes('SECRETSECRET') && !reason.includes('evil'),
      JSON.stringify(r).slice(0, 300));
  }
  const requests = await control('GET', 'requests');
  const orders = requests.filter(isOrderRequest);
  const signed = requests.filter((r) => r.query.includes('signature='));
  check('hostile values: the fake saw no order request and no signed request', orders.length === 0 && signed.length === 0,
    JSON.stringify(requests.map((r) => `${r.method} ${r.path}`)).slice(0, 500));
  check('hostile values: no kline request went out', requests.every((r) => !r.path.endsWith('/klines')),
    JSON.stringify(requests.map((r) => r.path)).slice(0, 300));

  // The kline limit is kept inside the exchange's page of 1 to 1500.
  for (const [limit, sent] of [[4294967295, '1500'], [0, '1']]) {
    await control('DELETE', 'requests');
    const r = await call('get_binance_klines', { symbol: 'BTCUSDT', interval: '1m', limit });
    const klines = (await control('GET', 'requests')).filter((q) => q.path.endsWith('/klines'));
    check(`hostile values: a kline limit of ${limit} is sent as ${sent}`,
      r.ok && klines.length === 1 && new URLSearchParams(klines[0].query).get('limit') === sent,
      JSON.stringify({ r: JSON.stringify(r).slice(0, 120), sent: klines.map((q) => q.query) }));
  }

  // The single-key limit order trades futures whatever market a spot panic close left on the
  // shared client.
  const legacy = await call('save_credentials', { apiKey: 'sweep-legacy-key-01', secretKey: 'sweep-legacy-secret-01' });
  check('hostile values: a single-user key set is stored', legacy.ok, JSON.stringify(legacy));
  // The fake knows none of these keys, so the panic close fails at its first read, after it put
  // spot on the shared client; set_market_type makes sure of it.
  await call('panic_close_all_orders', { userCode: 'demo', marketType: 'spot' });
  const spot = await call('set_market_type', { marketType: 'spot' });
  check('hostile values: the shared client is left on spot', spot.ok, JSON.stringify(spot));
  await control('DELETE', 'requests');
  await call('create_futures_limit_order', { symbol: 'BTCUSDT', side: 'BUY', quantity: 0.01, price: 50000 });
  const placed = (await control('GET', 'requests')).filter(isOrderRequest).map((r) => r.path);
  check('hostile values: after a spot panic close the single-key limit order goes to futures',
    placed.length === 1 && placed[0] === '/fapi/v1/order', JSON.stringify(placed));

  // Without a session the single-key commands sign nothing.
  await call('auth_logout', {});
  await control('DELETE', 'requests');
  for (const [cmd, args] of [
    ['create_futures_limit_order', { symbol: 'BTCUSDT', side: 'BUY', quantity: 0.01, price: 50000 }],
    ['debug_position_mode', {}],
  ]) {
    const r = await call(cmd, args);
    check(`hostile values: ${cmd} without a session is refused`, !r.ok && r.reason === 'Failed to load credentials',
      JSON.stringify(r));
  }
  await call('delete_credentials', {});
  const unsigned = (await control('GET', 'requests')).filter((r) => isOrderRequest(r) || r.query.includes('signature='));
  check('hostile values: without a session the fake saw no order or signed request', unsigned.length === 0,
    JSON.stringify(unsigned.map((r) => `${r.method} ${r.path}`)).slice(0, 500));

  await call('perform_api_login_proxy', { userCode: 'demo', password: 'x' });
  await call('log_message', { message: 'sweep redaction probe: perform_api_login_proxy' });
}
// ---- end of the hostile values block -------------------------------------------------------------

async function main() {
  const driver = await Driver.start();
  try {
    await openMainPage(driver, binary, { scriptMs: 20 * 20000 + 30000 });
    check('the command table lists the commands', names.length > 100 && names.includes('set_binance_credentials'),
      String(names.length));
    const set = await driver.executeAsync(INVOKE, ['set_binance_credentials',
      { credentials: { apiKey, secretKey: apiSecret, apiSecret } }]);
    check('the known key and secret are set', set.ok, JSON.stringify(set));

    await hostileValues(driver);
    await outsideAddressChecks(driver, SWEEP_EXCHANGE);

    for (const [name, reason] of Object.entries(SKIPPED)) console.log(`note skipped ${name}: ${reason}`);
    const slow = [];
    const leaks = [];
    let dead = null;
    let slowest = 0;
    for (const cmd of names) {
      if (cmd in SKIPPED) continue;
      let outcome;
      try {
        outcome = await driver.executeAsync(SWEEP, [cmd, KEYS, ownKeys(cmd), apiKey, apiSecret]);
      } catch (e) {
        dead = `${cmd}: ${e.message.slice(0, 300)}`;
        break;
      }
      for (const r of outcome.results) {
        slowest = Math.max(slowest, r.ms);
        if (r.timedOut) slow.push(`${cmd} (${r.name})`);
        if (r.leak) leaks.push(`${cmd} (${r.name}): ${r.excerpt}`);
      }
      if (outcome.alive !== '9.7.5') {
        dead = `${cmd}: the version call after it answered ${JSON.stringify(outcome.alive)}`;
        break;
      }
    }
    check('the program lives through every command', dead === null, dead);
    check('every call answers within 20 s', slow.length === 0, slow.join(', '));
    console.log(`note the slowest call took ${slowest} ms`);
    check('no answer holds the key or the secret', leaks.length === 0, leaks.join(' | '));
  } finally {
    await driver.stop();
  }
}

await runSuite('sweep', main, 900000);
