// The assembly run's remote-operation checks, in VDS mode: the desktop pairs from the VDS
// dashboard's dialog, and a phone (this script, speaking the fake account service's device-sync
// routes with its own login) sends a delete of the buy side (the nearest buy of each ticked
// asset) and a cancel of a sell it placed. The fake holds each cancel request unanswered, the
// order still in its book: no acknowledgement may reach the phone meanwhile; once the fake has
// taken the cancel the acknowledgement comes, ok, with the order out of the book.
import { fake, MAIN_TITLE } from './engineRun.mjs';
import { findWindow } from './screen.mjs';
import { check, forgetScripts, line, picture, restLog, waitFor } from './assemblyPage.mjs';

// The symbol of the order the phone places and cancels: neither the grid session's nor a ticked one.
const PHONE_SYMBOL = 'DOGEUSDT';

// The phone's side of device sync: its login, then reads of the desktop's document and queued commands.
async function phone(account, userCode, password, deviceId) {
  const login = await fetch(`${account}/api/auth?op=login`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: userCode, password }),
  });
  const token = (await login.json())?.data?.access_token;
  const call = async (method, op, body) => {
    const r = await fetch(`${account}/api/sync?op=${op}&deviceId=${encodeURIComponent(deviceId)}`, {
      method,
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: r.status, body: await r.json().catch(() => null) };
  };
  return {
    token,
    read: async () => (await call('GET', 'read')).body?.data ?? null,
    send: (cmd, payload, cmdId) => call('POST', 'queueCommand', { cmd, payload, cmdId }),
  };
}

// Opens the VDS dashboard's pairing dialog, makes a device id and closes the dialog; answers the id.
const PAIR = `
  const dialog = document.querySelector('.RemoteControlModal');
  if (!dialog) { document.querySelector('[data-testid=vds-pair]')?.click(); return null; }
  const code = dialog.querySelector('[data-testid=pairing-code]')?.textContent ?? '';
  if (!/^[0-9A-Z]{6}$/.test(code)) { dialog.querySelector('[data-testid=pairing-generate]')?.click(); return null; }
  [...dialog.querySelectorAll('button')].find((b) => b.textContent === 'Close')?.click();
  return code;
`;

const CANCEL_PATHS = ['/fapi/v1/order', '/fapi/v1/batchOrders', '/fapi/v1/allOpenOrders'];

// The order ids a cancel request names (one, or a batch's list).
function namedIds(r) {
  if (r.params.orderId) return [String(r.params.orderId)];
  try {
    return JSON.parse(r.params.orderIdList ?? '[]').map(String);
  } catch {
    return [];
  }
}

// The key's open futures orders at the fake, every symbol.
const openOrders = (ctx) => fake(ctx.exchange, `orders?apiKey=${encodeURIComponent(ctx.apiKey)}&market=futures`);
const idsOf = (orders) => orders.map((o) => String(o.orderId));

// The phone creates an order and answers it as the fake's book holds it (null when it does not stand there).
async function phoneOrder(ctx, mobile, { symbol, direction, price, positionSide }) {
  const cmdId = `asm-create-${direction}-${Date.now()}`;
  await mobile.send('createOrder', { userCode: ctx.userCode, symbol, direction, price, quantity: 200, positionSide }, cmdId);
  const ack = await waitFor(25000, async () => (await mobile.read())?.commandAcks?.[cmdId] ?? null, 500);
  const order = ack?.ok ? (await openOrders(ctx)).find((o) => o.symbol === symbol && o.side === direction && Number(o.price) === price) ?? null : null;
  check(`the phone's "create order" (${direction} ${symbol} @ ${price}) stands in the fake's book`, order !== null,
    JSON.stringify({ ack, book: (await openOrders(ctx)).map((o) => [o.symbol, o.side, o.price]) }));
  return order;
}

