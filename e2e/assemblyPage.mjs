// What the assembly run's parts share: a recorder installed in the page (the page's own log
// lines, its event-log entries, the timers' window events, the ban flag and the start-up dialog's
// steps, each with the page's time), the fake exchange's request log and market streams read with
// their times, the header's reconnect, and the window sized for a picture.
import { join } from 'node:path';
import { check, waitFor } from './webdriver.mjs';
import { fake, savePicture } from './engineRun.mjs';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Log lines (console.*) and event-log entries whose text holds one of these are kept for the
// whole run; of the rest only a tail is kept, for a failing check's detail.
export const WATCHED_TEXTS = ['No sessions found', 'Background services auto-started after ban', 'Ban safety delay',
  'Timer 2: Interval', 'Timer 2: Sonraki döngü', 'triggerBackupRestSync', 'AWS disconnected', 'WebSocket reconnect',
  'Reconnect failed', 'Global refresh sonrası Timer 2', 'syncDetailedControlPanelStats', 'System Initialization active',
  'Executing immediate order check cycle', 'Timer 2: Döngü zaten', 'Timer 2: Emir oluşturma', 'Rate Limiter',
  'precisions', 'App: Syncing', 'Detailed Control Panel Sync', 'Sync Stats', 'Occasion'];

// Installs the recorder once. It keeps, with Date.now() of the moment it saw them: the log lines
// (`log`, a tail; `watched`, every line holding a watched text), the event-log entries
// (`entries`), the window events of the engine's timers (`marks`), the store's ban flag
// (`bans`), each time the store's account-stream flag went from connected to not (`accountDowns`), when the grid sessions were first in the page's store (`sessionsAt`), and the start-up
// dialog's opening, closing and the moment each step turned green (`startup`).
const RECORD = `
  const [watched] = arguments;
  if (window.__asm) return true;
  const asm = window.__asm = { log: [], watched: [], entries: [], marks: [], bans: [], accountDowns: [], sessionsAt: null,
    startup: { openedAt: null, closedAt: null, green: {} } };
  const textOf = (x) => typeof x === 'string' ? x : x instanceof Error ? x.message : String(x);
  const keepLine = (line) => {
    if (watched.some((w) => line.text.includes(w))) asm.watched.push(line);
    asm.log.push(line);
    if (asm.log.length > 3000) asm.log.splice(0, 1000);
  };
  for (const level of ['log', 'info', 'warn', 'error']) {
    const original = console[level].bind(console);
    console[level] = (...args) => {
      try { keepLine({ at: Date.now(), level, text: args.map(textOf).join(' ').slice(0, 400) }); } catch (e) { /* the line still goes out */ }
      original(...args);
    };
  }
  // The backup REST sync runs its cycle with this flag raised: each raising and lowering is marked.
  let forceRest = window.__forceRestCalls === true;
  Object.defineProperty(window, '__forceRestCalls', { configurable: true,
    get: () => forceRest,
    set: (v) => { if ((v === true) !== forceRest) asm.marks.push({ at: Date.now(), name: v === true ? 'force-rest-on' : 'force-rest-off' }); forceRest = v === true; } });
  for (const name of ['timer2-start', 'timer2CycleCompleted', 'timer1CycleCompleted']) {
    window.addEventListener(name, () => asm.marks.push({ at: Date.now(), name }));
  }
  const store = window.__NORVANE_E2E__.useAppStore;
  store.subscribe((s, p) => {
    if (s.events !== p.events) {
      for (const e of s.events) {
        if (p.events.includes(e)) continue;
        const entry = { at: Date.now(), type: e.type, message: String(e.message) };
        asm.entries.push(entry);
        if (watched.some((w) => entry.message.includes(w))) asm.watched.push({ ...entry, text: entry.message });
      }
    }
    if (s.isBanned !== p.isBanned) asm.bans.push({ at: Date.now(), banned: s.isBanned === true });
    if (p.isAccountWebSocketConnected === true && s.isAccountWebSocketConnected === false) asm.accountDowns.push(Date.now());
  });
  window.__NORVANE_E2E__.useGridBotStore.subscribe((s) => {
    if (asm.sessionsAt === null && s.sessions.length > 0) asm.sessionsAt = Date.now();
  });
  const look = () => {
    const dialog = document.querySelector('.startup-modal-content');
    if (dialog && asm.startup.openedAt === null) asm.startup.openedAt = Date.now();
    if (!dialog && asm.startup.openedAt !== null && asm.startup.closedAt === null) asm.startup.closedAt = Date.now();
    for (const step of document.querySelectorAll('.startup-step.completed .step-label')) {
      if (!(step.textContent in asm.startup.green)) asm.startup.green[step.textContent] = Date.now();
    }
  };
  new MutationObserver(look).observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
  look();
  return true;
`;

export const installRecorder = (driver) => driver.execute(RECORD, [WATCHED_TEXTS]);

// What the recorder holds, without the log's tail.
export const recorded = (driver) => driver.execute(
  'const a = window.__asm; return { watched: a.watched, entries: a.entries, marks: a.marks, bans: a.bans, accountDowns: a.accountDowns, sessionsAt: a.sessionsAt, startup: a.startup }');

