// Outside-address checks from the page, run by the sweep: fetch_url reaches an internal address
// only on a host and port the program is configured with (the fake exchange), never an
// unconfigured loopback host or a redirect to one, and the browser-opening commands refuse
// addresses an opener could misread. Every address here is on loopback or unresolvable; the
// refused ones are never connected to (the fake's request log shows none of them).
import { check } from './webdriver.mjs';
import { invoke } from './page.mjs';

const REFUSED = 'Failed to fetch URL: address not allowed';

export async function outsideAddressChecks(driver, exchange) {
  const port = new URL(exchange).port;
  const enqueue = (path, location) => fetch(`${exchange}/__fake/enqueue`, {
    method: 'POST',
    body: JSON.stringify({ method: 'GET', path, status: 302, body: '', headers: { Location: location } }),
  });
  await fetch(`${exchange}/__fake/requests`, { method: 'DELETE' });
  await enqueue('/e2e-outside/to-localhost', `http://localhost:${port}/e2e-outside/after-redirect`);
  // Port 1 has no listener: a connect attempt would fail with a connect error, not this refusal.
  await enqueue('/e2e-outside/to-loopback', 'http://127.0.0.1:1/e2e-outside/after-redirect');

  const configured = await invoke(driver, 'fetch_url', { url: `${exchange}/fapi/v1/time` });
  check('fetch_url reaches the configured fake', configured.ok && configured.value.includes('serverTime'),
    JSON.stringify(configured));
  const refused = [
    `http://localhost:${port}/e2e-outside/direct`,
    'http://127.0.0.1:1/e2e-outside/direct',
    'http://2130706433:1/',
    'http://0x7f000001:1/',
    'http://127.1:1/',
    'http://[::1]:1/',
    `${exchange}/e2e-outside/to-localhost`,
    `${exchange}/e2e-outside/to-loopback`,
  ];
  for (const url of refused) {
    const r = await invoke(driver, 'fetch_url', { url });
    check(`fetch_url refuses ${url}`, !r.ok && r.reason === REFUSED, JSON.stringify(r));
  }
  const seen = await (await fetch(`${exchange}/__fake/requests`)).json();
  const reached = seen.filter((r) => r.path === '/e2e-outside/direct' || r.path === '/e2e-outside/after-redirect');
  check('no refused fetch reached the fake', reached.length === 0, JSON.stringify(reached));
  check('the redirects themselves were asked', seen.filter((r) => r.path.startsWith('/e2e-outside/to-')).length === 2,
    JSON.stringify(seen.map((r) => r.path)));

  const openers = [
    ['open_browser_url', 'Failed to open browser: '],
    ['open_url', 'Failed to open URL: '],
  ];
  for (const [cmd, prefix] of openers) {
    for (const [what, url] of [['bidi', 'https://norvane.example/\u202etxt.exe'], ['quote', 'https://norvane.example/"x'],
      ['angle bracket', 'https://norvane.example/<b>'], ['port 99999', 'https://norvane.example:99999/']]) {
      const r = await invoke(driver, cmd, { url });
      check(`${cmd} refuses an address with a ${what}`, !r.ok && r.reason.startsWith(prefix), JSON.stringify(r));
    }
  }
}
