// The assembly run's stream and refresh checks: the market stream's subscription with the grid
// session's symbol and a ticked asset (within 5 s, and after a forced reconnect); the account
// stream dropped at the fake, the backup REST order read it brings, and the header's reconnect
// with the full symbol set; the header's manual refresh and the three reads it makes.
import { fake } from './engineRun.mjs';
import {
  check, headerReconnect, line, logTail, marketStreamWith, openStreams, READS, recorded, restLog, sleep, tickers, waitFor,
} from './assemblyPage.mjs';

// The symbols every market-stream connect of the page carries.
export const BASE_SYMBOLS = ['BTCUSDT', 'ETHUSDT', 'USDTTRY'];

const streamsNow = async (exchange) => (await openStreams(exchange)).market.map((c) => ({ id: c.id, tickers: tickers(c) }));

async function marketSymbols(ctx) {
  const { driver, exchange, sessionSymbol, tickedSymbol } = ctx;
  const session = await marketStreamWith(exchange, [sessionSymbol], 5000);
  check(`after the start-up the fake's market stream holds the grid session's ${sessionSymbol}`, !!session,
    JSON.stringify(await streamsNow(exchange)));

  // The trader ticks a second asset for close tracking.
  const tickedAt = Date.now();
  const ticked = await driver.executeAsync(`const [symbol, done] = arguments;
    window.__NORVANE_E2E__.useActiveAssetsStore.getState().setChecked(symbol, 'futures', true)
      .then(() => done(true), (e) => done(String(e)));`, [tickedSymbol]);
  const both = await marketStreamWith(exchange, [sessionSymbol, tickedSymbol], Math.max(0, tickedAt + 5000 - Date.now()));
  check(`within 5 s of ticking ${tickedSymbol} the fake's market stream holds it and ${sessionSymbol}`, ticked === true && !!both,
    JSON.stringify({ ticked, streams: await streamsNow(exchange) }));

  const old = (await openStreams(exchange)).market.map((c) => c.id);
  const reconnect = await headerReconnect(driver);
  const again = await marketStreamWith(exchange, [sessionSymbol, tickedSymbol], 20000, old);
  check(`after a forced reconnect (${reconnect.via}) the new market stream still holds both`, !!again,
    JSON.stringify({ reconnect, old, streams: await streamsNow(exchange) }));
}

