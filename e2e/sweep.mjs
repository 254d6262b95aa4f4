// Hostile sweep from the page: after a known key and secret are set, every command of the
// native command table is called with missing, mistyped, huge (1 MB), deeply nested (100,000
// levels) and hostile arguments (NUL, "&x=1#", "../", control and bidi characters). The program
// must live, every call must answer within its limit, and no answer may hold the key or secret
// (the caller checks the captured log for them too).
// Usage: node e2e/sweep.mjs <path to the program> <command table source> <api key> <api secret>
import { readFileSync } from 'node:fs';
import { Driver, check, runSuite } from './webdriver.mjs';
import { INVOKE, openMainPage } from './page.mjs';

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

async function main() {
  const driver = await Driver.start();
  try {
    await openMainPage(driver, binary, { scriptMs: 20 * 20000 + 30000 });
    check('the command table lists the commands', names.length > 100 && names.includes('set_binance_credentials'),
      String(names.length));
    const set = await driver.executeAsync(INVOKE, ['set_binance_credentials',
      { credentials: { apiKey, secretKey: apiSecret, apiSecret } }]);
    check('the known key and secret are set', set.ok, JSON.stringify(set));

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
