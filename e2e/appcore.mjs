// End-to-end check of the application core, run in a PID namespace of its own: a plain start
// shows the splash and then the main window; a second GUI start leaves exactly one running copy;
// the system and window commands answer; a later start hands over to a running copy that
// survived the duplicate clean-up, which shows its main window again; exit_app ends the program
// with status 0.
// Usage: node e2e/appcore.mjs <path to the program> <scratch directory>
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, realpathSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor, withTimeout, SESSION_LIMIT_MS } from './webdriver.mjs';
import { INVOKE } from './page.mjs';
import { findWindow } from './screen.mjs';

const [binary, scratch] = process.argv.slice(2);
const SPLASH_TITLE = 'NORVANE';
const MAIN_TITLE = 'NORVANE - Binance Grid Bot Trading Platform';

// Running copies of the program: processes whose executable is the program's file.
const programFile = realpathSync(binary);
function runningCopies() {
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === programFile && !isZombie(entry)) pids.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return pids;
}
function isZombie(pid) {
  try {
    return /^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return true;
  }
}

function exited(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve({ code: child.exitCode, signal: child.signalCode });
    else child.once('exit', (code, signal) => resolve({ code, signal }));
  });
}

const WINDOW = `
  const [op, done] = arguments;
  window.__NORVANE__.window.call(op, {}).then((value) => done({ ok: true, value }),
    (error) => done({ ok: false, reason: String(error) }));
`;

// Listens for the close request, then asks the shell to close the window as the page would.
const PAGE_CLOSE = `
  const done = arguments[0];
  window.__e2eCloseSeen = 0;
  window.__NORVANE__.event.listen('norvane://close-requested', () => { window.__e2eCloseSeen += 1; })
    .then((un) => { window.__e2eUnlisten = un; return window.__NORVANE__.window.call('close', {}); })
    .then(() => done(true), (e) => done(String(e)));
`;

