// Outside-address checks from the page, run by the sweep: fetch_url reaches an internal address
// only on a host and port the program is configured with (the fake exchange), never an
// unconfigured loopback host, another spelling of a loopback address or a redirect to one; the
// browser-opening commands refuse addresses an opener could misread and together start the
// opener at most once a second. Every address here is on loopback or unresolvable; the refused
// ones are never connected to (the fake's request log shows none of them) and start nothing.
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { check } from './webdriver.mjs';
import { invoke } from './page.mjs';

const REFUSED = 'Failed to fetch URL: address not allowed';
// The file the desktop opener's stand-in adds a line to at each start.
const LAUNCHES = process.env.SWEEP_LAUNCHES;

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

  // The stand-in for a loopback service: counts every request that reaches it.
  let serviceHits = 0;
  const service = createServer((req, res) => { serviceHits += 1; res.end('internal'); });
  await new Promise((resolve) => { service.listen(0, '127.0.0.1', resolve); });
  const servicePort = service.address().port;

  const configured = await invoke(driver, 'fetch_url', { url: `${exchange}/fapi/v1/time` });
  check('fetch_url reaches the configured fake', configured.ok && configured.value.includes('serverTime'),
    JSON.stringify(configured));
  const refused = [
    `http://localhost:${port}/e2e-outside/direct`,
    'http://127.0.0.1:1/e2e-outside/direct',
    // A loopback service the program is not configured with, in every spelling of its address.
    ...['127.0.0.1', '2130706433', '0x7f000001', '127.1', '0177.0.0.1', '[::ffff:127.0.0.1]', '[::1]']
      .map((host) => `http://${host}:${servicePort}/e2e-outside/direct`),
    `${exchange}/e2e-outside/to-localhost`,
    `${exchange}/e2e-outside/to-loopback`,
  ];
  for (const url of refused) {
    const r = await invoke(driver, 'fetch_url', { url });
    check(`fetch_url refuses ${url}`, !r.ok && r.reason === REFUSED, JSON.stringify(r));
  }
  service.closeAllConnections();
  await new Promise((resolve) => { service.close(resolve); });
  check('no fetch reached the unconfigured loopback service', serviceHits === 0, String(serviceHits));
  const seen = await (await fetch(`${exchange}/__fake/requests`)).json();
  const reached = seen.filter((r) => r.path === '/e2e-outside/direct' || r.path === '/e2e-outside/after-redirect');
  check('no refused fetch reached the fake', reached.length === 0, JSON.stringify(reached));
  check('the redirects themselves were asked', seen.filter((r) => r.path.startsWith('/e2e-outside/to-')).length === 2,
    JSON.stringify(seen.map((r) => r.path)));

  // Each launch of the desktop opener adds a line to the stand-in's file; a refused address
  // starts nothing, and both commands share one launch a second.
  const launches = () => (existsSync(LAUNCHES) ? readFileSync(LAUNCHES, 'utf8').split('\n').filter(Boolean).length : 0);
  const before = launches();
  const openers = [
    ['open_browser_url', 'Failed to open browser: '],
    ['open_url', 'Failed to open URL: '],
  ];
  for (const [cmd, prefix] of openers) {
    for (const [what, url] of [['bidi', 'https://norvane.example/\u202etxt.exe'], ['quote', 'https://norvane.example/"x'],
      ['angle bracket', 'https://norvane.example/<b>'], ['blank', 'https://norvane.example/a b'],
      ['port 99999', 'https://norvane.example:99999/']]) {
      const r = await invoke(driver, cmd, { url });
      check(`${cmd} refuses an address with a ${what}`, !r.ok && r.reason.startsWith(prefix), JSON.stringify(r));
    }
  }
  const burstStart = Date.now();
  const burst = [];
  for (let i = 0; i < 20; i++) {
    burst.push(await invoke(driver, openers[i % 2][0], { url: `https://norvane.example/burst/${i}` }));
  }
  const seconds = Math.ceil((Date.now() - burstStart) / 1000);
  const opened = burst.filter((r) => r.ok).length;
  const refusals = burst.filter((r) => !r.ok);
  check('both browser commands together launch at most once a second',
    opened >= 1 && opened <= seconds + 1 && refusals.every((r) => r.reason === 'Too many browser launches, try again'),
    JSON.stringify({ opened, seconds, refusals: refusals.slice(0, 2) }));
  // A detached opener notes its start a moment after the answer.
  let processes = launches() - before;
  for (let i = 0; i < 50 && processes < opened; i++) {
    await new Promise((resolve) => { setTimeout(resolve, 100); });
    processes = launches() - before;
  }
  check('a process started for each accepted address and for no refused one', processes === opened,
    JSON.stringify({ processes, opened }));
}
