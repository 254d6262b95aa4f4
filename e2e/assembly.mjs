// End to end: the program as it is assembled, in the real window against the fakes. A trader
// with exchange keys in the vault and a grid session stored at the account service signs in
// through the login dialog; the start-up dialog's steps make their requests before they turn
// green. Then, with an asset ticked beside the session's symbol: the market stream holds both
// symbols within 5 s and after a forced reconnect (assemblyStreams.mjs); the account stream
// dropped at the fake brings the backup REST order read, and the header's reconnect restores the
// market stream with every symbol and without "No sessions found"; the header's refresh reads the
// open orders, positions and balances; a Timer 2 period changed in Settings is taken by the
// running timer; a 418 holds every request back until the ban is over, then Timer 2, Timer 1 and
// the automatic refresh start in that order about 5 s apart and the stream again holds both
// symbols (assemblyTimers.mjs); in VDS mode the phone's delete and cancel commands take the
// order out of the fake's book before they are acknowledged (assemblyVds.mjs). Pictures of the
// window (1280 x 800, and the VDS window) go to the artefacts directory and are checked not blank.
// Usage: node e2e/assembly.mjs <program> <exchange base> <account base> <user name> <password>
//        <api key> <api secret> <artefacts dir>
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { signInAsTrader } from './page.mjs';
import { clearRequests, fake } from './engineRun.mjs';
import { desktopWindow, installRecorder, line, picture, READS, recorded, restLog, sleep } from './assemblyPage.mjs';
import { streamChecks } from './assemblyStreams.mjs';
import { banCheck, timerPeriodCheck } from './assemblyTimers.mjs';
import { vdsChecks } from './assemblyVds.mjs';

const [binary, exchange, account, userName, password, apiKey, apiSecret, artefacts] = process.argv.slice(2);
const USER_CODE = 'DEMO';
// The grid session's symbol and the asset ticked beside it; neither is one of the stream's base symbols.
const SESSION_SYMBOL = 'SOLUSDT';
const TICKED_SYMBOL = 'XRPUSDT';

// A pending futures session on SOLUSDT between 170 and 190 in four steps, as the account
// service keeps a trader's grid-sessions document.
function storedSession() {
  const created = Date.now() - 86_400_000;
  const levels = [];
  [170, 175, 180, 185, 190].forEach((price, i) => {
    for (const side of i % 2 === 0 ? ['buy', 'sell'] : ['sell', 'buy']) {
      levels.push({ id: `${side}_${i + 1}_${created}`, level: i + 1, price, side: i === 0 ? 'buy' : i === 4 ? 'sell' : side,
        quantity: 1, totalValue: price, triggered: false });
    }
  });
  return {
    id: `session_${created}`,
    status: 'pending',
    createdAt: new Date(created).toISOString(),
    totalTriggers: 0,
    totalPnL: 0,
    lastTradeDirection: null,
    marketType: 'futures',
    levels,
    params: {
      symbol: SESSION_SYMBOL, minPrice: 170, rangeWidth: 20, lowerPrice: 170, upperPrice: 190, gridCount: 4,
      balanceCoefficient: 50, gridTriggerPrice: 180, quantity: 1, side: 'neutral', gridType: 'arithmetic',
      marginMode: 'cross', closeAllOnStop: false, lastTradePrice: 0, lastTradeDirection: null, position: 0,
      customLevels: [], priceDecimalPlaces: 2, quantityDecimalPlaces: 0, initialPosition: 0,
    },
  };
}

// The requests each start-up step makes: after the step before it turned green (the dialog's
// opening for the first) and before its own row turns green. Step 1 reads the open orders, step
// 4's control-panel sync reads the grid symbol's trades, step 5's scan reads the whole market's
// tickers. Steps 2 (the background refresh start) and 3 (the freshness reduction) ask the
// exchange for nothing of their own.
const ALL_STEPS = ['Checking for Missing Orders...', 'Initializing Filled Orders Data...', 'Calculating Freshness Updates...',
  'Syncing Control Panel Statistics...', 'Running Occasion Signal Scan...'];
const STEP_REQUESTS = [
  { step: 1, what: 'the open-order read', is: READS.openOrders },
  { step: 4, what: `the trades of ${SESSION_SYMBOL}`,
    is: (r) => r.method === 'GET' && r.path === '/fapi/v1/userTrades' && r.params.symbol === SESSION_SYMBOL },
  { step: 5, what: 'the whole market\'s tickers', is: (r) => r.method === 'GET' && r.path === '/fapi/v1/ticker/24hr' && !r.params.symbol },
];

async function signIn(driver) {
  // The trader's keys are in the vault from an earlier session, the account is in hedge mode with
  // 10,000 USDT, and the grid session waits at the account service, which the page asks for its
  // documents. The recorder watches from the login dialog on.
  await signInAsTrader(driver, binary, { userName, password, apiKey, apiSecret, userCode: USER_CODE },
    (path, body) => fake(exchange, path, body), {
      prepare: async () => {
        await fetch(`${account}/__fake/grid-sessions?userCode=${USER_CODE}`, { method: 'POST', body: JSON.stringify([storedSession()]) });
        await driver.execute('window.localStorage.setItem("norvane_api_url", arguments[0]); return true', [account]);
      },
      atDialog: async () => {
        await installRecorder(driver);
        await clearRequests(exchange);
      },
    });
}

