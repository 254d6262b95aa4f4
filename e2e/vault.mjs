// End-to-end check of the login and the credential vault in the real program: the page logs in
// through perform_api_login_proxy against the fake account service, saves the user's exchange
// keys, reads them back masked, and after a restart the session and the keys are still there.
// Usage: node e2e/vault.mjs <path to the program> <password> <api key> <api secret>
import { Driver, check, runSuite, withTimeout, SESSION_LIMIT_MS } from './webdriver.mjs';

const [binary, password, apiKey, apiSecret] = process.argv.slice(2);

const INVOKE = `
  const [cmd, args, done] = arguments;
  window.__NORVANE__.core.invoke(cmd, args).then(
    (value) => done({ ok: true, value }), (error) => done({ ok: false, reason: String(error) }));
`;

async function open(driver) {
  await withTimeout(driver.newSession(binary, ['--automation']), SESSION_LIMIT_MS, 'new session');
  await driver.setTimeouts(20000);
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    const url = await driver.url();
    if (url.startsWith('norvane://localhost/') &&
      (await driver.execute('return document.readyState === "complete" && !!window.__NORVANE__'))) return;
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error('main page did not load');
}

const call = (driver, cmd, args = {}) => driver.executeAsync(INVOKE, [cmd, args]);

async function main() {
  const first = await Driver.start();
  try {
    await open(first);
    const login = await call(first, 'perform_api_login_proxy', { userCode: 'demo', password });
    const data = login.ok ? JSON.parse(login.value) : null;
    check('login through the proxy answers the session data',
      data !== null && data.user.user_code === 'demo' && typeof data.access_token === 'string', JSON.stringify(login));
    check('the answer carries no refresh token', data !== null && !('refresh_token' in data), login.value);

    const wrong = await call(first, 'perform_api_login_proxy', { userCode: 'demo', password: 'wrong' });
    check('a wrong password is refused with the service status',
      !wrong.ok && wrong.reason.startsWith('Login API returned error: 401 Unauthorized - '), JSON.stringify(wrong));

    const saved = await call(first, 'save_user_api_credentials', { userCode: 'demo', apiKey, secretKey: apiSecret });
    check('keys saved', saved.ok && saved.value === 'User API credentials saved', JSON.stringify(saved));
    const loaded = await call(first, 'load_user_api_credentials', { userCode: 'demo' });
    check('keys read back with the secret masked',
      loaded.ok && loaded.value.apiKey === apiKey && loaded.value.secretKey === '********', JSON.stringify(loaded));
    const back = await call(first, 'save_user_api_credentials',
      { userCode: 'demo', apiKey, secretKey: loaded.ok ? loaded.value.secretKey : '' });
    check('the masked secret cannot be saved back',
      !back.ok && back.reason === 'Failed to save user api credentials: Refusing to save the masked API secret',
      JSON.stringify(back));
    const refused = await call(first, 'load_user_api_credentials', { userCode: '../demo' });
    check('a user code with "/" is refused',
      !refused.ok && refused.reason === 'Failed to load user api credentials: Invalid user code', JSON.stringify(refused));
  } finally {
    await first.stop();
  }

  const second = await Driver.start();
  try {
    await open(second);
    const session = await call(second, 'auth_load_token');
    check('the session survives a restart',
      session.ok && session.value && session.value.user_code === 'demo' && !('refresh_token' in session.value),
      JSON.stringify(session));
    const loaded = await call(second, 'load_user_api_credentials', { userCode: 'demo' });
    check('the keys survive a restart', loaded.ok && loaded.value && loaded.value.apiKey === apiKey,
      JSON.stringify(loaded));
    const orders = await call(second, 'get_futures_orders', { userCode: 'demo' });
    check('a signed read with the saved keys is answered by the exchange',
      orders.ok && Array.isArray(orders.value), JSON.stringify(orders));
    const other = await call(second, 'get_futures_orders', { userCode: 'someone-else' });
    check("another user's code is refused before the vault is read",
      !other.ok && other.reason.includes('userCode does not match the logged-in user'), JSON.stringify(other));
  } finally {
    await second.stop();
  }
}

await runSuite('vault', main, 100000);
