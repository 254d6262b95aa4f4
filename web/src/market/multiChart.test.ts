import { describe, expect, it } from 'vitest';
import { ChartReadiness, gridSymbols, keepExpanded, toggleExpanded } from './multiChart';

describe('grid symbols', () => {
  it('eight close-tracked assets show the first six of the stored order, displayed alphabetically', () => {
    const stored = ['XRPUSDT', 'BTCUSDT', 'SOLUSDT', 'ADAUSDT', 'ETHUSDT', 'DOGEUSDT', 'BNBUSDT', 'AAVEUSDT'];
    expect(gridSymbols(stored)).toEqual(['ADAUSDT', 'BTCUSDT', 'DOGEUSDT', 'ETHUSDT', 'SOLUSDT', 'XRPUSDT']);
  });

  it('upper-cases and trims, and drops empty entries, repeats and non-texts before counting six', () => {
    const stored = [' btcusdt ', 'BTCUSDT', '', '   ', 7, null, 'ethusdt', 'a', 'b', 'c', 'd', 'e'];
    expect(gridSymbols(stored as unknown[])).toEqual(['A', 'B', 'BTCUSDT', 'C', 'D', 'ETHUSDT']);
    expect(gridSymbols(undefined)).toEqual([]);
  });
});

describe('expanded chart', () => {
  it('expands from the grid and returns on any expand button', () => {
    expect(toggleExpanded(null, 'BTCUSDT')).toBe('BTCUSDT');
    expect(toggleExpanded('BTCUSDT', 'BTCUSDT')).toBeNull();
    expect(toggleExpanded('BTCUSDT', 'ETHUSDT')).toBeNull();
    expect(toggleExpanded(null, null)).toBeNull();
  });

  it('removing the expanded asset from close tracking closes the expanded view', () => {
    expect(keepExpanded('ETHUSDT', ['BTCUSDT', 'ETHUSDT'])).toBe('ETHUSDT');
    expect(keepExpanded('ETHUSDT', ['BTCUSDT'])).toBeNull();
    expect(keepExpanded(null, ['BTCUSDT'])).toBeNull();
  });
});

describe('readiness', () => {
  it('announces once when every listed chart reported for the current interval', () => {
    const r = new ChartReadiness();
    r.reset('futures', '1m', ['BTCUSDT', 'ETHUSDT']);
    expect(r.report('BTCUSDT', '1m')).toBe(false);
    expect(r.report('ETHUSDT', '5m')).toBe(false);
    expect(r.report('XRPUSDT', '1m')).toBe(false);
    expect(r.report('ethusdt', '1m')).toBe(true);
    expect(r.report('ETHUSDT', '1m')).toBe(false);
  });

  it('a change of market type, interval or list starts the count afresh; the same key keeps it', () => {
    const r = new ChartReadiness();
    r.reset('futures', '1m', ['BTCUSDT', 'ETHUSDT']);
    r.report('BTCUSDT', '1m');
    r.reset('futures', '1m', ['BTCUSDT', 'ETHUSDT']);
    expect(r.report('ETHUSDT', '1m')).toBe(true);
    for (const [market, interval] of [
      ['spot', '1m'],
      ['spot', '5m'],
    ]) {
      r.reset(market, interval, ['BTCUSDT', 'ETHUSDT']);
      expect(r.report('BTCUSDT', interval)).toBe(false);
      expect(r.report('ETHUSDT', interval)).toBe(true);
    }
    r.reset('spot', '5m', ['BTCUSDT']);
    expect(r.report('BTCUSDT', '5m')).toBe(true);
  });

  it('an empty list never announces', () => {
    const r = new ChartReadiness();
    r.reset('futures', '1m', []);
    expect(r.report('BTCUSDT', '1m')).toBe(false);
  });
});
