// @vitest-environment node
// Every class name the style sheet gives a look to in the compact VDS window (the dashboard, its
// update banner and IP-restriction card, the asset list box, the action dialog, the executed
// orders view) and in the pairing dialog has its rules in a source style sheet and is put on an
// element by a component; the few that are not are listed below with the reason.
import { describeNamedClasses } from './namedClassCheck';

const NAMED: Record<string, string[]> = {
  dashboard: [
    'vds-dashboard', 'vds-dashboard-compact', 'vds-top-bar', 'vds-indicators', 'indicator', 'dot', 'online',
    'vds-mode-indicator', 'paper', 'real_active', 'real_passive', 'vds-user-indicator', 'vds-user-icon', 'vds-actions',
    'vds-btn', 'btn-logout', 'btn-credentials', 'disabled', 'btn-close', 'vds-modal-toggle-wrapper',
    'vds-modal-toggle-track', 'vds-modal-toggle-thumb', 'active', 'vds-ban-panel', 'ban-item',
  ],
  updateBanner: ['vds-update-banner', 'vds-btn-update', 'vds-btn-update-yellow', 'vds-btn-update-red'],
  ipRestrictionCard: [
    'vds-ip-restriction-card', 'vds-ip-header', 'vds-ip-icon', 'vds-ip-desc', 'vds-ip-solution', 'vds-ip-solution-title',
    'vds-ip-solution-steps', 'vds-ip-info-box', 'vds-ip-row', 'vds-ip-lbl', 'vds-ip-val', 'old', 'new', 'vds-ip-auto-check',
  ],
  summaryBar: [
    'vds-top-summary-bar', 'vds-summary-left-col', 'vds-pwa-chips-row', 'vds-pwa-chip', 'vds-pwa-chip-top',
    'vds-pwa-chip-label', 'vds-pwa-chip-rsi', 'vds-pwa-chip-price', 'btc-price', 'eth-price', 'balance-chip',
    'vds-pwa-balance-val', 'vds-pwa-pos-val', 'mode-chip', 'vds-pwa-mode-arrow', 'vds-secondary-toolbar',
    'vds-toolbar-left', 'vds-toolbar-right', 'vds-toolbar-btn', 'spinning', 'spin-anim', 'vds-other-pnl-pill',
    'vds-executed-orders-btn', 'vds-pending-orders-chip',
  ],
  lastAction: ['vds-last-action-box', 'vds-tracking-label', 'vds-action-details', 'vds-action-type', 'vds-action-time', 'vds-action-waiting'],
  listBox: [
    'custom-listbox-floating-window', 'vds-listbox-embedded', 'custom-listbox-window-header', 'window-header-left',
    'window-title', 'window-position-toggle-btn', 'listbox-header-pnl', 'text-green', 'text-red', 'text-neutral',
    'custom-listbox-window-content', 'custom-listbox-option-header', 'custom-listbox-closewatch-fixed',
    'custom-listbox-divider-fixed', 'custom-listbox-other-scroll', 'custom-listbox-option', 'ykn-order-btn', 'buy-btn',
    'sell-btn', 'free-btn', 'further-btn', 'close-btn', 'symbol-reached-flicker',
  ],
  actionDialog: [
    'vds-modal-overlay', 'vds-action-modal', 'vds-action-modal-header', 'vds-action-modal-body', 'vds-input-group',
    'vds-confirm-msg', 'vds-modal-error', 'vds-action-modal-footer', 'vds-btn-confirm', 'vds-btn-cancel-order',
  ],
  executedOrders: [
    'vds-executed-modal-overlay', 'vds-executed-modal-content', 'vds-executed-modal-header', 'vds-executed-header-left',
    'vds-executed-title', 'vds-executed-header-right', 'vds-executed-close-btn', 'vds-daily-pnl-summary-card',
    'vds-daily-pnl-summary-header', 'vds-daily-pnl-title-area', 'vds-daily-pnl-date-badge', 'vds-daily-pnl-label',
    'vds-daily-pnl-count-badge', 'vds-daily-pnl-total-area', 'vds-daily-pnl-total-label', 'vds-daily-pnl-total-value',
    'vds-daily-pnl-assets-grid', 'vds-daily-pnl-asset-chip', 'selected', 'chip-count', 'chip-symbol', 'chip-pnl',
    'pnl-chip-green', 'pnl-chip-red', 'pnl-chip-neutral', 'pnl-chip-clear', 'vds-executed-table-wrapper',
    'vds-executed-table', 'vds-trade-row-buy', 'vds-trade-row-sell', 'vds-col-time', 'vds-col-sym', 'vds-col-side',
    'vds-side-badge', 'buy', 'sell', 'vds-col-qty', 'vds-col-price', 'vds-col-maker', 'maker-text', 'taker-text',
    'vds-day-spacer-row', 'vds-day-spacer-cell', 'vds-day-spacer-line', 'vds-executed-empty',
  ],
  pairing: [
    'RemoteControlModal', 'qr-container', 'connection-code', 'copy-btn', 'instructions', 'status-indicator', 'status-dot',
    'connected', 'remote-actions', 'remote-action-button', 'remote-action-secondary', 'vds-hide',
  ],
};

/** Names a component builds from a value, with the template that builds them. */
const BUILT: Record<string, string> = {
  'pnl-chip-green': "tone(a.pnl, 'pnl-chip-')",
  'pnl-chip-red': "tone(a.pnl, 'pnl-chip-')",
  'pnl-chip-neutral': "tone(a.pnl, 'pnl-chip-')",
};

/** Names no component puts on an element, with why. */
const NOT_USED: Record<string, string> = {
  'spin-anim': 'the refresh button is the only turning icon, and it turns through its spinning state',
};

describeNamedClasses('named classes of the VDS window and the pairing dialog', { named: NAMED, built: BUILT, notUsed: NOT_USED });
