// End-to-end check of the program's start: the splash window shows its progress, the main window
// takes over, the first-run screen shows on a fresh data directory and not on the next start.
// Pictures of the display go to the artefacts directory.
// Usage: node e2e/boot.mjs <program> <data dir> <artefacts dir>
import { existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor, withTimeout } from './webdriver.mjs';
import { INVOKE, openMainPage } from './page.mjs';
import { crop, distinctColours, findWindow, grabScreen, savePng } from './screen.mjs';

const [binary, dataDir, artefacts] = process.argv.slice(2);
const SPLASH_TITLE = 'NORVANE';
const MAIN_TITLE = 'NORVANE - Binance Grid Bot Trading Platform';
const TRACK_WIDTH = 300; // the splash page's progress track, in pixels
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const note = (text) => console.log(`note: ${text}`);

// The progress fill's colour (#00d4ff to #0099cc, lightened by the shimmer).
const isFill = (r, g, b) => b > 150 && g > 110 && r < 140 && b - r > 60;

// The track behind it: white at 20 % over the card's dark blue.
const isTrack = (r, g, b) => r >= 65 && r <= 115 && g >= 75 && g <= 125 && b >= 95 && b <= 150 && b - r >= 15 && b - r <= 55;

// The progress bar in a picture of the splash: of the rows with an unbroken run of track and fill
// pixels as long as the track, the one with the most fill, as {track, fill} in pixels; null when
// no row has such a run.
function progressBar(image) {
  let best = null;
  for (let y = 0; y < image.height; y += 1) {
    // Anti-aliased pixels where the fill meets the track belong to neither: gaps of up to 3 are bridged.
    let run = 0;
    let fill = 0;
    let gap = 0;
    for (let x = 0; x <= image.width; x += 1) {
      const o = (y * image.width + x) * 3;
      const inside = x < image.width;
      const isF = inside && isFill(image.rgb[o], image.rgb[o + 1], image.rgb[o + 2]);
      if (isF || (inside && isTrack(image.rgb[o], image.rgb[o + 1], image.rgb[o + 2]))) {
        run += 1 + gap;
        if (isF) fill += 1 + (fill > 0 ? gap : 0);
        gap = 0;
      } else if (inside && run > 0 && gap < 3) {
        gap += 1;
      } else {
        const fits = run >= TRACK_WIDTH - 12 && run <= TRACK_WIDTH + 4;
        if (fits && (!best || fill > best.fill)) best = { track: run, fill };
        run = 0;
        fill = 0;
        gap = 0;
      }
    }
  }
  return best;
}

// Watches the display from the program's start: frames of the splash while it is the window on
// top, and when the splash goes. Ends by itself after `limitMs`.
function watchSplash(limitMs) {
  const state = { frames: [], splashSeen: false, splashGone: false, stop: false };
  state.done = (async () => {
    const deadline = Date.now() + limitMs;
    while (!state.stop && Date.now() < deadline) {
      const splash = await findWindow(SPLASH_TITLE);
      const main = await findWindow(MAIN_TITLE);
      if (splash && splash.viewable) {
        if (!state.splashSeen) state.seenAt = Date.now();
        state.splashSeen = true;
        if (!(main && main.viewable) && state.frames.length < 60) {
          const part = await grabScreen(splash.id);
          // The main window may have come up while the picture was taken.
          const mainNow = await findWindow(MAIN_TITLE);
          if (!(mainNow && mainNow.viewable)) {
            const bar = progressBar(part);
            state.frames.push({ at: Date.now(), part, splash, run: bar ? bar.fill : -1, colours: distinctColours(part) });
          }
        }
      } else if (state.splashSeen) {
        state.splashGone = true;
        state.goneAfterMs = Date.now() - state.seenAt;
        break;
      }
      await sleep(50);
    }
  })();
  return state;
}

function findFlag(dir) {
  if (!existsSync(dir)) return null;
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (name === 'first_run_completed') return path;
    if (statSync(path).isDirectory()) {
      const found = findFlag(path);
      if (found) return found;
    }
  }
  return null;
}

const FIRST_RUN_SHOWN = 'return !!document.querySelector(".first-run-modal")';

