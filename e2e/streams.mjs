// End to end: the page starts the market stream against the fake_exchange program, hears
// "ws-connected", then "market-ticker" and "market-klines" from the fake's price simulation, and
// stops it with "ws-disconnected" reason "manual" while the fake sees the connection closed.
// Usage: node e2e/streams.mjs <path to the program> <fake exchange base URL>
import { Driver, check, runSuite } from './webdriver.mjs';
import { openMainPage } from './page.mjs';

const [binary, fakeBase] = process.argv.slice(2);

// Listens for the stream events, invokes a command, and collects what arrives within ms.
const COLLECT = `
  const [cmd, args, names, ms, done] = arguments;
  const api = window.__NORVANE__;
  const seen = [];
  const stops = [];
  (async () => {
    for (const name of names) stops.push(await api.event.listen(name, (e) => seen.push({ name, payload: e.payload })));
    let answer;
    try { answer = { ok: true, value: await api.core.invoke(cmd, args) }; }
    catch (error) { answer = { ok: false, reason: String(error) }; }
    setTimeout(() => { stops.forEach((un) => un()); done({ answer, seen }); }, ms);
  })();
`;

async function fakeConnections() {
  const r = await fetch(`${fakeBase}/__fake/streams`);
  return r.json();
}

async function main() {
  const driver = await Driver.start();
  try {
    await openMainPage(driver, binary, { scriptMs: 20000 });
    const names = ['ws-connecting', 'ws-connected', 'ws-disconnected', 'market-ticker', 'market-klines'];
    const started = await driver.executeAsync(COLLECT, [
      'connect_binance_websocket', { symbols: ['BTCUSDT', 'ETHUSDT'], interval: '1m' }, names, 4000,
    ]);
    check('connect answers', started.answer.ok && started.answer.value === 'WebSocket connected successfully',
      JSON.stringify(started.answer));
    const first = (name) => started.seen.find((e) => e.name === name);
    const connected = first('ws-connected');
    check('ws-connected with connectionId 1', connected && connected.payload.connectionId === 1,
      JSON.stringify(started.seen.slice(0, 3)));
    const tickers = started.seen.filter((e) => e.name === 'market-ticker').map((e) => e.payload);
    const symbols = new Set(tickers.map((t) => t.symbol));
    check('market-ticker for both symbols', symbols.has('BTCUSDT') && symbols.has('ETHUSDT'), JSON.stringify([...symbols]));
    check('ticker has its ten keys', tickers.length > 0 && Object.keys(tickers[0]).length === 10 &&
      typeof tickers[0].price === 'number', JSON.stringify(tickers[0]));
    const klines = started.seen.filter((e) => e.name === 'market-klines').map((e) => e.payload);
    check('market-klines with interval 1m', klines.length > 0 && klines[0].interval === '1m' &&
      klines[0].klines.length === 1, JSON.stringify(klines[0]));
    check('no disconnect while running', !first('ws-disconnected'), JSON.stringify(first('ws-disconnected')));

    const open = (await fakeConnections()).filter((c) => c.open);
    check('fake sees one subscription', open.length === 1 && open[0].path === '/market/stream' &&
      JSON.stringify(open[0].streams) === JSON.stringify(['btcusdt@ticker', 'ethusdt@ticker', 'btcusdt@kline_1m', 'ethusdt@kline_1m']),
      JSON.stringify(open));

    const stopped = await driver.executeAsync(COLLECT, ['disconnect_binance_websocket', {}, ['ws-disconnected'], 1500]);
    check('disconnect answers', stopped.answer.ok && stopped.answer.value === 'WebSocket disconnected successfully',
      JSON.stringify(stopped.answer));
    const manual = stopped.seen.map((e) => e.payload);
    check('ws-disconnected manual with the same id', manual.length === 1 && manual[0].reason === 'manual' &&
      manual[0].connectionId === 1, JSON.stringify(manual));
    const after = await fakeConnections();
    check('fake sees the connection closed', after.length >= 1 && after.every((c) => !c.open), JSON.stringify(after));
  } finally {
    await driver.stop();
  }
}

await runSuite('streams', main, 90000);
