// What the engine's end-to-end runs share: the fake exchange's control routes (its book of open
// orders and its request log with the answers it gave), and the picture of the main window.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { check, waitFor } from './webdriver.mjs';
import { crop, distinctColours, findWindow, grabScreen, savePng } from './screen.mjs';

export const MAIN_TITLE = 'NORVANE - Binance Grid Bot Trading Platform';

// A control route of the fake: GET without a body, else POST of the body as JSON.
export async function fake(base, path, body) {
  const r = await fetch(`${base}/__fake/${path}`, body === undefined ? {} :
    { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return r.json();
}

// Holds each symbol's price still at the fake's simulated market (checked): nothing fills by the
// market wandering into an order.
export async function holdPrices(base, symbols) {
  for (const symbol of symbols) {
    const held = await fake(base, 'price', { symbol, hold: true });
    check(`the fake holds the ${symbol} price`, held.price > 0, JSON.stringify(held));
  }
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

// Moves the found main window to the screen's corner at the given size; true once the page has
// followed (its height less the window's frame).
export async function sizeWindowTo(driver, w, width, height) {
  await promisify(execFile)('xdotool', ['windowmove', w.id, '0', '0']);
  await promisify(execFile)('xdotool', ['windowsize', w.id, String(width), String(height)]);
  return (await waitFor(10000, async () => {
    const size = await driver.execute('return [window.innerWidth, window.innerHeight]');
    return size[0] === width && size[1] <= height && size[1] > height - 80 ? true : null;
  }, 200)) === true;
}

// The engine's first BUY and SELL in the fake's book, and the account stream connected: both
// checked; the book as read (null when the pair did not come).
export async function waitForWorkingPair(driver, book, ms = 120000) {
  const orders = await waitFor(ms, async () => {
    const list = await book();
    return sides(list) === 'BUY,SELL' ? list : null;
  }, 1000);
  check('the book holds one BUY and one SELL on BTCUSDT', orders !== null, showOrders(await book()));
  const streamUp = await waitFor(30000, async () =>
    (await driver.execute('return window.__NORVANE_E2E__.useAppStore.getState().isAccountWebSocketConnected === true')) || null, 500);
  check('the account stream is connected', streamUp === true, 'not connected within 30 s');
  return orders;
}
