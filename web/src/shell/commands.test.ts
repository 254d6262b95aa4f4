import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { ENDPOINT_WEIGHTS, WEIGHT_LABELS } from '../exchange-guards/rateLimiter';
import { COMMAND_OWNERS, isGuardedCommand, UNGUARDED_COMMANDS } from './commands';

const webRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

describe('the command map', () => {
  it('is what the generator makes of the native command table today', () => {
    expect(() =>
      execFileSync(process.execPath, ['scripts/gen-commands.mjs', '--check'], { cwd: webRoot, stdio: 'pipe' }),
    ).not.toThrow();
  });

  it('sorts commands onto the guarded and the direct road', () => {
    expect(
      ['get_futures_orders', 'create_futures_limit_order', 'sync_ban_from_binance', 'get_binance_klines'].map(
        isGuardedCommand,
      ),
    ).toEqual([true, true, true, true]);
    expect(
      ['set_backend_ban_until', 'enable_wake_lock', 'show_main_window', 'auth_login', 'no_such', 'constructor'].map(
        isGuardedCommand,
      ),
    ).toEqual([false, false, false, false, false, false]);
    for (const name of Object.keys(UNGUARDED_COMMANDS)) expect(COMMAND_OWNERS).toHaveProperty(name);
  });

  it('names in the request-weight table are native commands or the listed labels', () => {
    const strays = [...ENDPOINT_WEIGHTS.keys()].filter(
      (name) => !Object.hasOwn(COMMAND_OWNERS, name) && !(WEIGHT_LABELS as readonly string[]).includes(name),
    );
    expect(strays).toEqual([]);
  });
});

describe('the command types', () => {
  // Compiles the stand-in feature module with its @ts-expect-error lines removed: every
  // refused call must then fail on exactly its own line, and nothing else may fail.
  it('refuse each call the fixture marks, on its own line', () => {
    const fixture = resolve(webRoot, 'src/shell/featureModule.typecheck.ts');
    const lines = readFileSync(fixture, 'utf8').split('\n');
    const marked = new Set<number>();
    const stripped = lines
      .map((line, i) => {
        if (!line.trim().startsWith('// @ts-expect-error')) return line;
        marked.add(i + 1);
        return '';
      })
      .join('\n');
    expect(marked.size).toBeGreaterThanOrEqual(8);

    const config = ts.getParsedCommandLineOfConfigFile(resolve(webRoot, 'tsconfig.json'), {}, {
      ...ts.sys,
      onUnRecoverableConfigFileDiagnostic: (d) => {
        throw new Error(ts.flattenDiagnosticMessageText(d.messageText, '\n'));
      },
    });
    if (!config) throw new Error('tsconfig.json unreadable');
    const host = ts.createCompilerHost(config.options);
    const readFile = host.readFile.bind(host);
    host.readFile = (name) => (resolve(name) === fixture ? stripped : readFile(name));
    const program = ts.createProgram([fixture], { ...config.options, noEmit: true }, host);
    const source = program.getSourceFile(fixture)!;
    const failing = new Set(
      ts.getPreEmitDiagnostics(program, source).map((d) => {
        expect(d.file?.fileName && resolve(d.file.fileName)).toBe(fixture);
        return source.getLineAndCharacterOfPosition(d.start ?? 0).line + 1;
      }),
    );
    expect([...failing].sort((a, b) => a - b)).toEqual([...marked].map((line) => line + 1));
  }, 60_000);
});
