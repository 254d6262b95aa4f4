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
      root = bootApplication(App, () => undefined);
    });
    expect(order.slice(0, 3)).toEqual(['installSafeStorage', 'migrate', 'App']);
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    expect(document.getElementById('root')!.textContent).toBe('app');
    expect(seen).toBe(queryClient);
    expect(warn).toHaveBeenCalled(); // the failed migration is only a warning
    act(() => root!.unmount());
  });

  it('composes the services before the interface mounts, and mounts nothing when composing refuses', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    document.body.innerHTML = '<div id="root"></div>';
    const order: string[] = [];
    let root!: ReturnType<typeof bootApplication>;
    await act(async () => {
      root = bootApplication(
        () => {
          order.push('App');
          return null;
        },
        () => order.push('compose'),
      );
    });
    // The strict mode draws the root twice; both after the composition.
    expect(order[0]).toBe('compose');
    expect(order.slice(1)).toEqual(['App', 'App']);
    act(() => root!.unmount());

    document.body.innerHTML = '<div id="root"></div>';
    const refused = bootApplication(
      () => {
        order.push('App again');
        return null;
      },
      () => {
        throw new Error('Service slots left unwired: engine.sessionToken');
      },
    );
    await act(async () => {});
    expect(refused).toBeNull();
    expect(order).not.toContain('App again');
    expect(document.getElementById('root')!.textContent).toBe('Start refused: Service slots left unwired: engine.sessionToken');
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
    // The hooks load every page module: on a busy machine that import alone can take seconds.
  }, 30_000);
});
