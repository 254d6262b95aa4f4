import { describe, expect, it } from 'vitest';
import { occasionOpportunities } from './opportunities';

const run = (entries: Record<string, string>) =>
  occasionOpportunities({
    stored: (key) => entries[key] ?? null,
    now: 5_000,
    livePrice: (symbol) => (symbol === 'BTCUSDT' ? 100 : 0),
    tickerChange: (symbol) => (symbol === 'BTCUSDT' ? 2 : null),
    riskTier: () => 'high',
    riskText: (key) => `<${key}>`,
  });

describe('opportunities for the phone', () => {
  it('takes the signals, then the scan candidates no signal covers, best score first', () => {
    const out = run({
      norvane_active_bg_toasts: JSON.stringify([
        { symbol: 'BTCUSDT', direction: 'long', score: 81.6, price: 90, risk: 'low', timestamp: 1_000 },
        { symbol: 'XUSDT', direction: 'sideways', score: 99 },
      ]),
      norvane_occasion_scanned_assets: JSON.stringify([
        { symbol: 'BTCUSDT', indicators: { combinedScore: 95 } },
        { symbol: 'ETHUSDT', combinedScore: 10, price: 3, priceChangePercent: -1.5 },
        { symbol: 'SOLUSDT', combinedScore: 50 },
      ]),
      norvane_occasion_last_scan_time: '4000',
    });
    expect(out.occasionOpportunities).toEqual([
      { symbol: 'BTCUSDT', price: 100, volume24h: 0, combinedScore: 82, riskCategory: '<risk_low>', timestamp: 1_000, direction: 'long', change: 2 },
      { symbol: 'ETHUSDT', price: 3, volume24h: 0, combinedScore: 10, riskCategory: '<risk_high>', timestamp: 4_000, direction: 'short', change: -1.5 },
    ]);
    expect(out.occasionLastScanTime).toBe(4_000);
  });

  it.each([
    // [risk level, score, direction or null]
    ['low', 76, 'long'],
    ['low', 24, 'short'],
    ['low', 78, 'long'],
    ['medium', 78, null],
    ['high', 84, null],
    ['high', 86, 'long'],
    ['high', 14, 'short'],
  ] as const)('risk level %s, score %d gives %s', (level, score, direction) => {
    const out = run({ norvane_occasion_risk_level: level, norvane_occasion_scanned_assets: JSON.stringify([{ symbol: 'ADAUSDT', combinedScore: score }]) });
    expect(out.occasionOpportunities.map((o) => o.direction)).toEqual(direction ? [direction] : []);
  });

  it('unreadable lists give none', () => {
    expect(run({ norvane_active_bg_toasts: '{', norvane_occasion_scanned_assets: 'null' })).toEqual({ occasionOpportunities: [], occasionLastScanTime: 0 });
  });
});