async function main() {
  // The copy driven through WebDriver runs under another executable name, so a later start's
  // duplicate clean-up (by the name "norvane") leaves it alone and the later start hands over.
  // A launcher records its exit status, which the driver does not report.
  mkdirSync(join(scratch, 'bin'), { recursive: true });
  const primaryName = join(scratch, 'bin', 'nvprimary');
  symlinkSync(programFile, primaryName);
  const launcher = join(scratch, 'bin', 'launch-primary');
  const statusFile = join(scratch, 'primary.status');
  const stdoutFile = join(scratch, 'primary.out');
  writeFileSync(launcher, `#!/bin/sh\nNORVANE_LOG=norvane=info "${primaryName}" "$@" >"${stdoutFile}" 2>"${scratch}/primary.err"\necho $? >"${statusFile}"\n`);
  chmodSync(launcher, 0o755);

  // 1. A plain GUI start: the splash first, then the main window.
  const first = spawn(binary, [], { stdio: ['ignore', 'ignore', 'ignore'] });
  const firstEnd = exited(first);
  const splash = await waitFor(20000, async () => {
    const w = await findWindow(SPLASH_TITLE);
    return w && w.viewable ? w : null;
  }, 100);
  const mainEarly = await findWindow(MAIN_TITLE);
  check('a plain start shows the splash window first', !!splash && !(mainEarly && mainEarly.viewable),
    JSON.stringify({ splash, mainEarly }));
  const mainLater = await waitFor(20000, async () => {
    const w = await findWindow(MAIN_TITLE);
    const s = await findWindow(SPLASH_TITLE);
    return w && w.viewable && !(s && s.viewable) ? w : null;
  }, 100);
  check('then the main window, with the splash gone', !!mainLater, 'main window not shown within 20 s');

  // 2. A second GUI start: the first copy is cleaned up, one copy runs.
  const driver = await Driver.start();
  try {
    await withTimeout(driver.newSession(launcher, ['--automation']), SESSION_LIMIT_MS, 'new session');
    await driver.setTimeouts(15000);
    const firstGone = await withTimeout(firstEnd, 15000, 'first copy ending');
    check('a second GUI start ends the first copy', firstGone.signal === 'SIGKILL', JSON.stringify(firstGone));
    const ready = await waitFor(20000, async () => {
      try {
        return await driver.execute('return document.readyState === "complete" && !!window.__NORVANE__');
      } catch {
        return false;
      }
    }, 100);
    check('the second copy serves its page', !!ready, 'no bridge within 20 s');
    const copies = runningCopies();
    check('exactly one copy runs', copies.length === 1, JSON.stringify(copies));

    const version = await driver.executeAsync(INVOKE, ['get_app_version', {}]);
    check('get_app_version answers 9.7.5', version.ok && version.value === '9.7.5', JSON.stringify(version));
    const platform = await driver.executeAsync(INVOKE, ['get_platform', {}]);
    check('get_platform answers linux', platform.ok && platform.value === 'linux', JSON.stringify(platform));
    const before = await driver.executeAsync(INVOKE, ['is_window_maximized', {}]);
    check('is_window_maximized answers a boolean', before.ok && typeof before.value === 'boolean', JSON.stringify(before));
    const maximize = await driver.executeAsync(INVOKE, ['maximize_window', {}]);
    check('maximize_window answers', maximize.ok && maximize.value === null, JSON.stringify(maximize));
    const after = await driver.executeAsync(INVOKE, ['is_window_maximized', {}]);
    check('is_window_maximized answers after maximize_window', after.ok && typeof after.value === 'boolean',
      JSON.stringify(after));
    // Xvfb runs without a window manager, which is what grants a maximize request.
    if (after.ok && after.value !== true) console.log('note: no window manager here, so the window stays unmaximized');

    // 2. A later start hands over to the running copy: its main window comes back.
    await waitFor(20000, async () => (await findWindow(MAIN_TITLE))?.viewable, 100);
    const hidden = await driver.executeAsync(WINDOW, ['hide']);
    const hiddenNow = await waitFor(5000, async () => !(await findWindow(MAIN_TITLE))?.viewable, 100);
    check('the running copy hides its main window', hidden.ok && !!hiddenNow, JSON.stringify(hidden));
    const cwd = join(scratch, 'later cwd');
    mkdirSync(cwd, { recursive: true });
    const later = spawn(binary, ['--from-later', 'two words'], { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let laterOut = '';
    later.stdout.on('data', (d) => { laterOut += d; });
    later.stderr.on('data', (d) => { laterOut += d; });
    const laterEnd = await withTimeout(exited(later), 20000, 'later start');
    check('a later start hands over and ends with status 0', laterEnd.code === 0, `${JSON.stringify(laterEnd)} ${laterOut}`);
    const shown = await waitFor(5000, async () => (await findWindow(MAIN_TITLE))?.viewable, 100);
    check('the running copy shows its main window again', !!shown, 'main window stayed hidden');
    const expectedLine = `norvane, ${JSON.stringify([binary, '--from-later', 'two words']).replaceAll('","', '", "')}, ${cwd}`;
    const line = await waitFor(5000, async () => {
      const out = existsSync(stdoutFile) ? readFileSync(stdoutFile, 'utf8') : '';
      return out.split('\n').find((l) => l === expectedLine);
    }, 100);
    check('the running copy prints the hand-over line', !!line,
      `want ${expectedLine}\n${existsSync(stdoutFile) ? readFileSync(stdoutFile, 'utf8').split('\n').filter((l) => l.startsWith('norvane,')).join('\n') : ''}`);
    const stillOne = runningCopies();
    check('still exactly one copy runs', stillOne.length === 1 && stillOne[0] === copies[0], JSON.stringify(stillOne));

    // 3. A page's own close goes through the native close handler, like the user's close button.
    const closeCall = await driver.executeAsync(PAGE_CLOSE, []);
    const handled = await waitFor(10000, async () => {
      const logs = ['primary.out', 'primary.err'].map((f) => join(scratch, f))
        .map((f) => (existsSync(f) ? readFileSync(f, 'utf8') : '')).join('');
      return logs.includes('🔴 Application closing window');
    }, 100);
    const heard = await waitFor(5000, async () => (await driver.execute('return window.__e2eCloseSeen')) > 0, 100);
    check('a page-initiated window close runs the native close handler, then the page hears the request',
      closeCall === true && !!handled && !!heard, JSON.stringify({ closeCall, handled, heard }));
    await driver.execute('window.__e2eUnlisten && window.__e2eUnlisten(); return true').catch(() => undefined);

    // 4. The page's close road (save, sign-off) ends with exit_app: the program ends with status 0.
    const status = await waitFor(15000, async () => {
      const text = existsSync(statusFile) ? readFileSync(statusFile, 'utf8').trim() : '';
      return text === '' ? null : text;
    }, 100);
    check('the page\'s close road ends the program with status 0', status === '0', `status ${status}`);

    check('no copy is left running', runningCopies().length === 0, JSON.stringify(runningCopies()));
  } finally {
    await driver.stop();
    if (first.exitCode === null && first.signalCode === null) first.kill('SIGKILL');
  }
}

await runSuite('appcore', main, 150000);
