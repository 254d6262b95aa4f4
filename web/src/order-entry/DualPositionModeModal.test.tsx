import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useActiveAssetsStore } from '../engine';
import { t } from '../shell/i18n';
import { useAppStore } from '../shell/store';
import { FakeShell, installFakeShell } from '../shell/testing/fakeShell';
import { DualPositionModeModal } from './DualPositionModeModal';
import { askPositionModeQuestion, usePositionModeQuestion } from './positionModeQuestion';
import { loggedLine, type LoggedLine } from './testSupport';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
let shell: FakeShell;
let onClose: ReturnType<typeof vi.fn<() => void>>;
let logged: LoggedLine[];
const onLog = (e: Event): void => {
  logged.push(loggedLine(e));
};

async function flush() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

function render(isOpen = true) {
  act(() => root.render(<DualPositionModeModal isOpen={isOpen} onClose={onClose} />));
}

function click(selector: string) {
  act(() => container.querySelector<HTMLButtonElement>(selector)!.click());
}

const errorText = () => container.querySelector('.dual-modal-error')?.textContent ?? null;

describe('DualPositionModeModal', () => {
  beforeEach(() => {
    shell = installFakeShell();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'log').mockImplementation(() => {});
    delete window.__cachedPositionMode;
    useAppStore.setState({ loggedInUser: { userCode: 'U1' } as never, isAuthenticated: true, binanceEnabled: true });
    useAppStore.setState((s) => ({ settings: { ...s.settings, language: 'EN' } }));
    onClose = vi.fn<() => void>();
    logged = [];
    window.addEventListener('addEvent', onLog);
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    window.removeEventListener('addEvent', onLog);
    FakeShell.uninstall();
    localStorage.clear();
    vi.restoreAllMocks();
  });

  it('renders nothing while closed', () => {
    render(false);
    expect(container.innerHTML).toBe('');
  });

  it('shows while the engine asks the question, and a close ends the question too', () => {
    render(false);
    act(() => askPositionModeQuestion());
    expect(container.querySelector('.dual-modal-container')).not.toBeNull();
    click('.dual-modal-btn-decline');
    return flush().then(() => {
      expect(usePositionModeQuestion.getState().asked).toBe(false);
      expect(onClose).toHaveBeenCalledTimes(1);
      expect(container.innerHTML).toBe('');
    });
  });

  it.each(['TR', 'EN', 'RU', 'ZN'])('shows its texts in %s', (language) => {
    useAppStore.setState((s) => ({ settings: { ...s.settings, language } }));
    render();
    for (const key of ['dual_modal_title', 'dual_modal_subtitle', 'dual_modal_text', 'dual_modal_alert', 'dual_modal_btn_approve', 'dual_modal_btn_decline']) {
      const text = t(key, language);
      expect(text).not.toBe(key);
      expect(container.textContent).toContain(text);
    }
  });

  it('approves with a truthy answer: sets the flag, logs and closes; busy while waiting', async () => {
    let answer!: (v: unknown) => void;
    shell.onCommand('set_futures_position_mode', () => new Promise((r) => (answer = r)));
    render();
    click('.dual-modal-btn-approve');
    await flush();
    expect(shell.commands.find((c) => c.cmd === 'set_futures_position_mode')?.args).toEqual({ userCode: 'U1', dual: true });
    expect(container.textContent).toContain(t('dual_modal_processing', 'EN'));
    expect(container.querySelectorAll('button:disabled')).toHaveLength(2);
    answer(true);
    await flush();
    expect(window.__cachedPositionMode).toBe(true);
    expect(logged).toContainEqual({ type: 'info', message: `✅ ${t('dual_modal_success', 'EN')}` });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    { answer: false, shown: 'Dual Mode activation failed.', closes: false },
    { answer: new Error('Set position mode failed: {"code":-4059,"msg":"No need to change position side."}'), shown: null, closes: true },
    { answer: new Error('Set position mode failed: -4058'), shown: t('dual_modal_err_open_orders', 'EN'), closes: false },
    { answer: new Error('user has open position'), shown: t('dual_modal_err_open_orders', 'EN'), closes: false },
    { answer: new Error('Failed to send request'), shown: 'Hata: Failed to send request', closes: false },
  ])('answer $answer', async ({ answer, shown, closes }) => {
    shell.onCommand('set_futures_position_mode', () => {
      if (answer instanceof Error) throw answer;
      return answer;
    });
    render();
    click('.dual-modal-btn-approve');
    await flush();
    expect(errorText()).toBe(shown);
    expect(onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
    expect(window.__cachedPositionMode).toBe(closes ? true : undefined);
    if (closes) expect(logged).toContainEqual({ type: 'info', message: `✅ ${t('dual_modal_already_active', 'EN')}` });
    expect(container.querySelectorAll('button:disabled')).toHaveLength(0);
  });

  it('shows the missing user without calling the exchange', async () => {
    useAppStore.setState({ loggedInUser: null });
    render();
    click('.dual-modal-btn-approve');
    await flush();
    expect(errorText()).toBe('Hata: Kullanıcı kodu bulunamadı.');
    expect(shell.commands).toHaveLength(0);
  });

  it('declines: empties the futures checked list, saves it, warns and closes', async () => {
    useActiveAssetsStore.getState().setCheckedSymbolsForMarket('futures', ['BTCUSDT']);
    useActiveAssetsStore.getState().setCheckedSymbolsForMarket('spot', ['ETHUSDT']);
    window.__cachedPositionMode = false;
    render();
    click('.dual-modal-btn-decline');
    await flush();
    expect(useActiveAssetsStore.getState().checkedSymbols).toEqual({ futures: [], spot: ['ETHUSDT'] });
    expect(JSON.parse(localStorage.getItem('user_active_assets_U1')!)).toEqual({
      checked: { futures: [], spot: ['ETHUSDT'] },
      nonchecked: { futures: [], spot: [] },
      traded: { futures: [], spot: [] },
    });
    expect(logged).toContainEqual({ type: 'warning', message: `⚠️ ${t('dual_modal_decline_warning', 'EN')}` });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(shell.commands).toHaveLength(0);
    expect(window.__cachedPositionMode).toBe(false);
  });
});
