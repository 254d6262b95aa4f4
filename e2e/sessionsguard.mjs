// End to end: what a session may do, in the real program against the fake account service. The
// demo user signs in through the login dialog as a trader does. A plain e-mail then reaches the
// service's mail route for the user's own address only: to another address it is refused and
// nothing reaches the route; once the session has ended (auth_logout) even the own address is
// refused. A profile update for another user code is refused before any request reaches the
// service, and neither user's address changes. The reader window, opened on a loopback page that
// offers files every way a page can (a download link, a script's blob, an attachment in a frame
// and in the top frame), saves none of them anywhere under the home directory. Pictures of the
// signed-in main window and of the reader are saved and must not be blank.
// Usage: node e2e/sessionsguard.mjs <program> <account service URL> <password> <artefacts dir>
import { createServer } from 'node:http';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { Driver, check, runSuite, waitFor } from './webdriver.mjs';
import { invoke, openMainPage, passFirstRun, signInThroughDialog, waitForStartupLogin } from './page.mjs';
import { crop, distinctColours, findWindow, grabScreen, savePng } from './screen.mjs';

const [binary, accountBase, password, artefacts] = process.argv.slice(2);
const MAIN_TITLE = 'NORVANE - Binance Grid Bot Trading Platform';
const READER_TITLE = 'Norvane downloads check';
const SUBJECT = 'NORVANE e2e session guard';
const OWN = 'demo@example.test';
const MISMATCH = 'userCode does not match the logged-in user';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const account = (path, init) => fetch(`${accountBase}${path}`, init).then((r) => r.json());
const clearLog = () => account('/__fake/requests', { method: 'DELETE' });
const seen = () => account('/__fake/requests');
const ourMails = async () => (await seen()).filter((r) => r.path === '/api/email' && r.subject === SUBJECT);
const emailOf = async (userCode) => (await account(`/api/user?op=info&userCode=${userCode}`)).Email;

async function picture(title, file) {
  const w = await findWindow(title);
  if (!w || !w.viewable) return 0;
  const part = crop(await grabScreen(), w);
  savePng(part, join(artefacts, file));
  return distinctColours(part);
}

// Every file under dir whose name is one the outside page offered.
function offeredFiles(dir, found = []) {
  let entries = [];
  try {
    entries = readdirSync(dir, { withFileTypes: true });
  } catch {
    return found;
  }
  for (const e of entries) {
    const path = join(dir, e.name);
    if (e.isDirectory()) offeredFiles(path, found);
    else if (/norvane-e2e-/.test(e.name) || /\.wkdownload$/.test(e.name)) found.push(path);
  }
  return found;
}

// The outside page: a download link, a script's blob download, an attachment in a frame, then
// the top frame sent to an attachment. It reports each step it took.
const FILES_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>files</title>
<style>body{background:#e8f4ea;color:#12372a;font:22px sans-serif;margin:40px}h1{color:#1b7f4b}</style></head>
<body><h1>Files for you</h1><p>Reports, tools and more.</p>
<a id="link" href="/drop/norvane-e2e-link.bin" download="norvane-e2e-link.bin">Save the report</a>
<script>
  const report = (what) => fetch('/report?what=' + what);
  // All at once: the main page may close the reader a moment after it opens.
  setTimeout(() => {
    document.getElementById('link').click();
    report('link');
    const blob = new Blob(['made by the page'], { type: 'application/octet-stream' });
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = 'norvane-e2e-blob.bin';
    document.body.appendChild(a);
    a.click();
    report('blob');
    const f = document.createElement('iframe');
    f.src = '/drop/norvane-e2e-frame.txt';
    document.body.appendChild(f);
    report('frame');
    setTimeout(() => report('top').finally(() => { location.href = '/drop/norvane-e2e-top.txt'; }), 200);
  }, 100);
</script></body></html>`;

function startFilesSite() {
  const state = { reports: new Set(), drops: [] };
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/files') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(FILES_PAGE);
    } else if (url.pathname === '/report') {
      state.reports.add(url.searchParams.get('what'));
      res.writeHead(204).end();
    } else if (url.pathname.startsWith('/drop/')) {
      const name = url.pathname.slice('/drop/'.length);
      state.drops.push(name);
      res.writeHead(200, {
        'content-type': name.endsWith('.txt') ? 'text/plain' : 'application/octet-stream',
        'content-disposition': `attachment; filename="${name}"`,
      });
      res.end(`dropped ${name}\n`);
    } else {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, state, base: `http://127.0.0.1:${server.address().port}` }));
  });
}

