// End-to-end check of per-user settings: a value set through the web part's HybridStorage for a
// user lands in that user's settings file of the native key-value store and reads back after a
// restart of the program. The real storage module is bundled from the web sources and run in the
// program's main page. Usage: node e2e/settings.mjs <program> <data dir>
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Driver, check, runSuite, withTimeout } from './webdriver.mjs';
import { openMainPage } from './page.mjs';

const [binary, dataDir] = process.argv.slice(2);
const WEB = join(dirname(fileURLToPath(import.meta.url)), '..', 'web');
const USER = 'E2E_user-1';
const FILE = `.settings-${USER}.dat`;

// Key order is not kept through the native store.
const canonical = (v) => JSON.stringify(v, (_, x) =>
  x && typeof x === 'object' && !Array.isArray(x) ? Object.fromEntries(Object.entries(x).sort()) : x);


async function storageBundle() {
  const require = createRequire(join(WEB, 'package.json'));
  const { rolldown } = await import(require.resolve('rolldown'));
  const bundle = await rolldown({ input: join(WEB, 'src/shell/storage.ts'), logLevel: 'silent' });
  const { output } = await bundle.generate({ format: 'iife', name: '__e2eStorage' });
  await bundle.close();
  return `${output[0].code}\nwindow.__e2eStorage = __e2eStorage; return true;`;
}

// Runs fn(storage, arg) in the page against the bundled module: {ok, value} or {ok: false, reason}.
const CALL = `
  const [body, arg, done] = arguments;
  const fn = new (async () => {}).constructor('storage', 'arg', body);
  Promise.resolve().then(() => fn(window.__e2eStorage.storage, arg)).then(
    (value) => done({ ok: true, value }), (e) => done({ ok: false, reason: String(e) }));
`;

async function openWithStorage(driver, bundle) {
  await openMainPage(driver, binary);
  await driver.execute(bundle);
}

function findFile(dir, name) {
  if (!existsSync(dir)) return null;
  for (const entry of readdirSync(dir)) {
    const path = join(dir, entry);
    if (entry === name) return path;
    if (statSync(path).isDirectory()) {
      const found = findFile(path, name);
      if (found) return found;
    }
  }
  return null;
}

async function main() {
  const bundle = await withTimeout(storageBundle(), 30000, 'bundle storage.ts');
  const token = `v-${Date.now()}`;
  const value = { token, grid: 1.25, on: true };

  const first = await Driver.start();
  try {
    await openWithStorage(first, bundle);
    const set = await first.executeAsync(CALL, [
      `storage.setCurrentUser(arg.user);
       await storage.set('e2eSetting', arg.value);
       await storage.set('e2eExplicit', arg.value.token, arg.user);
       return Object.keys(localStorage).filter((k) => localStorage.getItem(k).includes(arg.value.token));`,
      { user: USER, value }]);
    check('HybridStorage set answers', set.ok, JSON.stringify(set));
    check('with the shell a set leaves browser storage alone', set.ok && set.value.length === 0, JSON.stringify(set));
  } finally {
    await first.stop();
  }

  const path = findFile(dataDir, FILE);
  check(`the user's settings file ${FILE} exists`, !!path, `none under ${dataDir}`);
  if (path) {
    const text = readFileSync(path, 'utf8');
    check("the value is in the user's settings file", text.includes(token), text.slice(0, 200));
  }
  const global = findFile(dataDir, '.settings.dat');
  check('the global settings file does not hold it', !global || !readFileSync(global, 'utf8').includes(token),
    global || '');

  const second = await Driver.start();
  try {
    await openWithStorage(second, bundle);
    const got = await second.executeAsync(CALL, [
      `return [await storage.get('e2eSetting', arg.user), await storage.get('e2eExplicit', arg.user),
               await storage.get('e2eSetting')];`,
      { user: USER }]);
    check('the value reads back for the user after a restart',
      got.ok && canonical(got.value[0]) === canonical(value) && got.value[1] === token,
      JSON.stringify(got));
    check('another user (global) does not see it', got.ok && got.value[2] === null, JSON.stringify(got));
  } finally {
    await second.stop();
  }
}

await runSuite('settings', main, 90000);
