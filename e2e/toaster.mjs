// End to end: the signal toaster in the real program against the fakes. The trader signs in
// through the login dialog, turns to the desktop dashboard and places two BUYs on ETHUSDT through
// the order road. An opportunity signal for ETHUSDT is raised as a scan's hit is: its toast shows
// the live price from the market stream and the two BUYs as one pending group at the higher price;
// the window is pictured and checked not blank. The group's cancel button cancels exactly the BUY
// at that price at the fake, by one request, and leaves the other standing.
// Usage: node e2e/toaster.mjs <program> <exchange base> <user name> <password> <api key> <api secret> <artefacts>
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { answerAlgorithm, signInAsTrader } from './page.mjs';
import * as run from './engineRun.mjs';

const [binary, exchange, userName, password, apiKey, apiSecret, artefacts] = process.argv.slice(2);
const USER_CODE = 'DEMO';
const SYMBOL = 'ETHUSDT';
const PRICES = [3000, 3100];
const fake = (path, body) => run.fake(exchange, path, body);
const book = () => run.book(exchange, apiKey, SYMBOL);

const HOOK = `
  const [name, args, done] = arguments;
  Promise.resolve().then(() => window.__NORVANE_E2E__[name](args)).then(
    (value) => done({ ok: true, value }), (error) => done({ ok: false, reason: String(error) }));
`;

// The ETHUSDT toast as the trader reads it.
const TOAST = `
  const [symbol] = arguments;
  const el = [...document.querySelectorAll('.bg-signal-toast')].find((t) => t.querySelector('.bg-toast-symbol')?.textContent === symbol);
  if (!el) return null;
  return { price: el.querySelector('.bg-toast-price')?.firstChild?.textContent ?? null,
    groups: [...el.querySelectorAll('.bg-toast-order')].map((l) => l.textContent) };
`;

async function main() {
  const driver = await Driver.start();
  const hook = (name, args) => driver.executeAsync(HOOK, [name, args]);
  try {
    await signInAsTrader(driver, binary, { userName, password, apiKey, apiSecret, userCode: USER_CODE }, fake);
    await answerAlgorithm(driver, false);
    await driver.execute('window.__NORVANE_E2E__.useAppStore.getState().setVdsModeEnabled(false); return true');
    const ticker = await waitFor(30000, () => driver.execute(
      `const t = window.__NORVANE_E2E__.useMarketDataStore.getState().futuresTickers[arguments[0]];
       return document.querySelector('.normal-mode-wrapper') && t && t.price > 0 ? t.price : null`, [SYMBOL]), 300);
    check('the desktop dashboard shows with a live ETHUSDT price', ticker !== null, 'none within 30 s');

    for (const price of PRICES) {
      const posted = await hook('safePostOrder', { symbol: SYMBOL, direction: 'BUY', quantity: 0.01, price, positionSide: 'LONG', source: 'confirmCreateOrder', marketType: 'futures' });
      check(`a BUY at ${price} is placed through the order road`, posted.ok && posted.value === true, JSON.stringify(posted));
    }
    const placed = await waitFor(20000, async () => {
      const orders = await book();
      const cached = await driver.execute('return (window.__futuresAllOrders || []).map((o) => String(o.orderId))');
      return orders.length === 2 && orders.every((o) => cached.includes(String(o.orderId))) ? orders : null;
    }, 300);
    check('both BUYs stand in the fake\'s book and the page\'s order cache', placed !== null, run.showOrders(await book()));
    if (placed === null) return;
    const closest = placed.find((o) => Number(o.price) === Math.max(...PRICES));

    await driver.execute(`const h = window.__NORVANE_E2E__;
      h.useAppStore.setState({ showOccasionSignals: true });
      h.raiseSignal({ symbol: arguments[0], risk: 'low', direction: 'long', score: 88, price: 3500, volume24h: 2e7 }, 1.5);
      return true`, [SYMBOL]);
    const shown = await waitFor(15000, async () => {
      const t = await driver.execute(TOAST, [SYMBOL]);
      return t && /^\$3,\d{3}(\.\d+)?$/.test(t.price ?? '') && t.groups.length === 1 && /^\(2\) .*BUY 0\.020* @ 3100(\.0+)?×?$/.test(t.groups[0]) ? t : null;
    }, 300);
    check('the toast shows the live price and the two BUYs as one group at the higher price', shown !== null,
      JSON.stringify(await driver.execute(TOAST, [SYMBOL])));
    await new Promise((r) => setTimeout(r, 600)); // the toast's entry animation
    await run.savePicture(join(artefacts, 'toaster.png'));
    if (shown === null) return;

    await run.clearRequests(exchange);
    // The toast redraws as the order cache refreshes; its cancel button is clicked once it is there.
    const cancelled = await waitFor(10000, () => driver.execute(`const [symbol] = arguments;
      const el = [...document.querySelectorAll('.bg-signal-toast')].find((t) => t.querySelector('.bg-toast-symbol')?.textContent === symbol);
      const button = el && el.querySelector('.bg-toast-cancel');
      if (!button) return null;
      button.click(); return true`, [SYMBOL]), 200);
    check('the toast offers its cancel button', cancelled === true, JSON.stringify(await driver.execute(TOAST, [SYMBOL])));
    if (!cancelled) return;
    const left = await waitFor(20000, async () => {
      const orders = await book();
      return orders.length === 1 ? orders : null;
    }, 300);
    const changes = await run.requests(exchange);
    check('the cancel button cancels exactly the closest BUY at the fake, by one request',
      left !== null && String(left[0].orderId) !== String(closest.orderId) &&
        changes.length === 1 && changes[0].method === 'DELETE' && changes[0].orderId === String(closest.orderId),
      JSON.stringify({ closest: closest.orderId, left: left && run.showOrders(left), changes: changes.map((c) => [c.method, c.path, c.orderId]) }));
    const after = await waitFor(10000, async () => {
      const t = await driver.execute(TOAST, [SYMBOL]);
      return t && t.groups.length === 1 && /BUY 0\.010* @ 3000(\.0+)?×?$/.test(t.groups[0]) && !t.groups[0].startsWith('(') ? t : null;
    }, 300);
    check('the toast then shows the one BUY left', after !== null, JSON.stringify(await driver.execute(TOAST, [SYMBOL])));
  } finally {
    await driver.stop();
  }
}

await runSuite('toaster', main, 220000);
