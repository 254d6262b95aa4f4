import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, installFakeShell } from '../shell/testing/fakeShell';
import { FirstRunGate } from './FirstRunGate';
import { FirstRunSetup } from './FirstRunSetup';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const READY = [{ step: 'shortcut', success: true, message: 'Application ready', can_continue: true }];

let container: HTMLDivElement;
let root: Root;
let shell: FakeShell;

async function flush() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

describe('first-run screen', () => {
  beforeEach(() => {
    shell = installFakeShell();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    container = document.createElement('div');
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    FakeShell.uninstall();
    vi.restoreAllMocks();
  });

  it('runs the setup once and shows the completed view without claiming a shortcut', async () => {
    shell.onCommand('run_first_run_setup', () => READY);
    const onComplete = vi.fn();
    act(() => root.render(<FirstRunSetup onComplete={onComplete} />));
    expect(container.textContent).toContain('🔧 First Run Setup');
    expect(container.textContent).toContain('Please wait...');
    await flush();
    expect(shell.commands.map((c) => c.cmd)).toEqual(['run_first_run_setup']);
    const text = container.textContent ?? '';
    expect(text).toContain('Setup Completed!');
    expect(container.querySelector('.summary li.success')?.textContent).toBe('✅ Desktop Icon: Application ready');
    expect(text).toContain('NORVANE is ready to use');
    expect(text).not.toMatch(/shortcut has been created/i);
    expect(text).toContain('Email Notifications:');
    const start = container.querySelector<HTMLButtonElement>('button.primary-button.start-button')!;
    expect(start.textContent).toBe('🚀 Start NORVANE');
    act(() => start.click());
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('stays on the setup view with the error when the setup fails', async () => {
    shell.onCommand('run_first_run_setup', () => {
      throw 'First-run setup failed: First-run flag yazılamadı';
    });
    act(() => root.render(<FirstRunSetup onComplete={() => {}} />));
    await flush();
    expect(container.querySelector('.setup-step h2')?.textContent).toBe('🔧 First Run Setup');
    expect(container.querySelector('.error-message')?.textContent).toBe(
      '❌ Error: First-run setup failed: First-run flag yazılamadı',
    );
    expect(container.textContent).not.toContain('Please wait...');
    expect(console.error).toHaveBeenCalledWith('❌ First-run setup hatası:', expect.anything());
  });

  it('the root shows the screen only on a first run and hides it after start', async () => {
    shell.onCommand('check_is_first_run', () => true);
    shell.onCommand('run_first_run_setup', () => READY);
    act(() => root.render(<FirstRunGate />));
    await flush();
    expect(console.log).toHaveBeenCalledWith('🔍 First-run check:', 'FIRST RUN');
    act(() => container.querySelector<HTMLButtonElement>('.start-button')!.click());
    expect(container.querySelector('.first-run-modal-overlay')).toBeNull();
    expect(console.log).toHaveBeenCalledWith('✅ First-run setup tamamlandı');

    act(() => root.unmount());
    root = createRoot(container);
    shell.onCommand('check_is_first_run', () => false);
    act(() => root.render(<FirstRunGate />));
    await flush();
    expect(console.log).toHaveBeenCalledWith('🔍 First-run check:', 'Normal run');
    expect(container.querySelector('.first-run-modal-overlay')).toBeNull();
  });
});