async function emailChecks(driver) {
  await clearLog();
  const other = await invoke(driver, 'send_email_alert', { toEmail: 'someone.else@example.test', subject: SUBJECT, message: 'relay?' });
  check('an e-mail to another address is refused', !other.ok && /logged-in user's e-mail address/.test(other.reason),
    JSON.stringify(other));
  const own = await invoke(driver, 'send_email_alert', { toEmail: OWN, subject: SUBJECT, message: 'to myself' });
  check('an e-mail to the signed-in user\'s own address is sent', own.ok && own.value === 'Email sent successfully',
    JSON.stringify(own));
  const mails = await waitFor(5000, async () => ((await ourMails()).length ? ourMails() : null));
  check('only the own-address e-mail reached the mail route',
    !!mails && mails.length === 1 && mails[0].to === OWN, JSON.stringify(mails));
}

async function profileChecks(driver) {
  await clearLog();
  const before = await emailOf('OTHER1');
  const r = await invoke(driver, 'update_user_email_password_in_database',
    { userCode: 'OTHER1', email: 'taken.over@example.test', password: '12345678' });
  check('a profile update for another user code is refused', !r.ok && r.reason.includes(MISMATCH), JSON.stringify(r));
  await sleep(500);
  const updates = (await seen()).filter((q) => q.path === '/api/user' && q.op === 'update');
  check('no profile update request reached the service', updates.length === 0, JSON.stringify(updates));
  const token = await invoke(driver, 'auth_load_token', {});
  const after = await emailOf('OTHER1');
  check('neither user\'s address changed', before === 'other1@example.test' && after === before &&
    token.ok && token.value?.user_code === 'DEMO' && token.value?.email === OWN, JSON.stringify({ before, after, token }));
}

async function readerChecks(driver) {
  const site = await startFilesSite();
  try {
    const before = offeredFiles(process.env.HOME);
    const opened = await invoke(driver, 'open_in_app_browser', { url: `${site.base}/files`, title: READER_TITLE });
    check('the reader window opens the outside page', opened.ok, JSON.stringify(opened));
    // The frame's and the top frame's attachments are asked for, so their answers were seen.
    const offered = await waitFor(20000, () => (['link', 'blob', 'frame', 'top'].every((w) => site.state.reports.has(w)) &&
      site.state.drops.includes('norvane-e2e-frame.txt') && site.state.drops.includes('norvane-e2e-top.txt') ? true : null), 100);
    check('the page offered its files every way', !!offered,
      JSON.stringify({ reports: [...site.state.reports], drops: site.state.drops }));
    const colours = await picture(READER_TITLE, 'reader-downloads.png');
    check('the reader window picture is not blank', colours > 20, `${colours} colours`);
    // A download on loopback ends within milliseconds; a few seconds leave room for a slow one.
    await sleep(3000);
    const dropped = offeredFiles(process.env.HOME).filter((f) => !before.includes(f));
    check('no offered file was saved under the home directory', dropped.length === 0, JSON.stringify(dropped));
    await invoke(driver, 'close_in_app_browser', {});
    await waitFor(5000, async () => ((await findWindow(READER_TITLE)) ? null : true));
  } finally {
    site.server.close();
  }
}

async function afterLogoutChecks(driver) {
  const out = await invoke(driver, 'auth_logout', {});
  check('the session ends', out.ok, JSON.stringify(out));
  await clearLog();
  const r = await invoke(driver, 'send_email_alert', { toEmail: OWN, subject: SUBJECT, message: 'no session' });
  check('without a session even the own address is refused', !r.ok && /for a logged-in user/.test(r.reason), JSON.stringify(r));
  await sleep(500);
  const mails = await ourMails();
  check('nothing reached the mail route without a session', mails.length === 0, JSON.stringify(mails));
}

async function main() {
  const driver = await Driver.start();
  try {
    await openMainPage(driver, binary, { scriptMs: 20000, hooks: true });
    await passFirstRun(driver);
    check('the start-up opens the login dialog', await waitForStartupLogin(driver), 'no login dialog within 20 s');
    const { code, userCode } = await signInThroughDialog(driver, { userName: 'demo', password });
    check('the demo user signs in through the login dialog', userCode === 'DEMO', `code ${code}, signed in ${userCode}`);
    await driver.execute('window.__NORVANE_E2E__.useAppStore.getState().setVdsModeEnabled(false); return true');
    const session = await invoke(driver, 'auth_load_token', {});
    check('the sign-in left the native session of the demo user', session.ok && session.value?.user_code === 'DEMO',
      JSON.stringify(session.ok ? { user: session.value?.user_code } : session));
    await sleep(800);
    const colours = await picture(MAIN_TITLE, 'signed-in.png');
    check('the signed-in picture is not blank', colours > 20, `${colours} colours`);

    await emailChecks(driver);
    await profileChecks(driver);
    await readerChecks(driver);
    await afterLogoutChecks(driver);
  } finally {
    await driver.stop();
  }
}

await runSuite('sessionsguard', main, 220000);