async function accountStreamDrop(ctx) {
  const { driver, exchange, sessionSymbol, tickedSymbol } = ctx;
  const stream = await waitFor(30000, async () => (await openStreams(exchange)).account[0] ?? null, 250);
  check('the account stream is open at the fake after the sign-in', !!stream, JSON.stringify(await openStreams(exchange)));
  if (!stream) return;

  // The backup read follows a loss at most once in 30 s: the drop comes 31 s after the last loss
  // the page had (the sign-in's stream set-up may have had one). The event log throttles its
  // entries, so a loss is also taken from the store's account-stream flag falling.
  const before = await recorded(driver);
  const losses = [...before.watched.filter((w) => w.text.includes('AWS disconnected')).map((w) => w.at), ...before.accountDowns]
    .sort((a, b) => a - b);
  // A loss the recorder could not see (one while the stream was still connecting) shows only in
  // the backup sync's own time, so the drop also waits out that sync's cooldown.
  const lastSync = await driver.execute('return window.__NORVANE_E2E__.engineCycle.lastBackupRestSyncAt()');
  const waitFrom = Math.max(losses.at(-1) ?? 0, lastSync > 0 ? lastSync : 0);
  if (waitFrom > 0) await sleep(Math.max(0, waitFrom + 31000 - Date.now()));
  const opened = ctx.startup?.openedAt ?? null;
  console.log(`note account-stream losses the page had before the drop, ms after the start-up dialog opened: ${
    losses.map((at) => (opened === null ? at : at - opened)).join(', ') || 'none'}`);
  const droppedAt = Date.now();
  await fake(exchange, 'streams/push', { connectionId: stream.id, kind: 'drop' });
  // The backup sync runs one Timer 2 cycle with REST forced; it waits for a cycle already running
  // and for an order being posted (up to its 30 s cool-down), then for the traffic's green light,
  // so a reconnect's restart of the timer may come first. The read that counts is one made while
  // the sync's flag was raised. Until it is seen and the stream is back (or 60 s).
  const backupRead = async () => {
    const marks = (await recorded(driver)).marks.filter((m) => m.at >= droppedAt);
    const on = marks.find((m) => m.name === 'force-rest-on');
    if (!on) return null;
    const off = marks.find((m) => m.name === 'force-rest-off' && m.at >= on.at);
    return (await restLog(exchange)).find((r) => READS.allOpenOrders(r) && r.at >= on.at && (!off || r.at <= off.at)) ?? null;
  };
  let backAt = null;
  let read = null;
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline && (read === null || backAt === null)) {
    if (backAt === null && (await openStreams(exchange)).account.some((c) => c.id !== stream.id)) backAt = Date.now();
    if (read === null) read = await backupRead();
    await sleep(100);
  }
  const rec = await recorded(driver);
  check('the account stream dropped by the fake: the request log shows the backup REST read of the open orders',
    read !== null,
    JSON.stringify({ droppedAt, read: read && line(read), backAt, losses,
      marks: rec.marks.filter((m) => m.at >= droppedAt),
      said: rec.watched.filter((w) => w.at >= droppedAt).map((w) => w.text),
      log: (await restLog(exchange)).filter((r) => r.at >= droppedAt).map(line).slice(0, 25) }));
  check('the supervision brings the account stream back on a new connection', backAt !== null, JSON.stringify(await openStreams(exchange)));

  const old = (await openStreams(exchange)).market.map((c) => c.id);
  const reconnect = await headerReconnect(driver);
  const full = [...BASE_SYMBOLS, sessionSymbol, tickedSymbol];
  const restored = await marketStreamWith(exchange, full, 25000, old);
  check(`the header's reconnect (${reconnect.via}) restores the market stream with ${full.join(', ')}`, !!restored,
    JSON.stringify({ reconnect, streams: await streamsNow(exchange) }));
  const said = (await recorded(driver)).watched.filter((w) => w.text.includes('No sessions found'));
  check('and the page logs no "No sessions found"', said.length === 0, JSON.stringify(said));
}

// The reads the header's refresh makes, each a check of its own.
const REFRESH_READS = [
  ['the open orders', READS.openOrders],
  ['the positions', READS.positions],
  ['the balance', READS.balance],
];

async function manualRefresh(ctx) {
  const { driver, exchange } = ctx;
  const at = Date.now();
  ctx.manualRefreshAt = at;
  const clicked = await driver.execute(
    'const b = document.querySelector(".header .refresh-button"); if (b) { b.click(); return true; } return false');
  check('the header shows its refresh control', clicked, 'no .refresh-button in the header');
  // The page's own weight limiter may hold the reads back for a while after the start-up's syncs.
  const seen = await waitFor(45000, async () => {
    const log = (await restLog(exchange)).filter((r) => r.at >= at);
    return REFRESH_READS.every(([, is]) => log.some(is)) ? log : null;
  }, 250) ?? (await restLog(exchange)).filter((r) => r.at >= at);
  for (const [what, is] of REFRESH_READS) {
    check(`the header's manual refresh reads ${what}`, seen.some(is),
      JSON.stringify({ log: seen.map(line), page: await logTail(driver, 10) }));
  }
  // The refresh goes on with the filled orders and ends by starting Timer 2 again, which runs a
  // cycle: the run waits for that, so the next check starts from a quiet timer.
  const settled = await waitFor(45000, async () => {
    const rec = await recorded(driver);
    const restart = rec.watched.find((w) => w.at >= at && w.text.includes('Global refresh sonrası Timer 2'));
    return restart && rec.marks.some((m) => m.name === 'timer2CycleCompleted' && m.at >= restart.at) ? true : null;
  }, 500);
  if (!settled) console.log('note the manual refresh was not seen to end with a Timer 2 cycle within 45 s');
}

export async function streamChecks(ctx) {
  await marketSymbols(ctx);
  await accountStreamDrop(ctx);
  await manualRefresh(ctx);
}
