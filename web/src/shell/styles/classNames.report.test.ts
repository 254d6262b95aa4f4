// @vitest-environment node
// Every class name the style sheet gives a look to in the account status report (the overlay, the
// report with its side panel, the section groups, the detail tables, the side panel's badges,
// actions and trade history) has its rules in a source style sheet and is put on an element by a
// component; the one that is not is listed below with the reason.
import { describeNamedClasses } from './namedClassCheck';

const NAMED: Record<string, string[]> = {
  frame: [
    'account-detail-popup-overlay', 'account-detail-popup-wrapper', 'account-detail-popup', 'popup-header', 'popup-body',
    'header-icon-btn', 'close-btn',
  ],
  sections: ['account-section-group', 'section-title', 'account-section-tables', 'table-container'],
  tables: [
    'detail-table-wrapper', 'detail-table', 'badge', 'buy', 'sell', 'long', 'short', 'watchlist-missing', 'clickable-pending',
    'group-start-row', 'pending-orders-table', 'count-bubble', 'highlighted-row',
  ],
  states: ['detail-modal-loading', 'detail-modal-spinner', 'empty-state'],
  sidePanel: [
    'account-detail-side-panel', 'side-panel-header', 'side-panel-title-row', 'side-panel-asset-name', 'side-panel-badge', 'pnl',
    'positive', 'negative', 'buy-price', 'sell-price', 'side-panel-body', 'side-panel-action-btn', 'chart-btn', 'buy-btn',
    'sell-btn',
  ],
  tradeHistory: ['trade-history-table', 'history-side-header', 'history-side-cell', 'trade-row-buy', 'trade-row-sell', 'maker-cell'],
  panicButtons: ['panic-header-btn', 'green-btn'],
};

/** Names no component puts on an element, with why. */
const NOT_USED: Record<string, string> = {
  'count-bubble': "the tables' captions carry their counts in their own text, which the end-to-end checks read",
};

/** Names that have no rules, with why. */
const NOT_STYLED: Record<string, string> = { 'count-bubble': 'see above: no element carries it' };

describeNamedClasses('named classes of the account status report', { named: NAMED, notUsed: NOT_USED, notStyled: NOT_STYLED });
