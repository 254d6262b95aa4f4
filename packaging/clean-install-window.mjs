// Waits up to 60 s for the program's main window on $DISPLAY with its page drawn and saves its
// picture 8 s later; exits 0 when it was seen, 1 when not. Used by packaging/clean-install.sh.
// Usage: node packaging/clean-install-window.mjs <picture.png>
import { distinctColours, findWindow, grabScreen, savePng } from '../e2e/screen.mjs';
import { waitFor } from '../e2e/webdriver.mjs';

const MAIN_TITLE = 'NORVANE - Binance Grid Bot Trading Platform';
const PICTURE_COLOURS = 20; // fewer and the window shows no drawn page
const [picture] = process.argv.slice(2);

const shown = await waitFor(60000, async () => {
  const w = await findWindow(MAIN_TITLE);
  if (!w || !w.viewable) return null;
  const image = await grabScreen(w.id);
  return distinctColours(image, 200) >= PICTURE_COLOURS ? image : null;
}, 250);
// The picture a few seconds on, once the start-up has drawn more than its first frame.
if (shown) {
  await new Promise((r) => setTimeout(r, 8000));
  const w = await findWindow(MAIN_TITLE);
  savePng(w?.viewable ? await grabScreen(w.id) : shown, picture);
}
process.exit(shown ? 0 : 1);
