// End to end: the orders panel in the real program against the fakes. The demo user logs in with
// keys in the vault and ticks BTCUSDT; the engine's BUY and SELL limits appear at the fake and as
// rows of the panel under the fake's order ids, and their proximity follows a move of the market.
// The trader picks the asset and the SELL side in the panel, opens the delete dialog and deletes
// the pending order: the fake's book no longer holds it, and the engine refills the emptied side
// with a new SELL. The trader opens the order dialog with the panel's send button and places a
// SELL by hand: it stands in the fake's book at the dialog's price. A panic delete on SELL (no
// asset picked) cancels the SELL nearest the market and leaves the farther one. Pictures of the window,
// the panel and the dialogs are saved and must not be blank. The order dialog opened from an
// opportunity shows the news notes beside the form, its headlines read from the fake account
// service's feed, hostile markup shown as text.
// Usage: node e2e/orderspanel.mjs <program> <fake exchange base URL> <user code> <password> <api key> <api secret> <artefacts dir> <fake account base URL>
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { openTradingPage } from './page.mjs';
import { crop, distinctColours, findWindow, grabScreen, savePng } from './screen.mjs';

const [binary, fakeBase, userCode, password, apiKey, apiSecret, artefacts, accountBase] = process.argv.slice(2);
const MAIN_TITLE = 'NORVANE - Binance Grid Bot Trading Platform';
const SYMBOL = 'BTCUSDT';