// A command of the phone whose cancel the fake holds: the desktop's cancel request is held
// unanswered, the orders it names still in the book, and the phone must hear nothing meanwhile;
// once it is released the acknowledgement comes, ok, and none of those orders stands in the book.
async function commandOnHeldCancel(ctx, mobile, { label, cmd, payload, isOurs }) {
  const { exchange } = ctx;
  for (const path of CANCEL_PATHS) await fake(exchange, 'enqueue', { method: 'DELETE', path, hold: true });
  const cmdId = `asm-${cmd}-${Date.now()}`;
  const ack = async () => (await mobile.read())?.commandAcks?.[cmdId] ?? null;
  const sentAt = Date.now();
  const queued = await mobile.send(cmd, payload, cmdId);
  const held = await waitFor(25000, async () => (await restLog(exchange)).find((r) =>
    r.method === 'DELETE' && CANCEL_PATHS.includes(r.path) && r.at >= sentAt && r.status === null) ?? null, 250);
  const named = held ? namedIds(held) : [];
  check(`${label}: the desktop takes the phone's command and asks the fake to cancel it`,
    queued.status === 200 && held !== null && named.length > 0 && named.every(isOurs),
    JSON.stringify({ queued, named, ack: await ack(), log: (await restLog(exchange)).filter((r) => r.at >= sentAt).map(line) }));
  if (held) {
    const early = await waitFor(3000, ack, 250);
    const book = idsOf(await openOrders(ctx));
    const standing = named.length > 0 && named.every((id) => book.includes(id));
    check(`${label}: no acknowledgement while the fake holds the cancel, the order still in its book`, early === null && standing,
      JSON.stringify({ early, standing, held: line(held) }));
    await fake(exchange, 'release', { method: 'DELETE', path: held.path });
  }
  const done = await waitFor(25000, ack, 250);
  const left = idsOf(await openOrders(ctx)).filter((id) => named.includes(id));
  const answer = held ? (await restLog(exchange)).find((r) => r.seq === held.seq) : null;
  check(`${label}: acknowledged ok only once the fake has taken the order out of its book`,
    done !== null && done.ok === true && held !== null && left.length === 0 && answer?.status === 200,
    JSON.stringify({ done, left, cancel: answer && line(answer) }));
  // The holds no request took are not left for later requests.
  await forgetScripts(exchange);
}

export async function vdsChecks(ctx) {
  const { driver, account, password, userCode, artefacts, tickedSymbol } = ctx;
  await driver.execute('window.__NORVANE_E2E__.useAppStore.getState().setVdsModeEnabled(true); return true');
  const win = await waitFor(15000, async () => {
    const w = await findWindow(MAIN_TITLE);
    return w && w.viewable && w.width === 400 && w.height === 750 ? w : null;
  }, 250);
  const dashboard = await waitFor(10000, () => driver.execute('return !!document.querySelector("[data-testid=vds-dashboard]") || null'), 250);
  check('VDS mode shows its dashboard in the 400 x 750 window', !!win && !!dashboard, JSON.stringify(await findWindow(MAIN_TITLE)));
  await picture(artefacts, 'vds-400x750.png');

  const deviceId = await waitFor(15000, () => driver.execute(PAIR), 300);
  check('the VDS dashboard\'s pairing dialog makes a device id', !!deviceId, String(deviceId));
  if (!deviceId) return;
  const mobile = await phone(account, userCode, password, deviceId);
  const doc = await waitFor(30000, async () => {
    const d = await mobile.read();
    return d && d.miniState ? d : null;
  }, 500);
  check('the phone reads the state the desktop pushes', !!doc, 'no document within 30 s');
  if (!doc) return;

  // The delete of a side takes the nearest order of that side of each ticked asset: the ticked
  // asset has a buy, the engine's own or else one the phone places.
  const tickedBuys = async () => (await openOrders(ctx)).filter((o) => o.symbol === tickedSymbol && o.side === 'BUY');
  if ((await waitFor(20000, async () => ((await tickedBuys()).length > 0 ? true : null), 1000)) === null) {
    await phoneOrder(ctx, mobile, { symbol: tickedSymbol, direction: 'BUY', price: 2.3, positionSide: 'LONG' });
  }
  const buys = idsOf(await tickedBuys());
  if (buys.length > 0) {
    await commandOnHeldCancel(ctx, mobile, { label: 'the phone\'s delete of the buy side (deleteOrder)', cmd: 'deleteOrder',
      payload: { userCode, direction: 'BUY' }, isOurs: (id) => buys.includes(id) });
  }
  const sell = await phoneOrder(ctx, mobile, { symbol: PHONE_SYMBOL, direction: 'SELL', price: 0.4, positionSide: 'SHORT' });
  if (sell) {
    await commandOnHeldCancel(ctx, mobile, { label: 'the phone\'s cancel of one order (cancelOrder)', cmd: 'cancelOrder',
      payload: { userCode, symbol: sell.symbol, orderId: sell.orderId }, isOurs: (id) => id === String(sell.orderId) });
  }
}
