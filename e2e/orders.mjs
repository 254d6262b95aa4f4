// End to end: the page logs in, saves the user's keys and places a smart limit order for the
// logged-in user; the fake exchange's book holds it at the price and quantity rounded to the
// symbol's grid. With orders on both markets and hedge positions standing at the fake, the
// page's panic closes leave the books empty and the positions flat, and answer their counts.
// Usage: node e2e/orders.mjs <path to the program> <password> <api key> <api secret> <fake exchange URL>
import { Driver, check, runSuite } from './webdriver.mjs';
import { invoke as call, loginAndStoreKeys, openMainPage } from './page.mjs';

const [binary, password, apiKey, apiSecret, fakeBase] = process.argv.slice(2);

// The fake's control interface (loopback, outside the program).
async function control(method, path, body) {
  const res = await fetch(`${fakeBase}/__fake/${path}`, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${JSON.stringify(json)}`);
  return json;
}
const openOrders = (market) => control('GET', `orders?apiKey=${encodeURIComponent(apiKey)}&market=${market}`);
const positions = () => control('GET', `accounts/positions?apiKey=${encodeURIComponent(apiKey)}`);
const rest = (market, symbol, side, price, quantity, positionSide) =>
  control('POST', 'accounts/order', { apiKey, market, symbol, side, price, quantity, positionSide });

async function main() {
  const driver = await Driver.start();
  try {
    await openMainPage(driver, binary, { scriptMs: 30000 });
    const { login, saved } = await loginAndStoreKeys(driver, { password, apiKey, apiSecret });
    check('logged in through the proxy', login.ok, JSON.stringify(login));
    check('keys saved', saved.ok, JSON.stringify(saved));

    // The engine's smart orders run on hedge accounts. Far below the market, the order rests:
    // BTCUSDT futures trade on a 0.10 tick and a 0.001 step.
    await control('POST', 'accounts/dual', { apiKey, dual: true });
    await control('DELETE', 'requests');
    const placed = await call(driver, 'create_futures_limit_order_smart', {
      userCode: 'demo', symbol: 'BTCUSDT', userDirection: 'ALIŞ', quantity: 0.0123456, price: 50000.123456,
      marketType: 'futures', isSymbolChecked: true,
    });
    const order = placed.ok ? placed.value : null;
    check('the smart order is answered with the exchange order',
      order !== null && order.orderId > 0 && order.status === 'NEW' && order.price === '50000.1' &&
        order.origQty === '0.012' && order.positionSide === 'LONG', JSON.stringify(placed));
    const book = await openOrders('futures');
    check('it stands in the fake\'s book with the rounded price and quantity',
      book.length === 1 && order !== null && book[0].orderId === order.orderId && book[0].side === 'BUY' &&
        book[0].price === '50000.1' && book[0].origQty === '0.012' && book[0].status === 'NEW', JSON.stringify(book));
    const posts = (await control('GET', 'requests')).filter((r) => r.method === 'POST' && r.path === '/fapi/v1/order');
    check('exactly one order request went out, signed for the saved key',
      posts.length === 1 && posts[0].headers.some(([n, v]) => n.toLowerCase() === 'x-mbx-apikey' && v === apiKey) &&
        posts[0].query.startsWith('positionSide=LONG&price=50000.1&quantity=0.012&recvWindow=5000&side=BUY&symbol=BTCUSDT&'),
      JSON.stringify(posts.map((r) => r.query.replace(/&signature=.*/, ''))));
    const wrongUser = await call(driver, 'create_futures_limit_order_smart', {
      userCode: 'someone-else', symbol: 'BTCUSDT', userDirection: 'BUY', quantity: 0.01, price: 50000,
      isSymbolChecked: true,
    });
    check("another user's order is refused and never reaches the fake",
      !wrongUser.ok && wrongUser.reason.includes('userCode does not match the logged-in user') &&
        (await openOrders('futures')).length === 1, JSON.stringify(wrongUser));

    // More resting orders on both markets, and hedge positions on two symbols.
    await rest('futures', 'BTCUSDT', 'SELL', 200000, 0.01, 'SHORT');
    await rest('futures', 'ETHUSDT', 'SELL', 9000, 0.5, 'SHORT');
    await control('POST', 'accounts/balance', { apiKey, market: 'spot', asset: 'USDT', free: 1000 });
    await rest('spot', 'ETHUSDT', 'BUY', 1000, 0.01);
    for (const [symbol, positionSide, amount, entryPrice] of [
      ['BTCUSDT', 'LONG', 0.5, 94000], ['BTCUSDT', 'SHORT', -0.2, 96000], ['ETHUSDT', 'LONG', 1, 3400]]) {
      await control('POST', 'accounts/position', { apiKey, symbol, positionSide, amount, entryPrice });
    }

    const futuresOrders = await call(driver, 'panic_close_all_orders', { userCode: 'demo', marketType: 'futures' });
    check('panic close of futures orders answers one cancel-all per symbol', futuresOrders.ok && futuresOrders.value === 2,
      JSON.stringify(futuresOrders));
    const spotOrders = await call(driver, 'panic_close_all_orders', { userCode: 'demo', marketType: 'spot' });
    check('panic close of spot orders answers its one symbol', spotOrders.ok && spotOrders.value === 1,
      JSON.stringify(spotOrders));
    const leftFutures = await openOrders('futures');
    const leftSpot = await openOrders('spot');
    check('both books at the fake are empty', leftFutures.length === 0 && leftSpot.length === 0,
      JSON.stringify({ leftFutures, leftSpot }));

    const closed = await call(driver, 'panic_close_all_positions', { userCode: 'demo', marketType: 'futures' });
    check('panic close of positions answers both legs of BTCUSDT and the ETHUSDT long', closed.ok && closed.value === 3,
      JSON.stringify(closed));
    const after = await positions();
    check('the positions at the fake are flat', after.length >= 3 && after.every((p) => p.amount === 0),
      JSON.stringify(after));
    const again = await call(driver, 'panic_close_all_positions', { userCode: 'demo', marketType: 'futures' });
    const none = await call(driver, 'panic_close_all_orders', { userCode: 'demo', marketType: 'futures' });
    check('a second round finds nothing to close', again.ok && again.value === 0 && none.ok && none.value === 0,
      JSON.stringify({ again, none }));
  } finally {
    await driver.stop();
  }
}

await runSuite('orders', main, 140000);
