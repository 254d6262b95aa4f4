import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { OnchainView } from './OnchainView';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  vi.useFakeTimers();
  window.__onchainData = null;
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
  Object.assign(window, { innerWidth: 1200, innerHeight: 800 });
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  window.__onchainData = null;
  vi.useRealTimers();
});

const publish = (data: Record<string, unknown>): void =>
  act(() => {
    window.__onchainData = data;
    window.dispatchEvent(new Event('onchainDataChanged'));
  });

describe('OnchainView', () => {
  it('waits for the data, then shows gauges, figures, outlook and alerts, data texts as text', () => {
    act(() => root.render(<OnchainView />));
    expect(container.querySelector('.grid-onchain-loading')).not.toBeNull();
    publish({
      unifiedIndex: 70,
      outlook: { label: 'Bullish', color: '#00D4AA', class: 'bullish', desc: '<img src=x onerror=alert(1)>' },
      whaleAccumulationRatio: 58.4,
      whaleDiff: 4,
      currentFng: 40,
      ethGasPrice: 21,
      alertsLog: [{ id: 'a', title: 'whale_bullish', message: 'bought (3.5M USD)', params: [], category: 'buy', time: '09:30' }],
    });
    const text = container.textContent ?? '';
    expect(text).toContain('NORVANE - OnChain Analyses');
    expect(container.querySelector('[data-gauge="whale"] .grid-onchain-gauge-value')!.textContent).toBe('58%');
    expect(container.querySelector('[data-gauge="taker"] .grid-onchain-gauge-value')!.textContent).toBe('-');
    expect(text).toContain('ETH Gas: 21 Gwei');
    expect(text).toContain('DeFi TVL: -');
    expect(text).toContain('🐂');
    expect(container.querySelector('.grid-onchain-banner')!.className).toContain('outlook-bullish');
    expect(container.querySelector('img')).toBeNull();
    expect(text).toContain('<img src=x onerror=alert(1)>');
    expect(container.querySelector('.grid-onchain-total')!.textContent).toBe('TOT.: +3.5M$');
    expect(container.querySelectorAll('.grid-onchain-alert')).toHaveLength(1);
  });

  it('asks for a refresh once per 1.2 s spin, ignoring clicks while it spins', () => {
    window.__onchainData = { unifiedIndex: 50 };
    act(() => root.render(<OnchainView />));
    const asked = vi.fn();
    window.addEventListener('requestOnchainDataRefresh', asked);
    const button = container.querySelector<HTMLButtonElement>('.grid-onchain-refresh')!;
    act(() => button.click());
    act(() => button.click());
    expect(asked).toHaveBeenCalledTimes(1);
    expect(button.className).toContain('spinning');
    act(() => vi.advanceTimersByTime(1199));
    act(() => button.click());
    expect(asked).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(1));
    expect(button.className).not.toContain('spinning');
    act(() => button.click());
    expect(asked).toHaveBeenCalledTimes(2);
    window.removeEventListener('requestOnchainDataRefresh', asked);
  });

  it('shows a value\'s explanation after the pointer rested 1 s on it, follows the pointer and hides on leave', () => {
    window.__onchainData = { currentFng: 50 };
    act(() => root.render(<OnchainView />));
    const gauge = container.querySelector('[data-gauge="fng"]')!;
    act(() => {
      gauge.dispatchEvent(new MouseEvent('mouseover', { bubbles: true, clientX: 100, clientY: 100, relatedTarget: document.body }));
    });
    act(() => vi.advanceTimersByTime(999));
    expect(container.querySelector('.grid-onchain-tip')).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    const tip = container.querySelector<HTMLElement>('.grid-onchain-tip')!;
    expect(tip.style.left).toBe('115px');
    expect(tip.textContent).toContain('Description:');
    act(() => {
      gauge.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: 1000, clientY: 100 }));
    });
    expect(container.querySelector<HTMLElement>('.grid-onchain-tip')!.style.left).toBe('685px');
    act(() => {
      gauge.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: document.body }));
    });
    expect(container.querySelector('.grid-onchain-tip')).toBeNull();
  });

  it('marks each figure the data flags simulated, and only those', () => {
    act(() => root.render(<OnchainView embedded />));
    publish({
      unifiedIndex: 50, currentFng: 40, binanceTakerBuyRatio: 51, btcLongRatio: 52, whaleAccumulationRatio: 50, ethGasPrice: 20,
      stablecoinInflow: 1e8, defiTvl: 9e10, activeAddresses: 5e5, txCount24h: 1e6,
      simulated: { unifiedIndex: true, currentFng: false, binanceTakerBuyRatio: true, btcLongRatio: false, whaleAccumulationRatio: true,
        ethGasPrice: false, stablecoinInflow: true, defiTvl: false, activeAddresses: true, txCount24h: true },
    });
    const gauges = [...container.querySelectorAll('[data-gauge]')].filter((g) => g.querySelector('[data-simulated]')).map((g) => g.getAttribute('data-gauge'));
    expect(gauges).toEqual(['whale', 'taker']);
    expect(container.querySelectorAll('[data-simulated]')).toHaveLength(6); // two gauges, the index, three figures
    expect(container.querySelector('.grid-onchain-head')).toBeNull();
    expect(container.querySelector('.grid-onchain-alerts')).toBeNull();
  });
});
