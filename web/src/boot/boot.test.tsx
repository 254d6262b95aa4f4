import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

const order: string[] = [];
vi.mock('../shell/safeStorage', () => ({
  installSafeStorage: vi.fn(() => order.push('installSafeStorage')),
  purgeStorageCache: vi.fn(() => 0),
}));
vi.mock('../shell/norvaneDb', () => ({
  migrateHeavyLocalStorageToDb: vi.fn(() => {
    order.push('migrate');
    return Promise.reject(new Error('no database'));
  }),
}));
import { useQueryClient } from '@tanstack/react-query';
import { bootApplication } from './boot';
import { queryClient } from './queryClient';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('boot', () => {
  afterEach(() => vi.restoreAllMocks());

  it('guards storage, starts the migration, applies the theme and mounts the root with the query client', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    document.body.innerHTML = '<div id="root"></div>';
    localStorage.setItem('norvane-app-store', JSON.stringify({ state: { theme: 'light' } }));
    document.documentElement.classList.add('dark');
    let seen: unknown;
    function App() {
      seen = useQueryClient();
      order.push('App');
      return <main>app</main>;
    }
    let root!: ReturnType<typeof bootApplication>;
    await act(async () => {
      root = bootApplication(App);
    });
    expect(order.slice(0, 3)).toEqual(['installSafeStorage', 'migrate', 'App']);
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    expect(document.getElementById('root')!.textContent).toBe('app');
    expect(seen).toBe(queryClient);
    expect(warn).toHaveBeenCalled(); // the failed migration is only a warning
    act(() => root.unmount());
  });

  // The running bundle imports the guards only through boot, so boot itself must plug them in.
  it('plugs the ban guard into the store before the interface mounts', async () => {
    vi.resetModules();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const { useAppStore } = await import('../shell/store');
    const { getBanStatus } = await import('../exchange-guards');
    const { bootApplication: boot } = await import('./boot');
    const recordPastBan = () => useAppStore.getState().setAccountWebSocketBanUntil(Date.now() - 1000, true);

    recordPastBan();
    expect(getBanStatus().isBanned).toBe(false);

    useAppStore.setState({ accountWebSocketBanUntil: null });
    document.body.innerHTML = '<div id="root"></div>';
    let atMount: unknown;
    const root = boot(() => {
      atMount = getBanStatus().isBanned;
      return null;
    });
    recordPastBan();
    expect(getBanStatus()).toMatchObject({ isBanned: true, message: expect.stringContaining('Post-ban cooldown') });
    await act(async () => {});
    expect(atMount).toBe(true);
    act(() => root.unmount());
  });
});

describe('automation hooks', () => {
  it.each([
    [true, 'function'],
    [false, 'undefined'],
  ])('with navigator.webdriver %s the page modules are on window: %s', async (webdriver, kind) => {
    window.__NORVANE_E2E__ = undefined;
    const { loadAutomationHooks } = await import('./boot');
    await loadAutomationHooks({ webdriver } as Navigator);
    const hooks = (window as Window).__NORVANE_E2E__;
    expect(typeof hooks?.safePostOrder).toBe(kind);
    if (webdriver) expect(Object.isFrozen(hooks)).toBe(true);
  });
});
