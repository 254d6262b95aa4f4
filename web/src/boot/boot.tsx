// The boot sequence of the main page, run once when the main bundle is evaluated.
import { QueryClientProvider } from '@tanstack/react-query';
import { StrictMode, type ComponentType } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { migrateHeavyLocalStorageToDb } from '../shell/norvaneDb';
import { installSafeStorage } from '../shell/safeStorage';
import { ErrorBoundary } from './ErrorBoundary';
import { queryClient } from './queryClient';
import { applyStoredTheme } from './theme';

/** Under WebDriver only: the end-to-end runs reach the page's modules through a window global. */
export function loadAutomationHooks(nav: Navigator = navigator): Promise<void> | undefined {
  if (nav.webdriver !== true) return undefined;
  return import('./automationHooks')
    .then((hooks) => hooks.installAutomationHooks())
    .catch((e: unknown) => console.warn('⚠️ Automation hooks could not be loaded:', e));
}

/** Shown instead of the interface when the composition root refuses the start. */
function showStartRefused(doc: Document, error: unknown): void {
  const text = error instanceof Error ? error.message : String(error);
  console.error('❌ Start refused:', text);
  const box = doc.createElement('pre');
  box.className = 'start-refused';
  box.textContent = `Start refused: ${text}`;
  (doc.getElementById('root') ?? doc.body).replaceChildren(box);
}

/**
 * Boots the main page: `compose` (the composition root) wires every service first; when it
 * refuses, the page shows why and nothing mounts.
 */
export function bootApplication(App: ComponentType, compose: () => void, doc: Document = document): Root | null {
  installSafeStorage();
  try {
    compose();
  } catch (error) {
    showStartRefused(doc, error);
    return null;
  }
  void loadAutomationHooks();
  migrateHeavyLocalStorageToDb().catch((e: unknown) => console.warn('⚠️ IndexedDB migration failed:', e));
  applyStoredTheme(window.localStorage, doc.documentElement);
  const container = doc.getElementById('root');
  if (!container) throw new Error('Boot: element "root" is missing');
  const root = createRoot(container);
  root.render(
    <StrictMode>
      <ErrorBoundary>
        <QueryClientProvider client={queryClient}>
          <App />
        </QueryClientProvider>
      </ErrorBoundary>
    </StrictMode>,
  );
  return root;
}
