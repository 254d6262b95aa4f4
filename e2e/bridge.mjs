// End-to-end check of the command bridge: the main page loads from norvane://localhost as a
// secure context, the injected object has one frozen member per shell area, named commands answer (or reject with the exact error text), a page event
// comes back through the native side, the store round-trips, an ungranted operation is refused,
// frames inside the page get no answer from the bridge and deep nesting is refused.
// Usage: node e2e/bridge.mjs <path to the program>
import { Driver, check, runSuite } from './webdriver.mjs';
import { openMainPage } from './page.mjs';

const binary = process.argv[2];

// Calls the bridge in the page and answers {ok, value} or {ok: false, reason}.
const CALL = `
  const [what, args, done] = arguments;
  const api = window.__NORVANE__;
  if (!api) { done({ ok: false, reason: 'no bridge' }); return; }
  let p;
  if (what === 'invoke') p = api.core.invoke(args.cmd, args.args);
  else if (what === 'window') p = api.window.call(args.op, args.args);
  else if (what === 'store') p = (async () => {
    await api.store.set('e2e.json', 'k', { n: 1 });
    await api.store.save('e2e.json');
    return [await api.store.get('e2e.json', 'k'), await api.store.keys('e2e.json')];
  })();
  else if (what === 'event') p = new Promise(async (resolve) => {
    const un = await api.event.listen('e2e-ping', (e) => { un(); resolve(e.payload); });
    await api.event.emit('e2e-ping', { hello: 'page' });
  });
  p.then((value) => done({ ok: true, value }), (error) => done({ ok: false, reason: String(error) }));
`;

// Puts a frame of the given kind into the page whose script posts to the bridge itself, and
// answers what became of that post: "no handler", "silent" (no answer within 1.5 s),
// "answered: ..." or "rejected: ...". The native side ignores such a post, so WebKit settles it
// with undefined at most: never a reply text.
const FRAME = `
  const [kind, done] = arguments;
  const id = 'f' + Math.random().toString(16).slice(2);
  const body = '<script>(function () {' +
    'function tell(r) { parent.postMessage({ id: ' + JSON.stringify(id) + ', result: r }, "*"); }' +
    'var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;' +
    'if (!h) { tell("no handler"); return; }' +
    'var settled = false;' +
    'setTimeout(function () { if (!settled) tell("silent"); }, 1500);' +
    'h.postMessage(JSON.stringify({ cmd: "get_app_version", args: {} })).then(' +
    '  function (v) { settled = true; tell("answered: " + v); },' +
    '  function (e) { settled = true; tell("rejected: " + e); });' +
    '})();<' + '/script>';
  const frame = document.createElement('iframe');
  window.addEventListener('message', function on(e) {
    if (!e.data || e.data.id !== id) return;
    window.removeEventListener('message', on);
    frame.remove();
    done(e.data.result);
  });
  if (kind === 'srcdoc') {
    frame.srcdoc = body;
  } else if (kind === 'sandboxed srcdoc') {
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.srcdoc = body;
  } else {
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.src = URL.createObjectURL(new Blob([body], { type: 'text/html' }));
  }
  document.body.appendChild(frame);
  setTimeout(() => done('frame never reported'), 5000);
`;

// Calls a command with an argument nested `depth` arrays deep.
const DEEP = `
  const [depth, done] = arguments;
  let v = 0;
  for (let i = 0; i < depth; i++) v = [v];
  window.__NORVANE__.core.invoke('get_app_version', { deep: v })
    .then((value) => done({ ok: true, value }), (error) => done({ ok: false, reason: String(error) }));
`;

// Writes (mode "write") or reads back (mode "read") a localStorage item and an IndexedDB record.
const PERSIST = `
  const [mode, token, done] = arguments;
  const open = indexedDB.open('e2e', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('kv');
  open.onerror = () => done({ ok: false, reason: String(open.error) });
  open.onsuccess = () => {
    const db = open.result;
    const tx = db.transaction('kv', mode === 'write' ? 'readwrite' : 'readonly');
    const kv = tx.objectStore('kv');
    if (mode === 'write') {
      localStorage.setItem('e2e-token', token);
      kv.put(token, 'token');
      tx.oncomplete = () => { db.close(); done({ ok: true }); };
    } else {
      const get = kv.get('token');
      tx.oncomplete = () => done({ ok: true, value: [localStorage.getItem('e2e-token'), get.result] });
    }
    tx.onerror = () => done({ ok: false, reason: String(tx.error) });
  };
`;

