import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../shell/store';
import type { FakeShell } from '../shell/testing/fakeShell';
import { startScreenSetup } from './screenSetup';
import { advance, endAppTest, settle, startAppTest } from './testSupport';

let shell: FakeShell;
const sent = () => shell.commands.map((c) => c.cmd);

describe('screen set-up', () => {
  beforeEach(() => {
    shell = startAppTest();
    for (const cmd of ['get_platform', 'set_window_maximizable', 'maximize_window']) shell.onCommand(cmd, () => (cmd === 'get_platform' ? 'linux' : null));
    vi.spyOn(window.screen, 'width', 'get').mockReturnValue(1366);
    vi.spyOn(window.screen, 'height', 'get').mockReturnValue(768);
  });
  afterEach(endAppTest);

  it.each([
    { name: 'desktop mode: maximized, resize nudged twice, the layout rebuilt once', vds: false, maximized: true },
    { name: 'VDS mode: the window keeps its size', vds: true, maximized: false },
  ])('$name', async ({ vds, maximized }) => {
    useAppStore.setState({ vdsModeEnabled: vds });
    const resized = vi.fn();
    window.addEventListener('resize', resized);
    const rebuild = vi.fn();
    const stop = startScreenSetup(rebuild);
    await settle();
    await advance(3_000);
    expect(sent().includes('maximize_window')).toBe(maximized);
    expect(resized).toHaveBeenCalledTimes(maximized ? 2 : 0);
    expect(rebuild).toHaveBeenCalledTimes(maximized ? 1 : 0);
    // A small Linux screen changes nothing: the scale stays 1 and no resolution command is sent.
    expect(sent().some((c) => c.includes('resolution'))).toBe(false);
    expect(console.log).toHaveBeenCalledWith('ℹ️ Düşük çözünürlük (1366x768), but on linux skipping auto-change dialog');
    window.removeEventListener('resize', resized);
    stop();
  });
});
