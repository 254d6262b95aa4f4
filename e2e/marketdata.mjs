// End to end: the page's market-data store, driven through its own connectWebSocket, streams
// from the fake_exchange program's price simulation; futuresTickers then holds the simulated
// prices the page heard, and "btc_price" in storage one of them. disconnectWebSocket closes the
// stream at the fake. Usage: node e2e/marketdata.mjs <program> <fake exchange base URL>
import { Driver, check, runSuite } from './webdriver.mjs';
import { openMainPage } from './page.mjs';

const [binary, fakeBase] = process.argv.slice(2);
const START_PRICE = 65000; // the fake's --start-price for BTCUSDT

// Logs in as far as the store's connect asks, connects, and collects for ms what the page heard
// and what the stores hold then.
const CONNECT = `
  const [ms, done] = arguments;
  const e2e = window.__NORVANE_E2E__;
  const heard = [];
  (async () => {
    const stop = await window.__NORVANE__.event.listen('market-ticker', (e) => heard.push(e.payload));
    window.localStorage.removeItem('btc_price');
    e2e.useAppStore.getState().setAuthenticated(true);
    let failure = null;
    try { await e2e.useMarketDataStore.getState().connectWebSocket(['BTCUSDT']); }
    catch (error) { failure = String(error); }
    setTimeout(() => {
      stop();
      const market = e2e.useMarketDataStore.getState();
      done({ failure, error: market.error, tickers: market.futuresTickers, heard,
        status: e2e.useAppStore.getState().connectionStatus, btcPrice: window.localStorage.getItem('btc_price') });
    }, ms);
  })();
`;

const DISCONNECT = `
  const [done] = arguments;
  const e2e = window.__NORVANE_E2E__;
  e2e.useMarketDataStore.getState().disconnectWebSocket().then(() => done(e2e.useAppStore.getState().connectionStatus));
`;

const fakeConnections = async () => (await fetch(`${fakeBase}/__fake/streams`)).json();

async function main() {
  const driver = await Driver.start();
  try {
    await openMainPage(driver, binary, { scriptMs: 20000, hooks: true });
    const r = await driver.executeAsync(CONNECT, [3000]);
    check('connectWebSocket ends without error and the status is "connected"',
      r.failure === null && r.error === null && r.status === 'connected', JSON.stringify({ ...r, heard: r.heard.length }));

    const btcHeard = r.heard.filter((t) => t.symbol === 'BTCUSDT').map((t) => t.price);
    const btc = r.tickers.BTCUSDT;
    check('the simulation streamed several BTCUSDT prices near the start price',
      btcHeard.length >= 3 && btcHeard.every((p) => Math.abs(p - START_PRICE) / START_PRICE < 0.05), JSON.stringify(btcHeard));
    check('futuresTickers holds the last BTCUSDT price the page heard',
      btc !== undefined && btc.symbol === 'BTCUSDT' && btc.price === btcHeard.at(-1), JSON.stringify({ btc, last: btcHeard.at(-1) }));
    const always = ['ETHUSDT', 'BNBUSDT'];
    check('futuresTickers also holds the always-streamed ETHUSDT and BNBUSDT',
      always.every((s) => r.tickers[s] && r.tickers[s].price > 0 &&
        r.tickers[s].price === r.heard.filter((t) => t.symbol === s).at(-1)?.price), JSON.stringify(Object.keys(r.tickers)));
    check('"btc_price" in storage is a streamed BTCUSDT price',
      r.btcPrice !== null && btcHeard.includes(Number(r.btcPrice)), JSON.stringify({ stored: r.btcPrice, btcHeard }));

    const open = (await fakeConnections()).filter((c) => c.open);
    const streams = open.length === 1 ? open[0].streams : [];
    check('the fake serves one subscription with the three tickers',
      ['btcusdt@ticker', 'ethusdt@ticker', 'bnbusdt@ticker'].every((s) => streams.includes(s)), JSON.stringify(open));

    const status = await driver.executeAsync(DISCONNECT, []);
    check('disconnectWebSocket leaves "disconnected"', status === 'disconnected', JSON.stringify(status));
    const after = await fakeConnections();
    check('the fake sees the stream closed', after.length >= 1 && after.every((c) => !c.open), JSON.stringify(after));
  } finally {
    await driver.stop();
  }
}

await runSuite('marketdata', main, 90000);
