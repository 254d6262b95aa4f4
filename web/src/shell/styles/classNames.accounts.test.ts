// @vitest-environment node
// Every class name the style sheet gives a look to in the login dialog, the position-mode dialog
// and the first-run dialog has its rules in a source style sheet and is put on an element by a
// component; the one that is not is listed below with the reason.
import { describeNamedClasses } from './namedClassCheck';

const NAMED: Record<string, string[]> = {
  login: [
    'modal-overlay', 'modal-content', 'small', 'modal-header', 'close-button', 'modal-form', 'readonly-input', 'checkbox-row',
    'error-text', 'modal-actions', 'register-button', 'login-occasion-warning', 'login-occasion-warning-icon',
    'login-occasion-warning-text',
  ],
  positionMode: [
    'dual-modal-overlay', 'dual-modal-container', 'dual-modal-header', 'dual-modal-icon-wrapper', 'dual-modal-title',
    'dual-modal-subtitle', 'dual-modal-body', 'dual-modal-text', 'dual-modal-alert', 'dual-modal-error', 'dual-modal-footer',
    'dual-modal-btn', 'dual-modal-btn-decline', 'dual-modal-btn-approve',
  ],
  firstRun: [
    'first-run-modal-overlay', 'first-run-modal', 'first-run-step', 'setup-step', 'progress-indicator', 'spinner',
    'status-list', 'status-item', 'success', 'error', 'status-icon', 'status-step', 'status-message', 'complete-step',
    'complete-icon', 'summary', 'warning', 'final-notes', 'button-group', 'primary-button', 'start-button', 'error-message',
  ],
};

/** Names no component puts on an element, with why. */
const NOT_USED: Record<string, string> = {
  small: 'the login dialog keeps one width in every state',
};

/** Names that have no rules, with why. */
const NOT_STYLED: Record<string, string> = { small: 'see above: no element carries it' };

describeNamedClasses('named classes of the login, position-mode and first-run dialogs', { named: NAMED, notUsed: NOT_USED, notStyled: NOT_STYLED });
