// A minimal W3C WebDriver client (plain fetch) for the end-to-end tests: starts
// WebKitWebDriver on a free loopback port and opens a session that launches the program.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Opening a session starts the program and its web processes; on a loaded machine that has
// been seen to take well over 30 s, so the limit is generous.
export const SESSION_LIMIT_MS = 90000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Calls probe every stepMs until it answers something truthy, and answers that; null once ms
// have passed without.
export async function waitFor(ms, probe, stepMs = 200) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) return null;
    await sleep(stepMs);
  }
}

export async function withTimeout(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: timed out after ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, limit]);
  } finally {
    clearTimeout(timer);
  }
}

export class Driver {
  constructor(port, child) {
    this.base = `http://127.0.0.1:${port}`;
    this.child = child;
    this.session = null;
  }

  static async start(driverBinary = '/usr/bin/WebKitWebDriver') {
    const port = await freePort();
    const child = spawn(driverBinary, [`--port=${port}`, '--host=127.0.0.1'], { stdio: ['ignore', 'inherit', 'inherit'] });
    const driver = new Driver(port, child);
    const deadline = Date.now() + 15000;
    for (;;) {
      try {
        const res = await fetch(`${driver.base}/status`);
        if (res.ok) return driver;
      } catch {
        // not listening yet
      }
      if (Date.now() > deadline) throw new Error('WebKitWebDriver did not start');
      await sleep(100);
    }
  }

  async request(method, path, body) {
    const res = await fetch(`${this.base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok || (json.value && json.value.error)) {
      throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    }
    return json.value;
  }

  async newSession(binary, args) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    this.session = value.sessionId;
    return value;
  }

  url() {
    return this.request('GET', `/session/${this.session}/url`);
  }

  execute(script, args = []) {
    return this.request('POST', `/session/${this.session}/execute/sync`, { script, args });
  }

  // The script's last argument is the callback that ends it.
  executeAsync(script, args = []) {
    return this.request('POST', `/session/${this.session}/execute/async`, { script, args });
  }

  async setTimeouts(scriptMs) {
    await this.request('POST', `/session/${this.session}/timeouts`, { script: scriptMs });
  }

  async stop() {
    if (this.session) {
      try {
        await withTimeout(this.request('DELETE', `/session/${this.session}`), 5000, 'delete session');
      } catch {
        // the process group is killed by the caller anyway
      }
      this.session = null;
    }
    if (this.child && this.child.exitCode === null) this.child.kill('SIGTERM');
  }
}

// The result lines of one end-to-end script: "ok  name" or "FAIL name: detail" per check, then
// "PASS <suite> (n checks)" or "FAIL <suite> (...)".
const results = [];
export function check(name, ok, detail) {
  results.push({ name, ok });
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok ? '' : `: ${detail}`}`);
}

// Runs main within limitMs, prints the summary and ends the process with 0 when every check passed.
export async function runSuite(suite, main, limitMs) {
  try {
    await withTimeout(main(), limitMs, `${suite} e2e`);
  } catch (e) {
    check('e2e run', false, e.message);
  }
  const failed = results.filter((r) => !r.ok).length;
  console.log(failed === 0 ? `PASS ${suite} (${results.length} checks)` : `FAIL ${suite} (${failed} of ${results.length} checks failed)`);
  process.exit(failed === 0 ? 0 : 1);
}
