// @vitest-environment node
// The named classes of the shell's notifications, signal toasts, ticker ribbon, sidebar badges,
// header chart box and settings controls: each has its rules in a source style sheet and is put on
// an element by a component; the few that are not are listed with the reason.
import { describeNamedClasses } from './namedClassCheck';

describeNamedClasses('named classes of the shell components', {
  named: {
    notifications: ['notification-tooltip', 'notification-content', 'notification-icon', 'notification-message'],
    signalToasts: [
      'bg-signal-toaster', 'with-ticker', 'bg-signal-toast', 'toast-long', 'toast-short', 'toast-info', 'toast-mock',
      'bg-toast-header', 'bg-toast-title', 'bg-toast-time', 'bg-toast-close', 'bg-toast-body', 'bg-toast-risk-badge',
      'risk-low', 'risk-medium', 'risk-high', 'toast-order-flicker',
    ],
    ribbon: ['bottom-ticker-ribbon', 'ticker-item', 'ticker-occasion-long', 'ticker-occasion-short', 'symbol-reached-flicker'],
    sidebar: [
      'nav-badge', 'nav-badge-pending', 'nav-badge-accepted', 'nav-item-update-yellow', 'nav-item-update-red',
      'disabled-settings-auto', 'sidebar-tradeassets-symbol--spot', 'sidebar-tradeassets-symbol--futures',
      'sidebar-tradeassets-symbol--removable',
    ],
    headerChart: [
      'header-chart-tooltip', 'tooltip-header-row', 'tooltip-symbol-title', 'tooltip-interval-badge', 'tooltip-chart-canvas',
      'tooltip-loading', 'tooltip-error',
    ],
    settings: ['settings-popup-content', 'settings-controls', 'settings-control-item'],
  },
  built: {
    'toast-long': 'toast-${signal.direction}',
    'toast-short': 'toast-${signal.direction}',
    'risk-low': 'risk-${signal.risk}',
    'risk-medium': 'risk-${signal.risk}',
    'risk-high': 'risk-${signal.risk}',
    'ticker-occasion-long': 'ticker-occasion-${row.occasionDirection}',
    'ticker-occasion-short': 'ticker-occasion-${row.occasionDirection}',
    'sidebar-tradeassets-symbol--spot': 'sidebar-tradeassets-symbol--${row.marketType}',
    'sidebar-tradeassets-symbol--futures': 'sidebar-tradeassets-symbol--${row.marketType}',
  },
  notUsed: {
    'toast-info': 'a signal is long or short, so no toast takes the information direction',
    'bg-toast-time': "the toast's header shows the symbol, risk, score and close button, no time",
  },
});
