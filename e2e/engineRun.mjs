// What the engine's end-to-end runs share: the fake exchange's control routes (its book of open
// orders and its request log with the answers it gave), and the picture of the main window.
import { check, waitFor } from './webdriver.mjs';
import { crop, distinctColours, findWindow, grabScreen, savePng } from './screen.mjs';

export const MAIN_TITLE = 'NORVANE - Binance Grid Bot Trading Platform';

// A control route of the fake: GET without a body, else POST of the body as JSON.
export async function fake(base, path, body) {
  const r = await fetch(`${base}/__fake/${path}`, body === undefined ? {} :
    { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return r.json();
}

// The key's open futures orders on the symbol, oldest first, as the exchange's order records.
export const book = (base, apiKey, symbol) =>
  fake(base, `orders?apiKey=${encodeURIComponent(apiKey)}&market=futures&symbol=${symbol}`);

// The sides of a book's orders, sorted ("BUY,SELL"), and the orders as one line for a check's detail.
export const sides = (orders) => orders.map((o) => o.side).sort().join();
export const showOrders = (orders) => JSON.stringify(orders.map((o) => [o.side, o.orderId, o.price, o.origQty]));

export const clearRequests = (base) => fetch(`${base}/__fake/requests`, { method: 'DELETE' });

function parsed(text) {
  if (typeof text !== 'string') return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// Every request that changes orders (placing, amending, cancelling, singly or in bulk) the fake got
// since its log was cleared, in arrival order: the method, the path, the sent parameters (query and
// form body), and the answer (`answerStatus`, `answer`: its body read as JSON, null when there was
// none yet or it is not JSON).
export async function requests(base) {
  const log = await (await fetch(`${base}/__fake/requests`)).json();
  return log
    .filter((r) => r.method !== 'GET' && /^\/fapi\/v1\/(order|batchOrders|allOpenOrders)$/.test(r.path))
    .sort((a, b) => a.sequence - b.sequence)
    .map((r) => ({
      method: r.method,
      path: r.path,
      ...Object.fromEntries(new URLSearchParams(`${r.query || ''}&${r.body || ''}`)),
      answerStatus: r.answerStatus,
      answer: parsed(r.answerBody),
    }));
}

// Saves a picture of the main window to `file`; checks the window is there and the picture is not
// blank.
export async function savePicture(file) {
  const grab = await waitFor(10000, async () => {
    const w = await findWindow(MAIN_TITLE);
    return w && w.viewable ? w : null;
  });
  if (!grab) {
    check('the main window is found for the picture', false, 'no window');
    return;
  }
  const picture = crop(await grabScreen(), grab);
  savePng(picture, file);
  check('the picture of the window is not blank', distinctColours(picture, 50) >= 20, `${distinctColours(picture, 50)} colours`);
}
