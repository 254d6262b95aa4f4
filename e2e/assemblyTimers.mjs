// The assembly run's timer checks: Timer 2 (the order-update timer) takes a period changed in
// Settings while it runs, and a 418 at the fake holds every request back during the ban, after
// which Timer 2, Timer 1 and the automatic refresh start in that order about 5 s apart and the
// market stream again holds the session's and the ticked symbol.
import { fake } from './engineRun.mjs';
import {
  check, line, logTail, marketStreamWith, openStreams, picture, READS, recorded, restLog, sleep, tickers, waitFor,
} from './assemblyPage.mjs';

const SETTINGS_VALUE = '.settings-control-item[data-key="freshnessDuration"] .settings-value';
// How far into its period the timer is made to be when the new period is saved (see below).
const INTO_PERIOD_MS = 150_000;
const NEW_PERIOD_MS = 3 * 60_000;

// An account-stream reconnect restarts Timer 2 (its forced cycle first) and says
// "✅ Account WebSocket reconnected" only once that restart has run; the stream checks before this
// one drop the stream, and a reconnect still running (or still due) at the save would restart the
// timer inside the window the check reads. Until the last reconnect has said so and none is due
// (at most 120 s; the check then runs as it is and says what it found).
async function reconnectsSettled(driver) {
  return waitFor(120000, async () => {
    const rec = await recorded(driver);
    const lastDown = rec.accountDowns.at(-1) ?? 0;
    const done = rec.entries.some((e) => e.at >= lastDown && e.message.includes('Account WebSocket reconnected'));
    const state = await driver.execute(
      'const s = window.__NORVANE_E2E__.useAppStore.getState(); return { due: window.__autoReconnectTimeout != null, running: s.accountWebSocketReconnecting === true }');
    return (lastDown === 0 || done) && !state.due && !state.running ? true : null;
  }, 500);
}

// A Timer 2 cycle under way at the save ends by planning the next one a whole (new) period later,
// which the check would read as the timer not taking the period. The header's manual refresh
// (the check before this one) ends by restarting the timer, and the page's weight limiter can hold
// it back well past that check's wait. Until the refresh has restarted the timer (when one ran) and
// the last start of the timer has run its cycle (at most 150 s; the check then runs as it is).
async function timerQuiet(driver, refreshAt) {
  return waitFor(150000, async () => {
    const rec = await recorded(driver);
    const restart = refreshAt == null ? null : rec.watched.find((w) => w.at >= refreshAt && w.text.includes('Global refresh sonrası Timer 2'));
    if (refreshAt != null && !restart) return null;
    const lastStart = Math.max(restart?.at ?? 0, ...rec.marks.filter((m) => m.name === 'timer2-start').map((m) => m.at));
    return rec.marks.some((m) => m.name === 'timer2CycleCompleted' && m.at >= lastStart) ? true : null;
  }, 500);
}

