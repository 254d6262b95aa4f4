// End-to-end check of the unpacked Debian package: the program started as its menu entry starts it
// (the entry's Exec line, found on the PATH of the unpacked tree) and as its service unit starts it
// (the unit's ExecStart under the unpacked tree, with the unit's Environment lines) shows its main
// window with the page drawn. Pictures of the main window go to the artefacts directory.
// Usage: node e2e/install.mjs <unpacked root> <artefacts dir> <scratch dir>
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { check, runSuite, waitFor } from './webdriver.mjs';
import { distinctColours, findWindow, grabScreen, savePng } from './screen.mjs';

const [root, artefacts, scratch] = process.argv.slice(2);
const MAIN_TITLE = 'NORVANE - Binance Grid Bot Trading Platform';
const PICTURE_COLOURS = 20; // fewer and the window shows no drawn page

// The values of `key` in the lines of a desktop entry or unit file.
function values(file, key) {
  return readFileSync(file, 'utf8').split('\n')
    .filter((l) => l.startsWith(`${key}=`))
    .map((l) => l.slice(key.length + 1).trim());
}

function exited(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve({ code: child.exitCode, signal: child.signalCode });
    else child.once('exit', (code, signal) => resolve({ code, signal }));
  });
}

// Starts argv with env, waits for the main window with a drawn page, saves its picture as
// `picture`.png and ends the program.
async function startAndSee(what, argv, env, picture) {
  const child = spawn(argv[0], argv.slice(1), { cwd: scratch, env, stdio: ['ignore', 'ignore', 'inherit'] });
  const end = exited(child);
  let spawnError = null;
  child.once('error', (e) => { spawnError = e; });
  try {
    const shown = await waitFor(45000, async () => {
      if (spawnError || child.exitCode !== null || child.signalCode !== null) return 'ended';
      const w = await findWindow(MAIN_TITLE);
      if (!w || !w.viewable) return null;
      const image = await grabScreen(w.id);
      return distinctColours(image, 200) >= PICTURE_COLOURS ? { image } : null;
    }, 250);
    const ok = !!shown && shown !== 'ended';
    if (ok) savePng(shown.image, join(artefacts, `${picture}.png`));
    let detail = 'no drawn main window within 45 s';
    if (spawnError) detail = spawnError.message;
    else if (shown === 'ended') detail = `the program ended: ${JSON.stringify(await end)}`;
    check(`${what}: the main window shows its page (picture ${picture}.png)`, ok, detail);
  } finally {
    child.kill('SIGTERM');
    const gone = await Promise.race([end, new Promise((r) => setTimeout(() => r(null), 5000))]);
    if (!gone) {
      child.kill('SIGKILL');
      await end;
    }
  }
}

async function main() {
  const env = { ...process.env, PATH: `${join(root, 'usr', 'bin')}:${process.env.PATH}` };

  // 1. The menu entry: its Exec line, the program found on the PATH.
  const [exec = ''] = values(join(root, 'usr/share/applications/norvane.desktop'), 'Exec');
  check('the menu entry starts the program by name', exec === 'norvane', exec);
  await startAndSee('started from the menu entry', exec.split(/\s+/), env, 'menu-start');

  // 2. The service unit: its ExecStart (an absolute path, here under the unpacked tree) with the
  // unit's environment and the id the service manager gives every service it starts.
  const unit = join(root, 'usr/lib/systemd/user/norvane.service');
  const [execStart = ''] = values(unit, 'ExecStart');
  check('the unit starts the installed program', execStart === '/usr/bin/norvane', execStart);
  const serviceEnv = { ...env, INVOCATION_ID: 'e2e-install' };
  for (const line of values(unit, 'Environment')) {
    const eq = line.indexOf('=');
    serviceEnv[line.slice(0, eq)] = line.slice(eq + 1);
  }
  check('the unit sets the service-mode variable', serviceEnv.IS_SYSTEMD_SERVICE === '1',
    JSON.stringify(values(unit, 'Environment')));
  await startAndSee('started as the service unit starts it', [join(root, execStart)], serviceEnv, 'service-start');
}

await runSuite('install', main, 150000);
