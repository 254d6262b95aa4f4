// @vitest-environment node
// The named classes of the price chart's header: each has its rules in a source style sheet and is
// put on an element by a component.
import { describeNamedClasses } from './namedClassCheck';

describeNamedClasses('named classes of the price chart', {
  named: {
    header: [
      'trading-chart', 'chart-header', 'freshness-high', 'freshness-medium', 'freshness-low', 'chart-title', 'symbol-name',
      'asset-skip-checkbox', 'trade-freshness-badge', 'max', 'current-price-container', 'current-price', 'pnl-positive',
      'pnl-negative', 'expand-chart-btn', 'symbol-stats-tooltip', 'symbol-stats-tooltip-header', 'symbol-stats-tooltip-pnl',
      'symbol-stats-tooltip-body', 'symbol-stats-tooltip-empty', 'row', 'k', 'v', 'chart-positions', 'pos-badge', 'pos-tot-q',
      'pos-label', 'pos-long', 'pos-short', 'pos-grid-positive', 'pos-grid-negative', 'pos-percentage', 'candlestick-tooltip',
      'tooltip-content', 'tooltip-time', 'tooltip-row', 'tooltip-label', 'tooltip-value', 'high', 'low', 'close',
    ],
  },
});