export async function timerPeriodCheck(ctx) {
  const { driver, exchange } = ctx;
  const settled = await reconnectsSettled(driver);
  if (!settled) console.log('note an account-stream reconnect was still under way when the period check began');
  if (!(await timerQuiet(driver, ctx.manualRefreshAt))) console.log('note a Timer 2 cycle was still under way when the period check began');
  await driver.execute('document.querySelector(\'.sidebar .nav-item[aria-label="Settings"]\')?.click(); return true');
  const before = await waitFor(8000, () => driver.execute(
    'return document.querySelector(\'[data-testid="settings-popup"]:not(.settings-readonly-container)\') ? document.querySelector(arguments[0])?.textContent ?? null : null',
    [SETTINGS_VALUE]), 200);
  await driver.execute('document.querySelector(\'.settings-control-item[data-key="freshnessDuration"]\').querySelectorAll(".settings-slider-btn")[0].click(); return true');
  const shown = await waitFor(3000, () => driver.execute(
    'const v = document.querySelector(arguments[0])?.textContent; return v === "3" ? v : null', [SETTINGS_VALUE]), 100);
  check('Settings shows Timer 2\'s period of 6 minutes and "-" sets it to 3', before === '6' && shown === '3',
    JSON.stringify({ before, shown }));
  // The shortest period is 3 minutes, too long to wait out here: the running timer is made to be
  // 150 s into its period by moving the period's start (window.__lastGeneralFreshnessUpdate, which
  // the timer and the header's countdown read) back by that much just before the save. A timer
  // that takes the new period as it runs then ends it about 30 s after the save; one that keeps
  // 6 minutes, or is restarted (a new period from the save), does not.
  // The account supervision reconnects after 10 minutes without an order update on the stream, and
  // that reconnect would restart the timer too: the last update is taken to be now, so none comes
  // inside the window the check reads.
  await driver.execute(
    'window.__lastGeneralFreshnessUpdate = Date.now() - arguments[0]; window.__lastAccountOrderUpdate = Date.now(); return true',
    [INTO_PERIOD_MS]);
  const savedAt = Date.now();
  await driver.execute('document.querySelector(\'[aria-label="Save and close settings"]\')?.click(); return true');
  const saved = await waitFor(8000, () => driver.execute(
    'return !document.querySelector(\'[data-testid="settings-popup"]\') && localStorage.getItem("freshnessDuration") === "3" ? true : null'), 200);
  check('"✓ OK" saves the period and closes Settings', !!saved, 'still open or not saved');

  const due = savedAt + NEW_PERIOD_MS - INTO_PERIOD_MS;
  const cycle = await waitFor(due - Date.now() + 30000, async () => {
    const { marks } = await recorded(driver);
    // A forced cycle still under way at the save (the manual refresh's, held back by the limiter
    // under the statistics sync's weight) may end just after it: the period's cycle is the first
    // to end in the window where it is due.
    return marks.find((m) => m.name === 'timer2CycleCompleted' && m.at >= Math.max(savedAt, due - 10000)) ?? null;
  }, 500);
  const log = (await restLog(exchange)).filter((r) => r.at >= savedAt);
  const read = cycle ? [...log].reverse().find((r) => READS.openOrders(r) && r.at <= cycle.at) ?? null : null;
  const positions = read ? log.find((r) => READS.positions(r) && r.at >= read.at) ?? null : null;
  const rec = await recorded(driver);
  const restarts = rec.marks.filter((m) => m.name === 'timer2-start' && m.at >= savedAt && (!cycle || m.at <= cycle.at));
  const said = rec.watched.filter((w) => w.at >= savedAt - 2000 && (!cycle || w.at <= cycle.at)).map((w) => `${w.at - savedAt} ms: ${w.text}`);
  check('the running Timer 2 takes the 3-minute period: its next cycle reads the open orders and positions about 30 s after the save',
    read !== null && positions !== null && read.at >= due - 10000 && read.at <= due + 15000,
    JSON.stringify({ savedAt, due, cycle, read: read && line(read), positions: positions && line(positions), said,
      log: log.map(line).slice(0, 20) }));
  check('without a restart of the timer', cycle !== null && restarts.length === 0, JSON.stringify({ savedAt, cycle, restarts, said }));
}

const BAN_MS = 20000;
const RESTORED = '✅ Ban lifted - System operations restoring with staggered warmup.';

