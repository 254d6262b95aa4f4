// @vitest-environment node
// Every class name the style sheet gives a look to, for the frame, the tooltip, the control panel's
// status box, the credentials form and the account report's panic buttons, has its rules in a
// source style sheet and is put on an element by a component; the few that are not are listed
// below with the reason.
import { describeNamedClasses } from './namedClassCheck';

const NAMED: Record<string, string[]> = {
  frame: [
    'app', 'app-container', 'main-content', 'sidebar-collapsed', 'page-content', 'page-content--onchain', 'page-header',
    'header-title-container', 'page-header-note', 'dashboard-container', 'visible', 'hidden', 'main-grid', 'left-column',
    'right-column', 'panel-section', 'page-placeholder', 'vds-mode', 'loading',
  ],
  statusBox: [
    'background-status-mini', 'background-status-mini-grid', 'background-status-mini-item', 'background-status-mini-label',
    'background-status-mini-value', 'connected', 'disconnected', 'running',
  ],
  tooltip: ['tooltip-trigger', 'tooltip', 'tooltip-top', 'tooltip-bottom', 'tooltip-left', 'tooltip-right'],
  credentials: [
    'credentials-overlay', 'credentials-modal', 'credentials-header', 'drag-handle', 'close-btn', 'credentials-form',
    'form-container', 'container-title', 'container-title-row', 'form-row', 'form-group-inline', 'readonly-input',
    'input-error', 'email-group-full', 'password-group-reduced', 'save-user-btn', 'form-group', 'message', 'success',
    'error', 'form-actions', 'cancel-btn', 'save-btn', 'credentials-info', 'warning', 'test-email-btn',
    'paper-trading-toggle-wrapper', 'toggle-mode-label', 'active', 'switch-toggle', 'slider-round',
    'paper-trading-info-box', 'paper-inactive', 'paper-active', 'paper-info-header', 'paper-info-icon', 'paper-info-title',
    'paper-active-badge', 'paper-info-body', 'paper-trading-virtual-setup', 'virtual-badge-container', 'virtual-badge-title',
    'virtual-badge-desc', 'save-paper-btn', 'credentials-locked-banner', 'locked-icon', 'toggle-disabled-locked',
    'disabled-toggle', 'delete-api-btn',
  ],
  panicButtons: ['panic-header-btn', 'green-btn'],
};

/** Names a component builds from a value, with the template that builds them. */
const BUILT: Record<string, string> = {
  'tooltip-top': 'tooltip-${position}',
  'tooltip-bottom': 'tooltip-${position}',
  'tooltip-left': 'tooltip-${position}',
  'tooltip-right': 'tooltip-${position}',
};

/** Names no component puts on an element, with why. */
const NOT_USED: Record<string, string> = {
  'page-placeholder': 'every page of the root has its own body, so no page shows the placeholder',
  loading: 'the frame has no loading state of its own; the components draw their own spinners',
  'paper-info-icon': 'the paper trading box shows its title without an icon',
  'virtual-badge-desc': 'the virtual account badge shows its title only',
};

/** Names that have no rules, with why. */
const NOT_STYLED: Record<string, string> = {
  loading: 'see above: no element carries it',
};

describeNamedClasses('named classes', { named: NAMED, built: BUILT, notUsed: NOT_USED, notStyled: NOT_STYLED });
