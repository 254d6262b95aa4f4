// @vitest-environment node
// Every class name the style sheet gives a look to on the opportunity page (its sticky header,
// scan and strictness buttons, progress bar, tabs, signal tables and the skipped-assets report) has
// its rules in a source style sheet and is put on an element by a component; the few that are not
// are listed below with the reason.
import { describeNamedClasses } from './namedClassCheck';

const NAMED: Record<string, string[]> = {
  header: [
    'occasion-page', 'occasion-sticky-header', 'occasion-header-card', 'occasion-header-glow', 'occasion-header-content',
    'spark-icon-wrapper', 'formula-badge', 'formula-title', 'formula-part', 'formula-divider', 'glassmorphic-panel',
  ],
  scan: [
    'action-btn', 'risk-low-btn', 'risk-medium-btn', 'risk-high-btn', 'inactive', 'scanning-btn', 'progress-bar-bg',
    'progress-bar-fill', 'scanner-dot',
  ],
  strictness: [
    'threshold-selector-row', 'threshold-label', 'threshold-hint', 'threshold-btn-group', 'threshold-btn',
    'threshold-ultra', 'threshold-guclu', 'threshold-genis', 'threshold-active-ultra', 'threshold-active-guclu',
    'threshold-active-genis', 'threshold-icon', 'threshold-name', 'threshold-rule', 'threshold-recommended-badge',
    'threshold-desc', 'threshold-desc-ultra', 'threshold-desc-guclu', 'threshold-desc-genis',
  ],
  tabs: ['occasion-tabs', 'tab-btn', 'active-tab', 'tab-badge'],
  table: [
    'opportunity-panel', 'panel-header', 'badge-signal', 'table-responsive', 'signal-table', 'border-right-separator',
    'symbol-cell', 'held-symbol', 'score-badge', 'row-alert-active', 'alert-badge', 'alert-danger', 'alert-success',
    'row-signal-long', 'row-signal-short', 'risk-badge', 'risk-badge-low', 'risk-badge-medium', 'risk-badge-high',
    'empty-state', 'text-xxs',
  ],
  dialog: [
    'occasion-modal-overlay', 'occasion-modal-box', 'occasion-modal-header', 'occasion-modal-close', 'occasion-modal-list',
    'occasion-modal-item', 'occasion-modal-footer', 'occasion-modal-btn',
  ],
};

const LEVEL = 'threshold-${l.key}';
const ACTIVE_LEVEL = 'threshold-active-${l.key}';
const RISK = 'risk-${which}-btn';

/** Names a component builds from a value, with the template that builds them. */
const BUILT: Record<string, string> = {
  'threshold-ultra': LEVEL,
  'threshold-guclu': LEVEL,
  'threshold-genis': LEVEL,
  'threshold-active-ultra': ACTIVE_LEVEL,
  'threshold-active-guclu': ACTIVE_LEVEL,
  'threshold-active-genis': ACTIVE_LEVEL,
  'risk-low-btn': RISK,
  'risk-medium-btn': RISK,
  'risk-high-btn': RISK,
};

const NO_FORMULA = 'the page header shows its title and last scan time, without the scoring formula';
const NO_LEVEL_TEXT = 'a strictness button shows its name and the recommended badge only';
const NO_RISK_COLUMN = 'the signal tables have no risk column';

/** Names no component puts on an element, with why. */
const NOT_USED: Record<string, string> = {
  'spark-icon-wrapper': NO_FORMULA,
  'formula-badge': NO_FORMULA,
  'formula-title': NO_FORMULA,
  'formula-part': NO_FORMULA,
  'formula-divider': NO_FORMULA,
  'threshold-selector-row': 'the strictness buttons sit in the scan controls row',
  'threshold-hint': NO_LEVEL_TEXT,
  'threshold-icon': NO_LEVEL_TEXT,
  'threshold-rule': NO_LEVEL_TEXT,
  'threshold-desc': NO_LEVEL_TEXT,
  'threshold-desc-ultra': NO_LEVEL_TEXT,
  'threshold-desc-guclu': NO_LEVEL_TEXT,
  'threshold-desc-genis': NO_LEVEL_TEXT,
  'tab-badge': 'the tabs carry their counts in their text',
  'border-right-separator': 'the signal tables have no column group to separate',
  'risk-badge-low': NO_RISK_COLUMN,
  'risk-badge-medium': NO_RISK_COLUMN,
  'risk-badge-high': NO_RISK_COLUMN,
  'text-xxs': 'no text of the page is drawn that small',
};

/** Names that have no rules, with why. */
const NOT_STYLED: Record<string, string> = Object.fromEntries(Object.entries(NOT_USED).map(([n]) => [n, 'see above: no element carries it']));

describeNamedClasses('named classes of the opportunity page', { named: NAMED, built: BUILT, notUsed: NOT_USED, notStyled: NOT_STYLED });