export async function banCheck(ctx) {
  const { driver, exchange, artefacts, sessionSymbol, tickedSymbol } = ctx;
  // The fake answers the next read of the open orders 418, banned until 20 s after that read.
  await fake(exchange, 'enqueue', { method: 'GET', path: '/fapi/v1/openOrders', banMs: BAN_MS });
  const askedAt = Date.now();
  // The header's refresh reads the open orders (the page's weight limiter may hold it back a while).
  await driver.execute('document.querySelector(".header .refresh-button")?.click(); return true');
  const answered = await waitFor(45000, async () =>
    (await restLog(exchange)).find((r) => READS.openOrders(r) && r.at >= askedAt && r.status === 418) ?? null, 250);
  const banEnd = Number(/banned until (\d+)/.exec(answered?.answer ?? '')?.[1] ?? NaN);
  const ban = answered ? await waitFor(15000, async () => (await recorded(driver)).bans.find((b) => b.banned && b.at >= answered.at) ?? null, 100) : null;
  check('the fake\'s 418 bans the page', ban !== null && Number.isFinite(banEnd),
    JSON.stringify({ ban, answered: answered && line(answered), banEnd, page: await logTail(driver, 8) }));
  if (!ban || !Number.isFinite(banEnd)) return;
  await picture(artefacts, 'banned-1280x800.png');

  await sleep(Math.max(0, banEnd - Date.now() + 500));
  // Requests sent beside the banned one (the refresh reads three at once) may still arrive with it.
  const during = (await restLog(exchange)).filter((r) => r.at > answered.at + 1500 && r.at < banEnd);
  check('no request reaches the fake during the ban, no automatic refresh either', during.length === 0,
    JSON.stringify(during.map(line)));

  const lifted = await waitFor(30000, async () => (await recorded(driver)).bans.find((b) => !b.banned && b.at >= ban.at) ?? null, 200);
  check('the page lifts the ban once it is over', lifted !== null && lifted.at >= banEnd - 1000,
    JSON.stringify({ banEnd, lifted, bans: (await recorded(driver)).bans }));
  if (!lifted) return;
  const oldStreams = (await openStreams(exchange)).market.map((c) => c.id);
  // After the safety delay of 10 to 20 s the page restores operations, then starts the timers.
  const restored = await waitFor(30000, async () => (await recorded(driver)).entries.find((e) => e.message === RESTORED && e.at >= lifted.at) ?? null, 250);
  check('after the safety delay the page restores operations', restored !== null && restored.at - lifted.at >= 9000,
    JSON.stringify({ lifted, restored, watched: (await recorded(driver)).watched.slice(-4) }));
  if (!restored) return;
  await sleep(Math.max(0, restored.at + 20000 - Date.now()));
  const rec = await recorded(driver);
  const after = rec.marks.filter((m) => m.at >= restored.at);
  const timer2 = after.find((m) => m.name === 'timer2-start') ?? null;
  const timer1 = after.find((m) => m.name === 'timer1CycleCompleted') ?? null;
  // The automatic refresh starts Timer 2 again as it begins.
  const autoRefresh = timer1 ? after.find((m) => m.name === 'timer2-start' && m.at > timer1.at) ?? null : null;
  const gap = (a, b) => (a && b ? b.at - a.at : null);
  const steps = { timer2: gap(restored, timer2), timer1: gap(timer2, timer1), autoRefresh: gap(timer1, autoRefresh) };
  const about5s = (ms) => ms !== null && ms >= 3000 && ms <= 9000;
  check('after the lift Timer 2, Timer 1 and the automatic refresh start in that order, about 5 s apart',
    about5s(steps.timer2) && about5s(steps.timer1) && about5s(steps.autoRefresh),
    JSON.stringify({ steps, marks: after, said: rec.watched.filter((w) => w.at >= restored.at).map((w) => w.text),
      reads: (await restLog(exchange)).filter((r) => r.at >= restored.at).map(line).slice(0, 12) }));
  const stream = await marketStreamWith(exchange, [sessionSymbol, tickedSymbol], 5000, oldStreams);
  const now = await recorded(driver);
  check(`after the ban the market stream holds ${sessionSymbol} and ${tickedSymbol} again`, !!stream,
    JSON.stringify({ open: (await openStreams(exchange)).market.map((c) => ({ id: c.id, tickers: tickers(c) })),
      status: await driver.execute('return window.__NORVANE_E2E__.useAppStore.getState().connectionStatus'),
      entries: now.entries.filter((e) => e.at >= lifted.at).map((e) => `${e.type}: ${e.message}`).slice(0, 12),
      said: now.watched.filter((w) => w.at >= lifted.at).map((w) => w.text).slice(0, 12) }));
  if (!stream) {
    // Not judged: whether the page's own automatic reconnect brings the stream back later.
    const later = await marketStreamWith(exchange, [sessionSymbol, tickedSymbol], Math.max(0, restored.at + 65000 - Date.now()), oldStreams);
    console.log(`note after the refused restore the market stream ${later ? `came back ${Date.now() - restored.at} ms after the restore` : 'was still down 65 s after the restore'}`);
  }
}