// The last `n` log lines the recorder kept, for a check's detail.
export const logTail = (driver, n = 15) => driver.execute('return window.__asm.log.slice(-arguments[0]).map((l) => l.text)', [n]);

// Forgets the fake's scripted answers that no request has taken yet.
export const forgetScripts = (exchange) => fetch(`${exchange}/__fake/enqueue`, { method: 'DELETE' });

// The fake exchange's REST requests (its control routes and stream upgrades are not in its log),
// in arrival order: its sequence number, method, path, the query's parameters, the system time
// of arrival (`at`) and the answer's status and the start of its body (null while unanswered).
export async function restLog(exchange) {
  const log = await (await fetch(`${exchange}/__fake/requests`)).json();
  return log
    .filter((r) => /^\/(fapi|api|sapi)\//.test(r.path))
    .sort((a, b) => a.sequence - b.sequence)
    .map((r) => ({
      seq: r.sequence,
      method: r.method,
      path: r.path,
      params: Object.fromEntries(new URLSearchParams(`${r.query || ''}&${r.body || ''}`)),
      at: r.receivedMs,
      status: r.answerStatus,
      answer: r.answerBody,
    }));
}

export const line = (r) => `${r.method} ${r.path}${r.params.symbol ? ` ${r.params.symbol}` : ''} @${r.at}${r.status === null ? ' (unanswered)' : ` -> ${r.status}`}`;

// The reads the checks name, by their exchange paths.
export const READS = {
  openOrders: (r) => r.method === 'GET' && r.path === '/fapi/v1/openOrders',
  // The read of every open order (Timer 2's and the backup sync's), not one symbol's.
  allOpenOrders: (r) => r.method === 'GET' && r.path === '/fapi/v1/openOrders' && !r.params.symbol,
  positions: (r) => r.method === 'GET' && /^\/fapi\/v[23]\/positionRisk$/.test(r.path),
  balance: (r) => r.method === 'GET' && /^\/fapi\/v[23]\/(account|balance)$/.test(r.path),
};

// The fake's open stream connections: the market stream (its `streams=` list) and the account stream.
export async function openStreams(exchange) {
  const all = await fake(exchange, 'streams');
  const open = all.filter((c) => c.open);
  return {
    market: open.filter((c) => !c.path.startsWith('/private/ws/')),
    account: open.filter((c) => c.path.startsWith('/private/ws/')),
  };
}

// The one open market stream whose subscription holds a ticker of every symbol, once it is
// there within ms (null otherwise); `besides` excludes connections by id (a reconnect's old one).
export function marketStreamWith(exchange, symbols, ms, besides = []) {
  const wanted = symbols.map((s) => `${s.toLowerCase()}@ticker`);
  return waitFor(ms, async () => {
    const { market } = await openStreams(exchange);
    return market.find((c) => !besides.includes(c.id) && wanted.every((w) => c.streams.includes(w))) ?? null;
  }, 100);
}

export const tickers = (connection) => (connection ? connection.streams.filter((s) => s.endsWith('@ticker')) : []);

// The header's market-stream reconnect: its button when the header shows it (only while the stream
// is down), else the routine the button runs, `window.__handleMarketReconnect`. Answers which was
// used and what the routine answered.
export async function headerReconnect(driver) {
  const clicked = await driver.execute(
    'const b = document.querySelector(".header .reconnect-button:not([disabled])"); if (b) { b.click(); return true; } return false');
  if (clicked) return { via: 'button', answer: null };
  const answer = await driver.executeAsync(`const [done] = arguments;
    const run = window.__handleMarketReconnect;
    if (typeof run !== 'function') { done({ ok: false, reason: 'no window.__handleMarketReconnect' }); return; }
    run().then((value) => done({ ok: true, value }), (error) => done({ ok: false, reason: String(error) }));`);
  return { via: 'window.__handleMarketReconnect', answer };
}

// Leaves the compact VDS window for the desktop layout at width x height, placed at the screen's corner.
export async function desktopWindow(driver, width, height) {
  await driver.execute('window.__NORVANE_E2E__.useAppStore.getState().setVdsModeEnabled(false); return true');
  await driver.executeAsync(`const [w, h, done] = arguments;
    const win = window.__NORVANE__.window;
    win.call('set_resizable', { value: true }).then(() => win.call('set_position', { x: 0, y: 0 }))
      .then(() => win.call('set_size', { width: w, height: h })).then(() => done(true), (e) => done(String(e)));`, [width, height]);
  return waitFor(10000, () => driver.execute(
    'return window.innerWidth >= arguments[0] - 40 && document.querySelector(".normal-mode-wrapper header.header") ? [window.innerWidth, window.innerHeight] : null',
    [width]), 200);
}

// A picture of the main window under the artefacts directory, checked not blank.
export async function picture(artefacts, file) {
  await sleep(500);
  await savePicture(join(artefacts, file));
}

export { check, waitFor };
