// End-to-end check of the login and the credential vault in the real program: the page logs in
// through perform_api_login_proxy against the fake account service, saves the user's exchange
// keys, reads them back masked, and after a restart the session and the keys are still there.
// Usage: node e2e/vault.mjs <path to the program> <password> <api key> <api secret>
import { Driver, check, runSuite } from './webdriver.mjs';
import { invoke as call, loginAndStoreKeys, openMainPage } from './page.mjs';

const [binary, password, apiKey, apiSecret] = process.argv.slice(2);

async function main() {
  const first = await Driver.start();
  try {
    await openMainPage(first, binary, { scriptMs: 20000 });
    const { login, saved } = await loginAndStoreKeys(first, { password, apiKey, apiSecret });
    const data = login.ok ? JSON.parse(login.value) : null;
    check('login through the proxy answers the session data',
      data !== null && data.user.user_code === 'demo' && typeof data.access_token === 'string', JSON.stringify(login));
    check('the answer carries no refresh token', data !== null && !('refresh_token' in data), login.value);
    check('keys saved', saved.ok && saved.value === 'User API credentials saved', JSON.stringify(saved));

    const wrong = await call(first, 'perform_api_login_proxy', { userCode: 'demo', password: 'wrong' });
    check('a wrong password is refused with the service status',
      !wrong.ok && wrong.reason.startsWith('Login API returned error: 401 Unauthorized - '), JSON.stringify(wrong));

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
    await openMainPage(second, binary, { scriptMs: 20000 });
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
