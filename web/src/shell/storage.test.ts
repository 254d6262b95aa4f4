import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, installFakeShell } from './testing/fakeShell';
import { clearStoreInstance, storage, syncSettingsToLocalStorage, validateSettingsConsistency } from './storage';

let shell: FakeShell;

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  window.localStorage.clear();
  clearStoreInstance();
  storage.setCurrentUser(undefined);
  shell = installFakeShell();
});

afterEach(() => {
  FakeShell.uninstall();
  vi.restoreAllMocks();
});

describe('HybridStorage with the shell', () => {
  it('names the file after the user, the context user, or the global file', async () => {
    await storage.set('pnlPercentage', 10, 'U1');
    storage.setCurrentUser('U2');
    await storage.set('pnlPercentage', 20);
    storage.setCurrentUser(undefined);
    await storage.set('pnlPercentage', 30);
    expect(shell.savedFile('.settings-U1.dat')).toEqual({ pnlPercentage: 10 });
    expect(shell.savedFile('.settings-U2.dat')).toEqual({ pnlPercentage: 20 });
    expect(shell.savedFile('.settings.dat')).toEqual({ pnlPercentage: 30 });
  });

  it('follows every set, delete and clear with a save of the same file', async () => {
    await storage.set('a', 1, 'U1');
    await storage.delete('a', 'U1');
    await storage.clear('U1');
    const writes = shell.calls.filter((c) => c.op !== 'load' && c.op !== 'get');
    expect(writes.map((c) => `${c.op}:${c.path}`)).toEqual([
      'set:.settings-U1.dat',
      'save:.settings-U1.dat',
      'delete:.settings-U1.dat',
      'save:.settings-U1.dat',
      'clear:.settings-U1.dat',
      'save:.settings-U1.dat',
    ]);
  });

  it('does not touch browser storage on a set and keeps the value type', async () => {
    await storage.set('grid_last_trade_prices', { s1: 1.5 }, 'U1');
    await storage.set('isAutoRefresh', true, 'U1');
    expect(window.localStorage.length).toBe(0);
    expect(await storage.get('grid_last_trade_prices', 'U1')).toEqual({ s1: 1.5 });
    expect(await storage.get('isAutoRefresh', 'U1')).toBe(true);
  });

  it.each([
    ['missing from the file', undefined, '7', 7],
    ['stored as 0', 0, '7', 7],
    ['stored as false', false, null, null],
    ['stored as empty text', '', 'true', true],
    ['stored as a number', 4, '7', 4],
  ])('answers a key %s from the right side', async (_name, fileValue, browserText, expected) => {
    if (fileValue !== undefined) shell.seedFile('.settings-U1.dat', { k: fileValue });
    if (browserText !== null) window.localStorage.setItem('k', browserText);
    expect(await storage.get('k', 'U1')).toEqual(expected);
  });

  it('writes browser storage when the file write fails', async () => {
    shell.failingOps.add('save');
    await storage.set('freshnessDuration', 6, 'U1');
    expect(window.localStorage.getItem('freshnessDuration')).toBe('6');
  });

  it('counts false and 0 as present in has, and lists the file keys only', async () => {
    shell.seedFile('.settings-U1.dat', { a: 0, b: false });
    window.localStorage.setItem('browserOnly', '1');
    expect(await storage.has('a', 'U1')).toBe(true);
    expect(await storage.has('b', 'U1')).toBe(true);
    expect(await storage.has('browserOnly', 'U1')).toBe(true);
    expect((await storage.keys('U1')).sort()).toEqual(['a', 'b']);
  });

  it('keeps the open file for one user and reopens it for another', async () => {
    storage.setCurrentUser('U1');
    await storage.get('x');
    storage.setCurrentUser('U1');
    await storage.get('x');
    expect(shell.calls.filter((c) => c.op === 'load')).toHaveLength(1);
    storage.setCurrentUser('U2');
    await storage.get('x');
    expect(shell.calls.filter((c) => c.op === 'load').map((c) => c.path)).toEqual([
      '.settings-U1.dat',
      '.settings-U2.dat',
    ]);
  });

  it.each(['../evil', 'a/b', '..', 'x'.repeat(65), 'a b', 'a\\b'])(
    'refuses the user code %j and uses the global file',
    async (code) => {
      await storage.set('pnlPercentage', 12, code);
      expect(shell.savedPaths()).toEqual(['.settings.dat']);
      expect(console.warn).toHaveBeenCalled();
    },
  );

  it('keeps a saved value across a restart of the program', async () => {
    await storage.set('pnlPercentage', 22, 'U1');
    shell.restart();
    clearStoreInstance();
    expect(await storage.get('pnlPercentage', 'U1')).toBe(22);
  });
});

