import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../shell/safeStorage', () => ({ purgeStorageCache: vi.fn(() => 2048) }));
vi.mock('./pageReload', () => ({ reloadPage: vi.fn(), navigateTo: vi.fn() }));
import { purgeStorageCache } from '../shell/safeStorage';
import { AUTO_PURGED_KEY, ErrorBoundary, isBoundaryQuotaError } from './ErrorBoundary';
import { reloadPage } from './pageReload';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

function render(node: ReactNode) {
  act(() => root.render(node));
}

// Throws the given error on the first `times` renders, then renders "ok". React retries a failed
// render once on its own before a boundary sees the error, so `times` is at least 2.
function makeThrower(error: unknown, times: number) {
  let left = times;
  return function Thrower() {
    if (left > 0) {
      left -= 1;
      throw error;
    }
    return <span>ok</span>;
  };
}

describe('ErrorBoundary', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    sessionStorage.clear();
    vi.mocked(purgeStorageCache).mockClear();
    vi.mocked(reloadPage).mockClear();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'log').mockImplementation(() => {});
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('judges quota errors by name or message', () => {
    const table: [unknown, boolean][] = [
      [new DOMException('x', 'QuotaExceededError'), true],
      [new DOMException('x', 'NS_ERROR_DOM_QUOTA_REACHED'), true],
      [Object.assign(new Error('x'), { name: 'StorageQuotaError' }), true],
      [new Error('The QUOTA has been exceeded'), true],
      [new Error('exceeded'), false],
      [new TypeError('undefined is not a function'), false],
      [null, false],
    ];
    for (const [error, want] of table) expect(isBoundaryQuotaError(error), String(error)).toBe(want);
  });

  it('purges on a quota error and resumes without an error screen or reload', () => {
    // The storage is full until the first purge frees it.
    let full = true;
    vi.mocked(purgeStorageCache).mockImplementation(() => {
      full = false;
      return 2048;
    });
    function Thrower() {
      if (full) throw new DOMException('full', 'QuotaExceededError');
      return <span>ok</span>;
    }
    render(
      <ErrorBoundary>
        <Thrower />
      </ErrorBoundary>,
    );
    expect(container.textContent).toBe('ok');
    expect(purgeStorageCache).toHaveBeenCalled();
    vi.advanceTimersByTime(5000);
    expect(reloadPage).not.toHaveBeenCalled();
    expect(sessionStorage.getItem(AUTO_PURGED_KEY)).toBeNull();
  });

  it('reports the second purge of a caught quota error in KB and clears the error', () => {
    const boundary = new ErrorBoundary({});
    const setState = vi.spyOn(boundary, 'setState').mockImplementation(() => {});
    vi.mocked(purgeStorageCache).mockReturnValueOnce(5 * 1024 + 300);
    boundary.componentDidCatch(new Error('Storage quota exceeded'), { componentStack: '' });
    expect(console.log).toHaveBeenCalledWith('🧹 [ErrorBoundary] Silent background purge freed 5.3 KB. Resuming execution.');
    expect(setState).toHaveBeenCalledWith({ hasError: false });
    vi.advanceTimersByTime(5000);
    expect(reloadPage).not.toHaveBeenCalled();
  });

  it('shows the screen, purges and reloads once per session on any other error', () => {
    const Thrower = makeThrower(new Error('boom'), 10);
    render(
      <ErrorBoundary>
        <Thrower />
      </ErrorBoundary>,
    );
    expect(container.textContent).toContain('Otomatik Kurtarma Modu (VDS 7/24)');
    expect(container.textContent).toContain('Hata Detayı: boom');
    expect(console.error).toHaveBeenCalledWith('🛡️ [ErrorBoundary] Caught UI exception:', expect.any(Error), expect.anything());
    expect(sessionStorage.getItem(AUTO_PURGED_KEY)).toBe('true');
    expect(purgeStorageCache).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(999);
    expect(reloadPage).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(reloadPage).toHaveBeenCalledTimes(1);
  });

  it('stays on the screen without reloading when the session already reloaded once', () => {
    sessionStorage.setItem(AUTO_PURGED_KEY, 'true');
    const Thrower = makeThrower('plain text failure', 10);
    render(
      <ErrorBoundary>
        <Thrower />
      </ErrorBoundary>,
    );
    expect(container.textContent).toContain('Hata Detayı: plain text failure');
    vi.advanceTimersByTime(10_000);
    expect(reloadPage).not.toHaveBeenCalled();
    expect(purgeStorageCache).not.toHaveBeenCalled();
  });

  it('reload button clears the guard, purges and reloads at once; resume renders again', () => {
    sessionStorage.setItem(AUTO_PURGED_KEY, 'true');
    let failing = true;
    function Thrower() {
      if (failing) throw new Error('once');
      return <span>ok</span>;
    }
    render(
      <ErrorBoundary>
        <Thrower />
      </ErrorBoundary>,
    );
    const [resume, reload] = Array.from(container.querySelectorAll('button'));
    expect(resume.textContent).toBe('UYGULAMAYI SÜRDÜR (Yeniden Dene)');
    expect(reload.textContent).toBe('YENİDEN YÜKLE & ÖNBELLEK TEMİZLE');
    act(() => reload.click());
    expect(sessionStorage.getItem(AUTO_PURGED_KEY)).toBeNull();
    expect(purgeStorageCache).toHaveBeenCalledTimes(1);
    expect(reloadPage).toHaveBeenCalledTimes(1);
    failing = false;
    act(() => resume.click());
    expect(container.textContent).toBe('ok');
  });
});