async function main() {
  const driver = await Driver.start();
  const token = `t-${Date.now()}`;
  try {
    const url = await openMainPage(driver, binary);
    check('main page loads from norvane://localhost', url === 'norvane://localhost/index.html', url);
    const secure = await driver.execute('return [window.isSecureContext, location.origin, typeof crypto.randomUUID]');
    check('page is a secure context', secure[0] === true && secure[2] === 'function', JSON.stringify(secure));
    check('page origin', secure[1] === 'norvane://localhost', secure[1]);
    const label = await driver.execute('return window.__NORVANE__.window.label');
    check('window label is main', label === 'main', label);

    const members = await driver.executeAsync(`
      const done = arguments[0];
      const api = window.__NORVANE__;
      const answer = (p) => p.then((v) => 'answered ' + JSON.stringify(v), (e) => 'refused ' + String(e));
      Promise.all([answer(api.menu.call('new', {}))]).then((calls) =>
        done({ keys: Object.keys(api).sort(), invoke: 'invoke' in api, frozen: Object.isFrozen(api) && Object.isFrozen(api.mocks),
          scale: api.dpi.scaleFactor(), label: api.webviewWindow.label, calls }));`);
    check('the injected object has one member per shell area, no top-level invoke, all frozen',
      JSON.stringify(members.keys) === JSON.stringify(['app', 'core', 'dialog', 'dpi', 'event', 'fs', 'image', 'menu', 'mocks',
        'path', 'store', 'tray', 'webview', 'webviewWindow', 'window']) && !members.invoke && members.frozen &&
        members.scale > 0 && members.label === 'main', JSON.stringify(members));
    check('a granted menu operation passes the grants and is answered not supported',
      members.calls[0] === 'refused menu|new is not supported by this shell', JSON.stringify(members.calls));

    const version = await driver.executeAsync(CALL, ['invoke', { cmd: 'get_app_version', args: {} }]);
    check('get_app_version answers 9.7.5', version.ok && version.value === '9.7.5', JSON.stringify(version));

    const unknown = await driver.executeAsync(CALL, ['invoke', { cmd: 'no_such_command', args: {} }]);
    check('unknown command rejects with the exact text',
      !unknown.ok && unknown.reason === 'Command no_such_command not found', JSON.stringify(unknown));

    const badArg = await driver.executeAsync(CALL, ['invoke', { cmd: 'set_window_maximizable', args: {} }]);
    check('a missing argument rejects with the exact text',
      !badArg.ok && badArg.reason ===
        'invalid args `maximizable` for command `set_window_maximizable`: command set_window_maximizable missing required key maximizable',
      JSON.stringify(badArg));
    const badType = await driver.executeAsync(CALL, ['invoke', { cmd: 'set_window_maximizable', args: { maximizable: 'yes' } }]);
    check('an argument of the wrong type rejects naming the key and command',
      !badType.ok && badType.reason.startsWith('invalid args `maximizable` for command `set_window_maximizable`: '),
      JSON.stringify(badType));

    const event = await driver.executeAsync(CALL, ['event', {}]);
    check('page event comes back through the native side', event.ok && event.value && event.value.hello === 'page',
      JSON.stringify(event));

    const store = await driver.executeAsync(CALL, ['store', {}]);
    check('store set/save/get round trip',
      store.ok && store.value[0].n === 1 && JSON.stringify(store.value[1]) === '["k"]', JSON.stringify(store));

    const refused = await driver.executeAsync(CALL, ['window', { op: 'set_title', args: { title: 'x' } }]);
    check('ungranted window operation is refused', !refused.ok && /not allowed/.test(refused.reason), JSON.stringify(refused));
    const size = await driver.executeAsync(CALL, ['window', { op: 'inner_size', args: {} }]);
    check('granted window operation answers', size.ok && size.value.width > 0, JSON.stringify(size));

    for (const kind of ['srcdoc', 'sandboxed srcdoc', 'sandboxed blob']) {
      const outcome = await driver.executeAsync(FRAME, [kind]);
      check(`a ${kind} frame posting to the bridge gets no answer`,
        ['silent', 'no handler', 'answered: undefined'].includes(outcome), String(outcome));
    }
    const deep = await driver.executeAsync(DEEP, [5000]);
    check('an argument nested 5,000 deep is refused with a clear error',
      !deep.ok && deep.reason === 'bridge message is nested deeper than 512 levels', JSON.stringify(deep));
    const shallow = await driver.executeAsync(DEEP, [500]);
    check('an argument nested 500 deep still passes', shallow.ok && shallow.value === '9.7.5', JSON.stringify(shallow));
    const alive = await driver.executeAsync(CALL, ['invoke', { cmd: 'get_app_version', args: {} }]);
    check('the program lives on after the deep messages', alive.ok && alive.value === '9.7.5', JSON.stringify(alive));

    const nulTitle = await driver.executeAsync(CALL, ['invoke', { cmd: 'set_window_title', args: { title: 'a\u0000b' } }]);
    const titleNow = await driver.executeAsync(CALL, ['window', { op: 'title', args: {} }]);
    check('a window title holding NUL is refused and the title stays',
      !nulTitle.ok && titleNow.ok && titleNow.value === 'NORVANE - Binance Grid Bot Trading Platform',
      JSON.stringify([nulTitle, titleNow]));
    for (const args of [{ x: 1e300, y: 0 }, { x: 0, y: -3e9 }]) {
      const far = await driver.executeAsync(CALL, ['window', { op: 'set_position', args }]);
      check(`set_position ${JSON.stringify(args)} outside the int range is refused`,
        !far.ok && far.reason === 'window coordinates must lie within the int range', JSON.stringify(far));
    }
    const huge = await driver.executeAsync(CALL, ['window', { op: 'set_size', args: { width: 4294967296, height: 10 } }]);
    check('set_size outside the int range is refused', !huge.ok && /int range/.test(huge.reason), JSON.stringify(huge));

    const nav = await driver.executeAsync(`
      const done = arguments[0];
      location.href = 'https://example.com/';
      setTimeout(() => done(location.href), 500);`);
    check('the view cannot navigate away from its origin', String(nav).startsWith('norvane://localhost/'), nav);

    const wrote = await driver.executeAsync(PERSIST, ['write', token]);
    check('browser storage written', wrote.ok, JSON.stringify(wrote));
  } finally {
    await driver.stop();
  }
  // A second start of the program on the same data directory sees what the first stored.
  const again = await Driver.start();
  try {
    await openMainPage(again, binary);
    const read = await again.executeAsync(PERSIST, ['read', token]);
    check('localStorage and IndexedDB survive a restart',
      read.ok && read.value[0] === token && read.value[1] === token, JSON.stringify(read));
  } finally {
    await again.stop();
  }
}

await runSuite('bridge', main, 90000);
