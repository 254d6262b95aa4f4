// Prints the figures of one run of bench/run_ccxt_bench.sh side by side with their goals and
// whether each was met. Reads the JSON lines of both sides (and of the page run, when given).
// A missed goal is reported, never an exit status: speed goals live in benchmarks, not in tests.
//
//   node report.mjs NATIVE.jsonl CCXT.jsonl [PAGE.jsonl]
import { readFileSync } from 'node:fs';

const read = (path) => {
  if (!path) return [];
  try {
    return readFileSync(path, 'utf8').split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l));
  } catch {
    return [];
  }
};
const [nativePath, ccxtPath, pagePath] = process.argv.slice(2);
const rows = [...read(nativePath), ...read(ccxtPath), ...read(pagePath)];
const find = (side, kind, scenario) => rows.find((r) => r.side === side && r.kind === kind && r.scenario === scenario);
const us = (v) => (v === undefined ? 'n/a' : v >= 1000 ? `${(v / 1000).toFixed(2)} ms` : `${v.toFixed(1)} µs`);
const verdict = (ok) => (ok === undefined ? 'not measured' : ok ? 'met' : 'MISSED');

console.log('== market stream: 200 symbols x 1 frame/s (steady) and 2,000 frames/s (burst) ==');
console.log('scenario  client            frames  handed over  CPU/frame     p50 latency   p99 latency');
for (const scenario of ['steady', 'burst']) {
  for (const [side, label] of [['native', 'ours (to emit)'], ['ccxt', 'ccxt watchTickers'], ['page', 'ours (to page)']]) {
    const r = find(side, 'stream', scenario);
    if (!r) continue;
    console.log(
      `${scenario.padEnd(9)} ${label.padEnd(17)} ${String(r.frames).padStart(6)} ${String(r.received).padStart(12)}  ` +
        `${(r.cpuUsPerFrame === undefined ? 'n/a' : us(r.cpuUsPerFrame)).padEnd(12)}  ${us(r.p50Us).padEnd(12)}  ${us(r.p99Us)}`,
    );
  }
}

const pageRow = rows.find((r) => r.side === 'page' && r.clockStepUs !== undefined);
if (pageRow) console.log(`(the page clock ticks in steps of ${us(pageRow.clockStepUs)}: the page figures are good to that step)`);

console.log('\n== limit orders against the fake ==');
console.log('road                                   calls  failed  requests/call  CPU/call      p50           p99');
for (const [side, scenario, label] of [
  ['native', 'signed-get-floor', 'ours: signed GET (the floor)'],
  ['native', 'dispatch-round-trip', 'ours: dispatcher only, no request'],
  ['native', 'smart-limit-order', 'ours: create_futures_limit_order_smart'],
  ['ccxt', 'create-order', 'ccxt: createOrder'],
]) {
  const r = find(side, 'order', scenario);
  if (!r) continue;
  console.log(
    `${label.padEnd(38)} ${String(r.calls).padStart(5)} ${String(r.failed).padStart(7)}  ` +
      `${(r.requestsPerCall ?? 0).toFixed(2).padStart(13)}  ${us(r.cpuUsPerCall).padEnd(12)}  ` +
      `${us(r.p50Us).padEnd(12)}  ${us(r.p99Us)}`,
  );
}

console.log('\n== goals ==');
const goals = [];
for (const scenario of ['steady', 'burst']) {
  const ours = find('native', 'stream', scenario);
  const theirs = find('ccxt', 'stream', scenario);
  const ratio = ours && theirs && ours.cpuUsPerFrame > 0 ? theirs.cpuUsPerFrame / ours.cpuUsPerFrame : undefined;
  goals.push([
    `stream CPU per frame (${scenario}) at most 1/10 of ccxt's`,
    ratio === undefined ? 'n/a' : `ours ${us(ours.cpuUsPerFrame)}, ccxt ${us(theirs.cpuUsPerFrame)} (ccxt/ours ${ratio.toFixed(1)}x)`,
    ratio === undefined ? undefined : ratio >= 10,
  ]);
}
const pageBurst = find('page', 'stream', 'burst');
const emitBurst = find('native', 'stream', 'burst');
if (pageBurst) {
  goals.push(['page latency p99 under 5 ms in the burst', `fake push to the page's listener: ${us(pageBurst.p99Us)}`,
    pageBurst.p99Us < 5000]);
} else {
  goals.push(['page latency p99 under 5 ms in the burst',
    emitBurst ? `page not measured; fake push to the native emit: ${us(emitBurst.p99Us)}` : 'n/a',
    emitBurst ? emitBurst.p99Us < 5000 : undefined]);
}
const smart = find('native', 'order', 'smart-limit-order');
const ccxtOrder = find('ccxt', 'order', 'create-order');
const floor = find('native', 'order', 'signed-get-floor');
if (smart && ccxtOrder) {
  const ratio = ccxtOrder.cpuUsPerCall / smart.cpuUsPerCall;
  goals.push(["order CPU per call at most 1/10 of ccxt's",
    `ours ${us(smart.cpuUsPerCall)}, ccxt ${us(ccxtOrder.cpuUsPerCall)} (ccxt/ours ${ratio.toFixed(1)}x)`, ratio >= 10]);
}
if (smart && floor) {
  const gap = smart.p50Us - floor.p50Us;
  goals.push(['order p50 within 0.2 ms of the signed-GET floor',
    `smart p50 ${us(smart.p50Us)}, floor p50 ${us(floor.p50Us)} (gap ${us(gap)})`, gap <= 200]);
}
const counted = find('native', 'callgrind', 'smart-limit-order');
goals.push(['smart order at most 350,000 user-space instructions (callgrind)',
  counted
    ? `${counted.instructionsPerOrder.toLocaleString('en-US')} per order without the calling thread, ` +
      `${counted.instructionsPerOrderWholeProcess.toLocaleString('en-US')} with it`
    : 'not counted (valgrind missing or the run failed)',
  counted ? counted.instructionsPerOrder <= 350000 : undefined]);
for (const [goal, figures, ok] of goals) console.log(`${verdict(ok).padEnd(12)} ${goal}: ${figures}`);