async function startupCheck(driver) {
  const rec = await waitFor(20000, async () => {
    const r = await recorded(driver);
    return r.startup.closedAt !== null ? r : null;
  }, 200) ?? await recorded(driver);
  const { startup } = rec;
  check('the start-up dialog opens after the sign-in and closes', startup.openedAt !== null && startup.closedAt !== null,
    JSON.stringify(startup));
  // The first three steps ask nothing of the limiter's queue and turn green at once; the
  // statistics sync and the scan may wait behind the start-up's reads past the dialog's 6 s
  // limit, which then closes it without them (the dialog's own rule).
  const missing = ALL_STEPS.slice(0, 3).filter((label) => !(label in startup.green));
  check('the first three steps of the start-up dialog turned green before it closed', missing.length === 0, `not green: ${missing.join(', ')}`);
  const late = ALL_STEPS.slice(3).filter((label) => !(label in startup.green));
  if (late.length) console.log(`note not green when the dialog's time limit closed it: ${late.join(', ')}`);
  const log = await restLog(exchange);
  for (const { step, what, is } of STEP_REQUESTS) {
    const label = ALL_STEPS[step - 1];
    const green = startup.green[label] ?? null;
    const from = step === 1 ? startup.openedAt : startup.green[ALL_STEPS[step - 2]] ?? null;
    // A trade page sent up to 5 s earlier answers an identical one without a new request (the
    // native side's page sharing): the statistics sync may be answered by the page the step before sent.
    const slack = step === 4 ? 6000 : 1000;
    const made = from === null ? null : log.find((r) => is(r) && r.at >= from - slack) ?? null;
    // A step the time limit cut off never turned green: nothing to hold its requests against.
    if (green === null && step > 3) {
      console.log(`note start-up "${label}" did not turn green before the time limit closed the dialog`);
      continue;
    }
    // Step 4 also turns green on a finished Timer 2 cycle (its other mark), which may come before
    // the statistics sync has read anything.
    const byTimer2 = step === 4 && green !== null &&
      rec.marks.some((m) => m.name === 'timer2CycleCompleted' && m.at >= startup.openedAt && m.at <= green);
    if (byTimer2 && made === null) {
      console.log(`note start-up "${label}" turned green on a Timer 2 cycle, before the statistics sync read ${SESSION_SYMBOL}`);
      continue;
    }
    check(`start-up "${label}" makes ${what} before it turns green`, green !== null && made !== null && made.at <= green,
      JSON.stringify({ from, green, made: made && line(made), said: rec.watched
        .filter((w) => w.at >= startup.openedAt && w.at <= (startup.closedAt ?? Infinity)).map((w) => `${w.at - startup.openedAt} ms: ${w.text}`) }));
  }
  const since = (at) => (at === null || at === undefined ? null : at - startup.openedAt);
  console.log(`note start-up, ms after the dialog opened: sessions in the store ${since(rec.sessionsAt)}, closed ${since(startup.closedAt)}, green ${JSON.stringify(
    Object.fromEntries(Object.entries(startup.green).map(([label, at]) => [label, since(at)])))}; requests: ${log
    .filter((r) => r.at >= startup.openedAt - 1000 && r.at <= (startup.closedAt ?? Infinity))
    .map((r) => `${since(r.at)} ${r.method} ${r.path}${r.params.symbol ? ` ${r.params.symbol}` : ''}`).join(' | ')}`);
  return startup;
}

// What the start-up's statistics sync and the limiter said in the minute after the dialog opened.
async function syncNote(driver, startup) {
  if (!startup?.openedAt) return;
  const rec = await recorded(driver);
  const said = rec.watched.filter((w) => w.at >= startup.openedAt && w.at <= startup.openedAt + 60000
    && /Rate Limiter|precisions|Syncing|Detailed Control Panel Sync|Sync Stats|syncDetailedControlPanelStats|Occasion/.test(w.text));
  console.log(`note statistics sync in the minute after the dialog opened: ${said.map((w) => `${w.at - startup.openedAt} ms: ${w.text.slice(0, 160)}`).join(' | ') || 'nothing'}`);
  const began = said.find((w) => w.text.includes('syncDetailedControlPanelStats starting'));
  const synced = said.find((w) => w.text.includes('App: Syncing'));
  if (began && synced) {
    const between = (await restLog(exchange)).filter((r) => r.at >= began.at && r.at <= synced.at);
    console.log(`note requests between the sync's start and its first market (${synced.at - began.at} ms): ${
      between.map((r) => `${r.at - startup.openedAt} ${r.method} ${r.path}${r.params.symbol ? ` ${r.params.symbol}` : ''}`).join(' | ') || 'none'}`);
  }
}

async function main() {
  const driver = await Driver.start();
  const ctx = { driver, exchange, account, apiKey, password, userCode: USER_CODE, artefacts,
    sessionSymbol: SESSION_SYMBOL, tickedSymbol: TICKED_SYMBOL };
  try {
    await signIn(driver);
    ctx.startup = await startupCheck(driver);
    // The algorithm activation dialog the start-up leaves open: the trader answers "no".
    await waitFor(10000, () => driver.execute(
      'const b = document.querySelector(".algo-btn-no"); if (b) { b.click(); return true; } return null'), 200);
    const size = await desktopWindow(driver, 1280, 800);
    check('the desktop layout fills the window of 1280 x 800', !!size, 'not within 10 s');
    await sleep(500);
    await picture(artefacts, 'signed-in-1280x800.png');

    await streamChecks(ctx);
    await syncNote(driver, ctx.startup);
    await timerPeriodCheck(ctx);
    await banCheck(ctx);
    await vdsChecks(ctx);
  } finally {
    await driver.stop();
  }
}

await runSuite('assembly', main, 560000);