async function firstStart() {
  const driver = await Driver.start();
  const watch = watchSplash(25000);
  try {
    await openMainPage(driver, binary);

    const probe = await driver.executeAsync(INVOKE, ['is_window_maximized', {}]);
    const windowCommands = !(probe.ok === false && /^Command is_window_maximized not found$/.test(probe.reason));
    // Which side closed the splash (the page's hand-over or a native sequence) is not told apart here.
    note(windowCommands
      ? 'window commands answer (is_window_maximized)'
      : 'window commands are not registered yet: only the native start-up sequence can hand over');

    const main = await waitFor(20000, async () => {
      const w = await findWindow(MAIN_TITLE);
      return w && w.viewable ? w : null;
    });
    check('main window becomes visible', !!main, 'not viewable within 20 s');
    await withTimeout(watch.done, 25000, 'splash watch');
    check('splash window was visible at the start', watch.splashSeen, 'never viewable');
    check('splash window closes after the hand-over', watch.splashGone, 'still there after 25 s');
    if (watch.splashGone) note(`splash window went ${watch.goneAfterMs} ms after it was first seen`);

    // A frame mid-progress: the bar found, its fill partly across and grown since an earlier frame
    // (the main window covers the splash soon, so the walk is seen in its first part). Of those,
    // the one nearest half-way makes the clearest picture.
    const mid = watch.frames
      .filter((f, i) => f.run >= 0.03 * TRACK_WIDTH && f.run <= 0.97 * TRACK_WIDTH &&
        watch.frames.slice(0, i).some((g) => g.run >= 0 && g.run < f.run))
      .sort((a, b) => Math.abs(a.run - TRACK_WIDTH / 2) - Math.abs(b.run - TRACK_WIDTH / 2))[0];
    if (mid) savePng(mid.part, join(artefacts, 'splash-mid-progress.png'));
    else if (watch.frames.length) savePng(watch.frames[watch.frames.length - 1].part, join(artefacts, 'splash-last-frame.png'));
    check('splash picture taken mid-progress', !!mid,
      `${watch.frames.length} frames, fill runs ${watch.frames.map((f) => f.run).join(',')}`);
    if (mid) {
      check('splash picture shows the splash window at its size', mid.part.width === 400 && mid.part.height === 500 &&
        mid.splash.width === 400 && mid.splash.height === 500 && mid.colours > 20,
        `picture ${mid.part.width}x${mid.part.height}, window ${mid.splash.width}x${mid.splash.height}, ${mid.colours} colours`);
      note(`splash fill ${mid.run} of ${TRACK_WIDTH} px in splash-mid-progress.png (${watch.frames.length} frames seen)`);
    }

    const modal = await waitFor(15000, () => driver.execute(FIRST_RUN_SHOWN));
    check('first-run screen shows on a fresh data directory', !!modal, 'no .first-run-modal within 15 s');
    // The setup runs as soon as the screen opens; its completed view shows that the real
    // run_first_run_setup answered.
    const done = await waitFor(10000, () => driver.execute(
      'const c = document.querySelector(".first-run-modal .complete-step"); return c ? c.textContent : null'));
    check('first-run screen reaches its completed view', !!done, 'no .complete-step within 10 s');
    if (done) {
      check('completed view claims no shortcut was created', !/shortcut (was |has been )?created/i.test(done), done);
    }
    // The flag is written by the setup; give it its moment.
    await waitFor(5000, () => findFlag(dataDir));

    if (main) {
      const screen = await grabScreen();
      const now = (await findWindow(MAIN_TITLE)) || main;
      const part = crop(screen, now);
      savePng(screen, join(artefacts, 'main-after-handover.png'));
      savePng(part, join(artefacts, 'main-window.png'));
      const colours = distinctColours(part);
      check('main window picture is not blank', colours > 20, `${colours} colours in ${now.width}x${now.height}`);
      check('main window has at least its configured size', now.width >= 400 && now.height >= 750,
        `${now.width}x${now.height}`);
      const splash = await findWindow(SPLASH_TITLE);
      check('splash window is not on screen with the main window', !(splash && splash.viewable), JSON.stringify(splash));
      // Without a window manager under Xvfb a window cannot be maximised; its state is not judged.
      note('maximised state not checked: Xvfb has no window manager');
    }
  } finally {
    watch.stop = true;
    await driver.stop();
  }
}

async function secondStart() {
  const flag = findFlag(dataDir);
  check('first-run flag written under the data directory', !!flag, `none under ${dataDir}`);
  const driver = await Driver.start();
  try {
    await openMainPage(driver, binary);
    const first = await driver.executeAsync(INVOKE, ['check_is_first_run', {}]);
    check('check_is_first_run answers false on the next start', first.ok && first.value === false, JSON.stringify(first));
    // The page asks once after mounting; by the time the main window shows, its answer is in.
    await waitFor(20000, async () => {
      const w = await findWindow(MAIN_TITLE);
      return w && w.viewable;
    });
    await sleep(2000);
    const shown = await driver.execute(FIRST_RUN_SHOWN);
    const screen = await grabScreen();
    savePng(screen, join(artefacts, 'second-start.png'));
    check('first-run screen does not show on the next start', shown === false, `shown: ${shown}`);
  } finally {
    await driver.stop();
  }
}

async function main() {
  await firstStart();
  await secondStart();
}

await runSuite('boot', main, 100000);
