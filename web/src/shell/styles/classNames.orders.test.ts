// @vitest-environment node
// The named classes of the orders panel, its engine message, the order dialog and the delete dialog: each has its
// rules in a source style sheet and is put on an element by a component; the few that are not are
// listed with the reason.
import { describeNamedClasses } from './namedClassCheck';

describeNamedClasses('named classes of the orders panel and the order dialog', {
  named: {
    panel: [
      'futures-orders-container', 'futures-orders-header', 'order-count', 'clickable-pending', 'status-group',
      'refresh-button-container', 'coordinated-group', 'asset-combobox', 'send-order-btn', 'delete-order-btn', 'refresh-btn',
      'auto-refresh-active', 'pause-icon', 'futures-orders-table-container', 'futures-orders-table', 'order-id-cell',
      'order-date', 'symbol', 'side', 'quantity', 'price', 'no-orders', 'asset-separator',
    ],
    message: ['popup-message', 'popup-content', 'popup-icon', 'popup-text'],
    dialog: [
      'confirmation-dialog-overlay', 'manual-confirmation-dialog', 'compact-header', 'buy-order', 'sell-order',
      'order-params', 'param-tag', 'mode-tag', 'side-tag', 'side-long', 'side-short', 'position-container',
      'price-controls', 'quantity-controls', 'price-display', 'quantity-display', 'quantity-btn', 'position-swap-btn',
      'price-adjust-btn', 'market-price', 'order-total-usd', 'price-diff-percentage', 'positive', 'negative', 'neutral',
      'compact-actions', 'compact-confirm-btn', 'compact-cancel-btn',
    ],
    deleteDialog: [
      'delete-confirmation-dialog-overlay', 'delete-confirmation-dialog', 'single-order-dialog', 'dialog-content',
      'selected-info', 'asset-direction-row', 'order-options', 'order-option', 'nearest-order', 'farthest-order',
      'option-header', 'risk-badge', 'high-risk', 'low-risk', 'order-details', 'delete-btn', 'nearest-btn', 'farthest-btn',
      'dialog-footer', 'cancel-btn',
    ],
    news: [
      'manual-confirmation-news-panel', 'news-panel-loading', 'news-spinner', 'news-panel-alerts', 'news-alert-item',
      'alert-critical', 'alert-warning', 'alert-info', 'news-items-list', 'news-item', 'news-item-meta', 'news-item-source',
      'news-item-time', 'news-time-green', 'news-time-yellow', 'news-time-red', 'news-item-title-link', 'news-item-title',
      'news-panel-empty',
    ],
  },
  built: {
    'alert-critical': 'alert-${a.type}',
    'alert-warning': 'alert-${a.type}',
    'alert-info': 'alert-${a.type}',
  },
  notUsed: {
    'popup-icon': "the engine's message shows its text alone",
  },
});