async function fake(path, body) {
  const r = await fetch(`${fakeBase}/__fake/${path}`, body === undefined ? {} :
    { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return r.json();
}
const book = async () => (await fake(`orders?apiKey=${encodeURIComponent(apiKey)}&market=futures`)).filter((o) => o.symbol === SYMBOL);
const shownId = (id) => String(id).slice(-11);

const START = `
  const [userCode, symbol] = arguments;
  const hooks = window.__NORVANE_E2E__;
  window.localStorage.setItem('upperVolumeLimitPerOrder', '200');
  window.localStorage.setItem('upperVolumeLimitPerBuyOrder', '200');
  window.localStorage.removeItem('paper_trading_mode');
  hooks.useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', [symbol]);
  const app = hooks.useAppStore.getState();
  app.setLoggedInUser({ userCode });
  app.setAuthenticated(true);
  app.setBinanceEnabled(true);
  // The desktop layout holds the orders panel; the logged-out start is the compact VDS window.
  app.setLoginOpen(false);
  app.setVdsModeEnabled(false);
  hooks.useAppStore.setState({ marketType: 'futures' });
  const w = window.__NORVANE__.window;
  w.call('set_resizable', { value: true }).then(() => w.call('set_position', { x: 0, y: 0 }))
    .then(() => w.call('set_size', { width: 1280, height: 1000 }));
  return true;
`;

// The order ids the panel's rows show for the symbol.
const ROWS = `
  const [symbol] = arguments;
  return [...document.querySelectorAll('.futures-orders-container .orders-table tbody tr')]
    .filter((tr) => (tr.querySelector('.asset-code')?.textContent ?? '').trim() === symbol)
    .map((tr) => ({ id: (tr.querySelector('.order-id')?.firstChild?.textContent ?? '').trim(), side: tr.querySelector('.order-side')?.textContent ?? '',
      price: Number((tr.querySelector('.order-price')?.textContent ?? '').replace(/[^0-9.]/g, '')),
      prox: (tr.querySelector('.order-prox')?.textContent ?? '').trim() }));
`;

// Picks the asset in the panel's list and the side on its switch, the way a trader's clicks do.
const PICK = `
  const [symbol, side] = arguments;
  const select = document.querySelector('.futures-orders-container .asset-select');
  if (!select || select.disabled || ![...select.options].some((o) => o.value === symbol)) return 'no asset to pick';
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, symbol);
  select.dispatchEvent(new Event('change', { bubbles: true }));
  const option = document.querySelector('.futures-orders-container .side-option.side-' + side.toLowerCase());
  if (!option || option.disabled) return 'no side to pick';
  option.click();
  return 'ok';
`;

async function picture(name, rectScript) {
  const w = await waitFor(10000, async () => {
    const found = await findWindow(MAIN_TITLE);
    return found && found.viewable ? found : null;
  });
  if (!w) {
    check(`the main window is found for the picture ${name}`, false, 'no window');
    return;
  }
  let image = crop(await grabScreen(), w);
  if (rectScript) {
    const r = await driver.execute(rectScript);
    if (r && r.width > 0 && r.height > 0) image = crop(image, r);
  }
  savePng(image, join(artefacts, `${name}.png`));
  const colours = distinctColours(image, 50);
  check(`the picture ${name} is not blank`, colours >= 8, `${colours} colours`);
}

const rectOf = (selector) => `
  const el = document.querySelector('${selector}');
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { x: Math.max(0, Math.floor(r.left)), y: Math.max(0, Math.floor(r.top)), width: Math.floor(r.width), height: Math.floor(r.height) };
`;

let driver;

// The trader picks the asset and SELL, opens the order dialog with the panel's send button, moves
// the price up by whole ticks and sends. Answers the placed order's id, or null.
async function handSell(stepsUp, firstTime) {
  const before = (await book()).map((o) => String(o.orderId));
  // The engine's own steps (a delete's refill, a closed dialog) clear the selection when they end:
  // a press that finds it cleared only shows a popup, and the trader picks and presses again.
  let picked = null;
  let opened = null;
  for (let attempt = 0; attempt < 4 && opened === null; attempt += 1) {
    picked = await waitFor(15000, async () => ((await driver.execute(PICK, [SYMBOL, 'SELL'])) === 'ok' ? true : null), 500);
    if (picked !== true) break;
    await new Promise((r) => setTimeout(r, 300));
    await driver.execute("document.querySelector('.futures-orders-container .send-order-btn').click(); return true");
    opened = await waitFor(8000, () => driver.execute(`
      const d = document.querySelector('.confirmation-dialog-overlay .order-dialog.sell-order');
      const send = d && d.querySelector('.dialog-send');
      return send && !send.disabled ? true : null;`), 500);
  }
  check(`the asset and the SELL side are picked for a hand-placed SELL (${stepsUp} ticks up)`, picked === true, 'locked');
  if (opened && stepsUp > 0) {
    await driver.execute(`for (let i = 0; i < arguments[0]; i += 1) document.querySelector('.order-dialog [aria-label="price up"]').click();
      return true`, [stepsUp]);
  }
  const form = opened && await waitFor(5000, () => driver.execute(`
    const d = document.querySelector('.confirmation-dialog-overlay .order-dialog.sell-order');
    const send = d && d.querySelector('.dialog-send');
    if (!send || send.disabled) return null;
    return { price: d.querySelector('[data-testid="dialog-price"]').textContent, quantity: d.querySelector('[data-testid="dialog-quantity"]').textContent,
      news: !!d.querySelector('.manual-confirmation-news-panel'), dims: getComputedStyle(d.parentElement).backgroundColor,
      passes: getComputedStyle(d.parentElement).pointerEvents };`), 200);
  const diagnosis = async () => driver.execute(`
    const d = document.querySelector('.order-dialog');
    return { dialog: d ? d.textContent : null, popup: document.querySelector('.orders-popup')?.textContent ?? null,
      asset: document.querySelector('.futures-orders-container .asset-select')?.value, side: localStorage.getItem('futures_selected_direction') };`);
  if (firstTime) {
    check('the send button opens the SELL dialog with a proposal, no news notes, over a window it does not dim',
      !!form && Number(form.price) > 0 && Number(form.quantity) > 0 && !form.news && form.passes === 'none' &&
        /rgba\(0, 0, 0, 0\)|transparent/.test(form.dims), JSON.stringify(form || await diagnosis()));
  } else {
    check(`the dialog opens again and takes ${stepsUp} ticks up`, !!form, JSON.stringify(await diagnosis()));
  }
  if (!form) return null;
  if (firstTime) {
    await picture('orders-dialog-window');
    await picture('orders-dialog', rectOf('.order-dialog'));
  }
  await driver.execute("document.querySelector('.order-dialog .dialog-send').click(); return true");
  const placed = await waitFor(30000, async () => {
    const fresh = (await book()).filter((o) => o.side === 'SELL' && !before.includes(String(o.orderId)));
    return fresh.find((o) => Number(o.price) === Number(form.price) && Number(o.origQty ?? o.quantity) === Number(form.quantity)) ?? null;
  }, 500);
  check(`the hand-placed SELL (${stepsUp} ticks up) stands in the fake's book at the dialog's price and quantity`, placed !== null,
    JSON.stringify({ form, book: (await book()).map((o) => [o.side, o.orderId, o.price, o.origQty ?? o.quantity]) }));
  const closed = await waitFor(10000, () => driver.execute("return !document.querySelector('.order-dialog')"), 200);
  check(`the dialog closes after the order is placed (${stepsUp} ticks up)`, closed === true, 'still open');
  return placed === null ? null : String(placed.orderId);
}

async function main() {
  driver = await Driver.start();
  try {
    await openTradingPage(driver, binary, { password, apiKey, apiSecret, userCode }, fake);
    await driver.execute(START, [userCode, SYMBOL]);
    const desktop = await waitFor(15000, () => driver.execute(
      "return window.innerWidth >= 1200 && !!document.querySelector('.normal-mode-wrapper .futures-orders-container') && !document.querySelector('[data-testid=\"login-dialog\"]') ? true : null"));
    check('the desktop layout shows the orders panel', desktop === true, 'not within 15 s');

    // The engine's leading run puts a BUY and a SELL in the fake's book, and the panel lists both.
    const listed = await waitFor(120000, async () => {
      const orders = await book();
      if (orders.map((o) => o.side).sort().join() !== 'BUY,SELL') return null;
      const rows = await driver.execute(ROWS, [SYMBOL]);
      const ids = rows.map((r) => r.id);
      return orders.every((o) => ids.includes(shownId(o.orderId))) ? { orders, rows } : null;
    }, 1000);
    check('the panel lists the engine\'s BUY and SELL under the fake\'s order ids', listed !== null,
      JSON.stringify({ book: (await book()).map((o) => [o.side, o.orderId]), rows: await driver.execute(ROWS, [SYMBOL]) }));
    await picture('orders-window');
    await picture('orders-panel', rectOf('.futures-orders-container'));
    if (listed === null) return;

    // The market moves 0.3 % and holds: the table's proximity of each order follows the stream's
    // price (drawn on the frame after the tickers).
    const moved = (await fake('price', { symbol: SYMBOL, factor: 1.003, hold: true })).price;
    const proxAt = (price) => Math.abs(1 - price / moved) * 100;
    const followed = await waitFor(20000, async () => {
      const rows = await driver.execute(ROWS, [SYMBOL]);
      return rows.length > 0 && rows.every((r) => r.price > 0 && Math.abs(Number(r.prox) - proxAt(r.price)) <= 0.011) ? rows : null;
    }, 500);
    check('the proximity of each order follows the market\'s move', followed !== null,
      JSON.stringify({ moved, rows: (await driver.execute(ROWS, [SYMBOL])).map((r) => ({ ...r, expected: proxAt(r.price).toFixed(2) })) }));
    await fake('price', { symbol: SYMBOL, hold: false });

    // The trader deletes the pending SELL through the delete dialog.
    const picked = await waitFor(15000, async () => ((await driver.execute(PICK, [SYMBOL, 'SELL'])) === 'ok' ? true : null), 500);
    check('the asset and the side are picked in the panel', picked === true, 'the panel\'s list or switch stayed locked');
    // The engine may be re-pricing the SELL just then (its cancel and new post lock the panel's
    // buttons, and the side holds no pending order in between): the trader clicks again until the
    // dialog opens, at most 30 s. The SELLs that count are those in the book when it opened.
    let sells = [];
    const dialog = await waitFor(30000, async () => {
      if ((await driver.execute(PICK, [SYMBOL, 'SELL'])) !== 'ok') return null;
      await fetch(`${fakeBase}/__fake/requests`, { method: 'DELETE' });
      await driver.execute(
        "const b = document.querySelector('.futures-orders-container .delete-order-btn'); if (b && !b.disabled) b.click(); return true");
      const open = await waitFor(3000, () => driver.execute("return !!document.querySelector('.delete-dialog .delete-pending') || null"), 200);
      if (open) sells = (await book()).filter((o) => o.side === 'SELL').map((o) => String(o.orderId));
      return open;
    }, 500);
    check('the delete dialog opens with the pending order', dialog === true, 'no dialog');
    if (dialog !== true) return;
    await picture('orders-delete-dialog', rectOf('.delete-dialog'));
    await driver.execute("document.querySelector('.delete-dialog .delete-pending').click(); return true");
    const gone = await waitFor(30000, async () => {
      const left = (await book()).map((o) => String(o.orderId));
      const removed = sells.filter((id) => !left.includes(id));
      return removed.length > 0 ? removed : null;
    }, 500);
    const cancels = (await (await fetch(`${fakeBase}/__fake/requests`)).json())
      .filter((r) => r.method === 'DELETE' && r.path === '/fapi/v1/order');
    check('the fake\'s book no longer holds the deleted SELL, cancelled by one request',
      gone !== null && cancels.length >= 1 && cancels.some((r) => gone.some((id) => r.query.includes(`orderId=${id}`))),
      JSON.stringify({ sells, left: (await book()).map((o) => [o.side, o.orderId]), cancels: cancels.map((r) => r.query.replace(/&signature=.*/, '')) }));
    const closed = await waitFor(10000, () => driver.execute("return !document.querySelector('.delete-dialog')"), 200);
    check('the dialog closes after the delete', closed === true, 'still open');
    // The delete left the SELL side empty: the engine refills it with a new SELL soon after.
    const refill = await waitFor(30000, async () => {
      const fresh = (await book()).filter((o) => o.side === 'SELL' && !sells.includes(String(o.orderId)));
      return fresh.length > 0 ? fresh : null;
    }, 500);
    check('the emptied SELL side is refilled with a new SELL in the fake\'s book', refill !== null,
      JSON.stringify({ sells, book: (await book()).map((o) => [o.side, o.orderId, o.price]) }));

    // A SELL placed by hand: the panel's send button opens the dialog with the engine's proposal;
    // it goes out at the dialog's price and quantity and stands in the fake's book.
    const first = await handSell(0, true);
    if (first === null) return;
    // A second one twenty ticks above its own proposal: the dialog's steps reach the fake's book.
    const second = await handSell(20, false);
    if (second === null) return;

    // Panic delete on SELL with no asset picked: per symbol the SELL nearest the market (the
    // lowest, all resting above it) is cancelled at the fake; the farthest stays. Which of the
    // SELLs that is follows the book, not the order they came in: the market moves meanwhile.
    const resting = (await book()).filter((o) => o.side === 'SELL').sort((a, b) => Number(a.price) - Number(b.price));
    const nearest = String(resting[0]?.orderId ?? '');
    const farthest = String(resting[resting.length - 1]?.orderId ?? '');
    const pickedNone = await waitFor(15000, async () => ((await driver.execute(PICK, ['', 'SELL'])) === 'ok' ? true : null), 500);
    check('no asset and the SELL side are picked', pickedNone === true, 'locked');
    await fetch(`${fakeBase}/__fake/requests`, { method: 'DELETE' });
    await driver.execute("document.querySelector('.futures-orders-container .delete-order-btn').click(); return true");
    const after = await waitFor(30000, async () => {
      const ids = (await book()).map((o) => String(o.orderId));
      return ids.includes(nearest) ? null : ids;
    }, 500);
    const panicCancels = (await (await fetch(`${fakeBase}/__fake/requests`)).json())
      .filter((r) => r.method === 'DELETE' && r.path === '/fapi/v1/order').map((r) => r.query.replace(/&signature=.*/, ''));
    check('the panic delete cancels the SELL nearest the market and leaves the farther one',
      nearest !== '' && nearest !== farthest && after !== null && after.includes(farthest) &&
        panicCancels.some((q) => q.includes(`orderId=${nearest}&`) || q.endsWith(`orderId=${nearest}`)) && !panicCancels.some((q) => q.includes(`orderId=${farthest}&`) || q.endsWith(`orderId=${farthest}`)),
      JSON.stringify({ resting: resting.map((o) => [o.orderId, o.price]), nearest, farthest, second, after, cancels: panicCancels }));
    await picture('orders-panel-after-panic', rectOf('.futures-orders-container'));

    // The news notes of the order dialog, fed by the fake's news feed: the dialog as an
    // opportunity opens it, through the remote create command.
    await driver.execute(`window.localStorage.setItem('newsSearchBase', arguments[0]);
      window.dispatchEvent(new CustomEvent('remoteCreateOrder', { detail: { direction: 'BUY', asset: arguments[1], fromOccasion: true } }));
      return true`, [accountBase, SYMBOL]);
    const news = await waitFor(20000, () => driver.execute(`
      const items = [...document.querySelectorAll('.order-dialog .manual-confirmation-news-panel .news-item')];
      if (items.length < 2) return null;
      const panel = document.querySelector('.order-dialog .manual-confirmation-news-panel');
      return { titles: items.map((i) => i.querySelector('.news-item-title-link, .news-item-title').textContent),
        links: items.map((i) => !!i.querySelector('.news-item-title-link')),
        notes: panel.querySelectorAll('.news-alert-item').length,
        injected: panel.querySelectorAll('img, b, script').length };`), 500);
    check('the dialog shows the built-in notes and the feed\'s headlines, hostile markup as text and its bad link dropped',
      news !== null && news.notes >= 2 && news.injected === 0 && news.titles[0] === 'BTC fake headline one' &&
        news.titles[1] === '<img src=x onerror=alert(1)>' && news.links.join() === 'true,false', JSON.stringify(news));
    await picture('orders-news-window');
    await picture('orders-news-dialog', rectOf('.order-dialog'));
    await driver.execute("const b = document.querySelector('.order-dialog .dialog-cancel'); if (b) b.click(); return true");
  } finally {
    await driver.stop();
  }
}

await runSuite('orderspanel', main, 400000);
