// Writes src/shell/commands.generated.ts from the native command table, so the web part
// names only commands the native side registers, with the argument keys it reads.
//   node scripts/gen-commands.mjs          write the file
//   node scripts/gen-commands.mjs --check  exit 1 when the committed file is stale
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const TABLE_SOURCE = resolve(here, '../../src/dispatch/command_table.cpp');
export const OUTPUT = resolve(here, '../src/shell/commands.generated.ts');

// The native argument kinds as the page must send them.
const TS_TYPES = {
  text: 'string',
  boolean: 'boolean',
  i64: 'number',
  u32: 'number',
  u16: 'number',
  u64: 'number',
  f64: 'number',
  text_list: 'string[]',
  binance_credentials: 'BinanceCredentialsArg',
  token_data: 'TokenDataArg',
  order_refs: 'OrderRefArg[]',
  trade_selections: 'TradeSelectionArg[]',
  grid_params: 'GridBotParamsArg',
  u64_map: 'Record<string, number>',
};

function fail(message) {
  throw new Error(`gen-commands: ${message}`);
}

function stripComments(source) {
  return source.replace(/\/\*[\s\S]*?\*\//g, '').replace(/\/\/[^\n]*/g, '');
}

/** The table's rows in table order: name, owner and (where listed) argument specs. */
export function parseCommandTable(source) {
  const text = stripComments(source);
  const argLists = new Map();
  const argListRe = /ArgSpec\s+(\w+)\s*\[\s*\]\s*=\s*\{([\s\S]*?)\}\s*;/g;
  for (const m of text.matchAll(argListRe)) {
    const specs = [];
    const specRe = /\{\s*"([A-Za-z][A-Za-z0-9_]*)"\s*,\s*(?:[\w:]*::)?(\w+)\s*,\s*(true|false)\s*\}/g;
    for (const s of m[2].matchAll(specRe)) {
      if (!(s[2] in TS_TYPES)) fail(`argument ${s[1]} of ${m[1]} has the unknown kind ${s[2]}`);
      specs.push({ key: s[1], type: s[2], required: s[3] === 'true' });
    }
    const written = (m[2].match(/\{/g) ?? []).length;
    if (written !== specs.length) fail(`could not read every argument of ${m[1]}`);
    argLists.set(m[1], specs);
  }

  const rows = [];
  const rowRe =
    /\{\s*"([a-z][a-z0-9_]*)"\s*,\s*(?:[\w:]*::)?Subsystem::(\w+)\s*,\s*(?:[\w:]*::)?RunMode::(\w+)\s*,\s*(\w+)\s*,\s*[\w|\s]+?\s*,\s*(true|false)\s*\}/g;
  for (const m of text.matchAll(rowRe)) {
    const [, name, owner, , argsName, listed] = m;
    let args = null;
    if (listed === 'true') {
      if (argsName === 'kNone') args = [];
      else if (argLists.has(argsName)) args = argLists.get(argsName);
      else fail(`row ${name} names the unknown argument list ${argsName}`);
    }
    rows.push({ name, owner, args });
  }
  const written = (text.match(/Subsystem::\w+\s*,\s*(?:[\w:]*::)?RunMode::/g) ?? []).length;
  if (rows.length === 0 || rows.length !== written) fail(`read ${rows.length} of ${written} table rows`);
  const names = new Set();
  for (const row of rows) {
    if (names.has(row.name)) fail(`the command ${row.name} is listed twice`);
    names.add(row.name);
  }
  return rows;
}

function argsType(args) {
  if (args === null) return 'Record<string, unknown>';
  if (args.length === 0) return 'Record<string, never>';
  const fields = args.map((a) =>
    a.required ? `${a.key}: ${TS_TYPES[a.type]}` : `${a.key}?: ${TS_TYPES[a.type]} | null`,
  );
  return `{ ${fields.join('; ')} }`;
}

export function renderCommandMap(rows) {
  const lines = [
    '// Generated from the native command table (src/dispatch/command_table.cpp) by',
    '// scripts/gen-commands.mjs; do not edit. `npm run gen:commands` rewrites it, and a test',
    '// fails while it is stale.',
    "import type { BinanceCredentialsArg, GridBotParamsArg, OrderRefArg, TokenDataArg, TradeSelectionArg } from './commandArgTypes';",
    '',
    '/** Every native command with its owning subsystem, in table order. */',
    'export const COMMAND_OWNERS = {',
    ...rows.map((r) => `  ${r.name}: '${r.owner}',`),
    '} as const;',
    '',
    'export type CommandName = keyof typeof COMMAND_OWNERS;',
    '',
    '/**',
    ' * The argument object of each command. Rows whose keys the native table does not list',
    ' * (no handler serves them yet) take any object; optional keys may also be null.',
    ' */',
    'export interface CommandArgMap {',
    ...rows.map((r) => `  ${r.name}: ${argsType(r.args)};`),
    '}',
    '',
  ];
  return lines.join('\n');
}

function main() {
  const rendered = renderCommandMap(parseCommandTable(readFileSync(TABLE_SOURCE, 'utf8')));
  if (process.argv.includes('--check')) {
    let current = '';
    try {
      current = readFileSync(OUTPUT, 'utf8');
    } catch {
      // A missing file is stale like any other difference.
    }
    if (current !== rendered) {
      console.error('src/shell/commands.generated.ts is stale: run `npm run gen:commands`');
      process.exit(1);
    }
    return;
  }
  writeFileSync(OUTPUT, rendered);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();
