import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../shell/store';
import type { FakeShell } from '../shell/testing/fakeShell';
import { LegalAgreementsModal, lastUpdatedLine, scrolledToEnd } from './LegalAgreementsModal';
import { LoginSlot } from './loginSlot';
import { endAppTest, settle, startAppTest } from './testSupport';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let shell: FakeShell;
const q = <T extends Element = HTMLElement>(s: string) => container.querySelector<T>(s);

/** jsdom lays nothing out: each text area gets the sizes a test gives it. */
let textHeight = 2_000;
const VIEW_HEIGHT = 500;
function sizeTextAreas(): void {
  Object.defineProperty(HTMLElement.prototype, 'scrollHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains('legal-text') ? textHeight : 0;
    },
  });
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains('legal-text') ? VIEW_HEIGHT : 0;
    },
  });
}

async function scrollTo(top: number): Promise<void> {
  const el = q('.legal-text')!;
  el.scrollTop = top;
  await act(async () => el.dispatchEvent(new Event('scroll')));
}
const ready = () => q('.legal-actions')!.classList.contains('legal-actions-ready');
const click = async (s: string) => act(async () => q<HTMLButtonElement>(s)!.click());

describe('legal agreements', () => {
  beforeEach(() => {
    shell = startAppTest();
    sizeTextAreas();
    textHeight = 2_000;
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    delete (HTMLElement.prototype as { scrollHeight?: number }).scrollHeight;
    delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
    endAppTest();
  });

  it('reading boundary: within 20 px of the end counts, 21 px short does not', () => {
    expect(scrolledToEnd({ scrollTop: 1_480, clientHeight: 500, scrollHeight: 2_000 })).toBe(true);
    expect(scrolledToEnd({ scrollTop: 1_479, clientHeight: 500, scrollHeight: 2_000 })).toBe(false);
    expect(lastUpdatedLine(new Date(2025, 2, 5))).toBe('Last updated: March 5, 2025');
  });

  it('each step opens unread, is read at its end, and the third acceptance completes', async () => {
    const onComplete = vi.fn();
    act(() => root.render(<LegalAgreementsModal isOpen onClose={() => undefined} onComplete={onComplete} />));
    const seen: string[] = [];
    for (const step of ['privacy', 'terms', 'risk']) {
      expect(q('[data-testid="legal-agreements"]')!.dataset.step).toBe(step);
      seen.push(q('.legal-header h3')!.textContent ?? '');
      expect(ready()).toBe(false);
      await click('.legal-accept'); // unread: nothing moves
      expect(q('[data-testid="legal-agreements"]')!.dataset.step).toBe(step);
      await scrollTo(1_000);
      expect(ready()).toBe(false);
      await scrollTo(1_490);
      expect(ready()).toBe(true);
      await click('.legal-accept');
    }
    expect(seen).toEqual(['Privacy Policy', 'Terms of Service', 'Risk Warning']);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('a text that fits shows the buttons at once; reopening starts again at the privacy policy', async () => {
    textHeight = 400;
    const render = (isOpen: boolean) =>
      act(() => root.render(<LegalAgreementsModal isOpen={isOpen} onClose={() => undefined} onComplete={() => undefined} />));
    render(true);
    expect(ready()).toBe(true);
    await click('.legal-accept');
    expect(q('[data-testid="legal-agreements"]')!.dataset.step).toBe('terms');
    render(false);
    expect(q('[data-testid="legal-agreements"]')).toBeNull();
    render(true);
    expect(q('[data-testid="legal-agreements"]')!.dataset.step).toBe('privacy');
  });

  it('declining on any step asks the program to end; a failed exit returns through onClose', async () => {
    textHeight = 400;
    const exits: unknown[] = [];
    shell.onCommand('exit_app', (args) => {
      exits.push(args);
      throw new Error('no exit here');
    });
    const onClose = vi.fn();
    act(() => root.render(<LegalAgreementsModal isOpen onClose={onClose} onComplete={() => undefined} />));
    await click('.legal-accept');
    await click('.legal-decline');
    await act(async () => settle());
    expect(exits).toEqual([{}]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('register road: login → agreements → credentials form, and a way back restores the window mode', async () => {
    textHeight = 400;
    const modes: unknown[] = [];
    shell.onCommand('apply_vds_window_mode', (args) => {
      modes.push(args);
      return null;
    });
    shell.onCommand('exit_app', () => {
      throw new Error('stays');
    });
    useAppStore.setState({ vdsModeEnabled: true, isLegalSequenceOpen: true });
    act(() => root.render(<LoginSlot open={false} onLoggedIn={() => undefined} />));
    expect(q('[data-testid="legal-agreements"]')).not.toBeNull();
    // The mode changes meanwhile; declining (with the exit refused) puts back the one remembered.
    act(() => useAppStore.setState({ vdsModeEnabled: false }));
    await click('.legal-decline');
    await act(async () => settle());
    expect(useAppStore.getState().isLegalSequenceOpen).toBe(false);
    expect(useAppStore.getState().isLoginOpen).toBe(true);
    expect(useAppStore.getState().vdsModeEnabled).toBe(true);
    expect(modes).toEqual([{ enabled: true }]);

    act(() => useAppStore.setState({ isLoginOpen: false, isLegalSequenceOpen: true }));
    for (let i = 0; i < 3; i += 1) await click('.legal-accept');
    expect(useAppStore.getState().isLegalSequenceOpen).toBe(false);
    expect(useAppStore.getState().isCredentialsOpen).toBe(true);
  });
});