describe('HybridStorage without the shell', () => {
  beforeEach(() => FakeShell.uninstall());

  it('stores JSON text under the bare key and reads it back', async () => {
    await storage.set('freshnessDuration', 6, 'U1');
    expect(window.localStorage.getItem('freshnessDuration')).toBe('6');
    expect(await storage.get('freshnessDuration', 'U1')).toBe(6);
    expect(await storage.has('freshnessDuration')).toBe(true);
    await storage.delete('freshnessDuration');
    expect(await storage.get('freshnessDuration')).toBeNull();
  });

  it('clears the entire browser storage', async () => {
    window.localStorage.setItem('auth_token', 'x');
    window.localStorage.setItem('freshnessDuration', '6');
    await storage.clear('U1');
    expect(window.localStorage.length).toBe(0);
  });

  it('answers unparsable text with null', async () => {
    window.localStorage.setItem('k', '{broken');
    expect(await storage.get('k')).toBeNull();
  });
});

const SIX = [
  'freshnessDuration',
  'assetFreshnessDuration',
  'freshnessCountdownInitial',
  'assetPositionWeightScale',
  'bullBearMarketScale',
  'upperVolumeLimitPerOrder',
];

describe('settings sync and consistency check', () => {
  it('copies the six parameters, using defaults for missing ones', async () => {
    shell.seedFile('.settings-U1.dat', { freshnessDuration: 9, pnlPercentage: 99 });
    await syncSettingsToLocalStorage('U1');
    expect(SIX.map((k) => window.localStorage.getItem(k))).toEqual(['9', '3', '3', '4', '3', '50']);
    expect(window.localStorage.getItem('pnlPercentage')).toBeNull();
  });

  it('copies both per-order volume limits Settings shows, so the engine sizes buys with the buy limit', async () => {
    shell.seedFile('.settings-U1.dat', { upperVolumeLimitPerBuyOrder: 70, upperVolumeLimitPerOrder: 40 });
    window.localStorage.setItem('upperVolumeLimitPerBuyOrder', '100');
    await syncSettingsToLocalStorage('U1');
    expect(window.localStorage.getItem('upperVolumeLimitPerBuyOrder')).toBe('70');
    expect(window.localStorage.getItem('upperVolumeLimitPerOrder')).toBe('40');
  });

  it('writes the defaults when reading fails', async () => {
    const spy = vi.spyOn(storage, 'get').mockRejectedValue(new Error('boom'));
    await syncSettingsToLocalStorage('U1');
    spy.mockRestore();
    expect(SIX.map((k) => window.localStorage.getItem(k))).toEqual(['6', '3', '3', '4', '3', '50']);
  });

  it.each([
    ['number 6 against text "6"', 6, '6', false],
    ['text "6" against text "6"', '6', '6', true],
    ['number 6 against missing text', 6, null, true],
    ['number 6 against text "7"', 6, '7', true],
  ])('%s', async (_name, fileValue, browserText, repaired) => {
    shell.seedFile('.settings-U1.dat', { freshnessDuration: fileValue });
    if (browserText !== null) window.localStorage.setItem('freshnessDuration', browserText);
    await validateSettingsConsistency('U1');
    // A repair rewrites all six keys; without one the others stay unwritten.
    expect(window.localStorage.getItem('assetFreshnessDuration') !== null).toBe(repaired);
    if (repaired) expect(window.localStorage.getItem('freshnessDuration')).toBe('6');
  });
});
