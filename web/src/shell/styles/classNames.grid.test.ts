// @vitest-environment node
// The named classes of the grid sessions panel, its ladder tooltip, the manual close form and the
// combined index view: each has its rules in a source style sheet and is put on an element by a
// component; the few that are not are listed with the reason.
import { describeNamedClasses } from './namedClassCheck';

describeNamedClasses('named classes of the grid panel', {
  named: {
    panel: [
      'grid-session-summary', 'summary-header', 'header-controls', 'header-actions', 'refresh-btn', 'new-grid-bot-btn',
      'session-count', 'no-sessions', 'grid-value-controls', 'grid-value-btn', 'grid-value-display', 'grid-sound-btn', 'muted',
      'header-datetime', 'datetime-container', 'date-label', 'grid-toggle-btn', 'market-type-badge',
    ],
    table: [
      'summary-table-container', 'summary-table', 'summary-row', 'hovered', 'asset-separator', 'symbol-cell', 'symbol-text',
      'same-symbol', 'status-cell', 'direction-cell', 'direction-text', 'long-direction', 'short-direction',
      'neutral-direction', 'status-select', 'grid-count-cell', 'grid-count-text', 'grid-type-cell', 'grid-type-text',
      'margin-cell', 'margin-text', 'isolated', 'quantity-cell', 'quantity-text', 'init-price-cell', 'range-cell',
      'range-text', 'init-price-text', 'last-trade-direction-cell', 'last-trade-price-cell', 'pending-buy-cell',
      'current-price-cell', 'pending-sell-cell', 'price-text', 'current-price-container', 'current-price-text',
      'price-green', 'price-red', 'price-arrow', 'price-arrow-up', 'price-arrow-down', 'price-arrow-same',
      'pending-buy-text', 'pending-sell-text', 'closer', 'no-sell-highlight', 'no-buy-highlight', 'pending-highlight',
      'pnl-text', 'approaching', 'critical', 'price-flicking-buy', 'price-flicking-sell', 'price-flicking-init',
      'cancelled-buy-bg', 'cancelled-sell-bg',
    ],
    tooltip: [
      'grid-tooltip', 'tooltip-header', 'tooltip-title', 'lower-price', 'symbol', 'upper-price', 'tooltip-content', 'tooltip-table',
      'manual-order-row', 'buy-price-highlight', 'sell-price-highlight',
    ],
    manualClose: [
      'manual-close-form-overlay', 'manual-close-form', 'form-header', 'drag-handle', 'form-info', 'pos-info', 'info-label',
      'info-value', 'buy-text', 'sell-text', 'pos-input', 'pos-update-btn', 'form-content', 'form-error', 'error-icon',
      'error-text', 'manual-orders-table', 'delete-row-btn', 'price-input', 'quantity-input', 'form-actions', 'btn-cancel',
      'btn-save',
    ],
    indexView: [
      'combined-index-view', 'ci-layout', 'ci-gauges-section', 'ci-header', 'ci-title', 'ci-subtitle', 'ci-gauge-row',
      'ci-gauge-group', 'ci-gauge-group-row', 'ci-mini-gauge', 'ci-mini-label', 'ci-mini-svg', 'ci-mini-val',
      'ci-main-gauge', 'ci-main-svg', 'ci-main-center', 'ci-main-num', 'ci-main-label', 'ci-trend-banner',
      'strong-buy', 'strong-sell', 'ci-trend-icon', 'ci-trend-title', 'ci-trend-desc', 'ci-alerts-section',
      'ci-alerts-header', 'ci-alerts-list', 'ci-alerts-empty', 'ci-alert-row', 'ci-alert-buy', 'ci-alert-sell',
      'ci-alert-neutral', 'ci-alert-title', 'ci-alert-time', 'ci-alert-msg', 'ci-refresh-btn', 'refreshing',
      'ci-metrics-row', 'ci-metric-card', 'ci-metric-value',
    ],
  },
  built: {
    'market-type-badge': 'market-type-badge ${market}',
    'price-green': 'price-${colour}',
    'price-red': 'price-${colour}',
    'price-arrow-up': "price-arrow-${L > previous ? 'up' : 'down'}",
    'price-arrow-down': "price-arrow-${L > previous ? 'up' : 'down'}",
    'price-flicking-buy': 'price-flicking-${kind}',
    'price-flicking-sell': 'price-flicking-${kind}',
    'cancelled-buy-bg': 'cancelled-${record.side}-bg',
    'cancelled-sell-bg': 'cancelled-${record.side}-bg',
    'strong-buy': '${outlookClass}',
    'strong-sell': '${outlookClass}',
  },
  notUsed: {
    'price-arrow-same': 'an unchanged live price shows no arrow',
  },
});
