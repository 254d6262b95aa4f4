// The version flow end to end: the page finds a newer version at the account service and, with
// no user logged in, runs the update itself. First against an update location whose installer
// carries a signature of another key: the installer never runs, the program stays and shows the
// error; then against one whose installer is signed with the configured key: the installer is
// started and the program ends with status 0. A picture of the refused update is saved.
// The first copy is ended the page's way and its end waited for (closing the driver's session
// leaves the program running); the second is started as a trader starts it, without the driver:
// it updates and ends about a second after its start, which can beat a driver's session set-up,
// and its checks are the installer's mark and its exit status.
// Usage: node e2e/update.mjs <program> <bad account base> <good account base> <installer mark> <artefacts> <scratch>
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor, withTimeout, SESSION_LIMIT_MS } from './webdriver.mjs';
import { crop, distinctColours, findWindow, grabScreen, savePng } from './screen.mjs';

const [binary, badBase, goodBase, mark, artefacts, scratch] = process.argv.slice(2);
const MAIN_TITLE = 'NORVANE - Binance Grid Bot Trading Platform';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A launcher per run: the account service (and update location) of that run, and the program's
// exit status in a file, which the driver does not report.
function launcher(name, base) {
  const path = join(scratch, name);
  const statusFile = join(scratch, `${name}.status`);
  writeFileSync(path, `#!/bin/sh\nAPI_URL="${base}" NORVANE_UPDATE_URL="${base}" "${binary}" "$@"\necho $? >"${statusFile}"\n`);
  chmodSync(path, 0o755);
  return { path, status: () => (existsSync(statusFile) ? readFileSync(statusFile, 'utf8').trim() || null : null) };
}

// Starts the program; with `base`, gives its page the account service's address (the page keeps
// it in its storage, so a later start asks there at once) and loads the page afresh, so that its
// start-up check asks that service.
async function start(run, base) {
  const driver = await Driver.start();
  await withTimeout(driver.newSession(run.path, ['--automation']), SESSION_LIMIT_MS, 'new session');
  await driver.setTimeouts(15000);
  const loaded = () => waitFor(25000, async () => {
    try {
      return await driver.execute('return document.readyState === "complete" && !!window.__NORVANE_E2E__ && !window.__addressGiven');
    } catch {
      return false;
    }
  });
  if (!base) return driver;
  if (!(await loaded())) throw new Error('the main page did not load');
  await driver.execute('window.localStorage.setItem("norvane_api_url", arguments[0]); window.__addressGiven = true; setTimeout(() => location.reload(), 0); return true', [base]);
  if (!(await loaded())) throw new Error('the main page did not load again');
  return driver;
}

const EVENTS = `
  const e = window.__NORVANE_E2E__;
  if (!e) return null;
  const s = e.useAppStore.getState();
  return { messages: s.events.map((x) => x.message), latest: s.versionUpdateInfo.latestVersion, inProgress: s.versionUpdateInfo.updateInProgress };
`;

async function main() {
  const bad = launcher('bad', badBase);
  const driver = await start(bad, badBase);
  try {
    const refused = await waitFor(40000, async () => {
      try {
        const s = await driver.execute(EVENTS);
        return s && !s.inProgress && s.messages.some((m) => m.includes('signature')) ? s : null;
      } catch {
        return null;
      }
    }, 250);
    check('the page finds the newer version', !!refused && refused.latest === '9.99.0', JSON.stringify(refused));
    check('an installer signed by another key is refused, and the page says so',
      !!refused, JSON.stringify(await driver.execute(EVENTS).catch(() => null)));
    await sleep(1000);
    check('the refused installer never ran', !existsSync(mark), existsSync(mark) ? readFileSync(mark, 'utf8') : '');
    check('the program keeps running', bad.status() === null && (await driver.execute('return document.readyState')) === 'complete',
      `status ${bad.status()}`);
    const w = await waitFor(10000, async () => {
      const found = await findWindow(MAIN_TITLE);
      return found && found.viewable ? found : null;
    }, 250);
    if (w) {
      const part = crop(await grabScreen(), w);
      savePng(part, join(artefacts, 'refused.png'));
      check('the picture of the refused update is not blank', distinctColours(part) > 20, `${distinctColours(part)} colours`);
    } else {
      check('the main window is found for the picture', false, 'no window');
    }
    // Ended the page's way; the answer may not come back before the program is gone.
    await driver.execute('window.__NORVANE__.core.invoke("exit_app", {}).catch(() => undefined); return true').catch(() => undefined);
    const ended = await waitFor(20000, () => bad.status(), 250);
    check('the first copy ends when asked', ended !== null, `status ${ended}`);
  } finally {
    await driver.stop().catch(() => undefined);
  }

  const good = launcher('good', goodBase);
  // The page still holds the first service's address, which offers the same version; the
  // program's own update location is the one with the signed installer.
  const child = spawn(good.path, [], { stdio: 'ignore' });
  try {
    const ran = await waitFor(60000, () => (existsSync(mark) ? readFileSync(mark, 'utf8').trim() : null), 250);
    check('the signed installer is started', ran === 'good', String(ran));
    const status = await waitFor(30000, () => good.status());
    check('and the program ends its own way, with status 0', status === '0', `status ${status}`);
  } finally {
    if (child.exitCode === null) child.kill('SIGTERM');
  }
}

runSuite('update', main, 180000);
