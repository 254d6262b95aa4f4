// End-to-end check of the market-data commands: the real program, pointed at the fake exchange,
// answers the page's get_asset_precision with the fake's filters and get_binance_klines with the
// fake's simulated candles. Usage: node e2e/market.mjs <program> <fake exchange base URL>
import { Driver, check, runSuite } from './webdriver.mjs';
import { invoke as invokeIn, openMainPage } from './page.mjs';

const [binary, exchange] = process.argv.slice(2);

async function main() {
  const driver = await Driver.start();
  try {
    await openMainPage(driver, binary);
    const invoke = (cmd, args) => invokeIn(driver, cmd, args);

    const btc = await invoke('get_asset_precision', { symbol: 'BTCUSDT' });
    check('get_asset_precision answers the fake\'s tick and step',
      btc.ok && JSON.stringify(btc.value) === '[0.1,0.001]', JSON.stringify(btc));
    const doge = await invoke('get_asset_precision', { symbol: 'DOGEUSDT' });
    check('a five-decimal tick and a whole step', doge.ok && JSON.stringify(doge.value) === '[0.00001,1]', JSON.stringify(doge));
    const lower = await invoke('get_asset_precision', { symbol: 'btcusdt' });
    check('symbols are compared exactly', !lower.ok && lower.reason === 'Symbol btcusdt not found in exchange info',
      JSON.stringify(lower));

    const page = await invoke('get_binance_klines', { symbol: 'ETHUSDT', interval: '1h', limit: 6 });
    const res = await fetch(`${exchange}/fapi/v1/klines?symbol=ETHUSDT&interval=1h&limit=6`);
    const rows = await res.json();
    const closed = (k, r) => k.openTime === r[0] && k.closeTime === r[6] && k.open === Number(r[1]) &&
      k.high === Number(r[2]) && k.low === Number(r[3]) && k.close === Number(r[4]) && k.isClosed === true;
    check('get_binance_klines answers the simulated candles',
      page.ok && page.value.length === 6 && rows.length === 6 &&
        page.value.slice(0, 5).every((k, i) => k.symbol === 'ETHUSDT' && closed(k, rows[i])) &&
        page.value[5].openTime === rows[5][0] && page.value[5].isClosed === false,
      JSON.stringify({ page, rows }));
    const text = await invoke('get_binance_klines', { symbol: 'ETHUSDT', interval: '1h', limit: '6' });
    check('a limit sent as text is refused', !text.ok && text.reason.startsWith('invalid args `limit`'), JSON.stringify(text));
    const alive = await invoke('test_binance_connection', {});
    check('test_binance_connection reaches the fake', alive.ok && alive.value === true, JSON.stringify(alive));
  } finally {
    await driver.stop();
  }
}

await runSuite('market', main, 90000);
