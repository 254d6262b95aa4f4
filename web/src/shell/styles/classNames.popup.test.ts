// @vitest-environment node
// Every class name the style sheet gives a look to in the asset analysis pop-up (its frame, two
// columns, charts, decision gauge, indicator rows, pattern list and whitepaper card) has its rules
// in a source style sheet and is put on an element by a component; the few that are not are
// listed below with the reason.
import { describeNamedClasses } from './namedClassCheck';

const NAMED: Record<string, string[]> = {
  frame: [
    'occasion-hover-popup', 'popup-header', 'popup-content-wrapper', 'popup-left-col', 'popup-right-col',
    'popup-loading-container',
  ],
  charts: ['popup-chart-svg', 'popup-subcharts-grid', 'popup-subchart-container', 'popup-subchart-svg'],
  side: [
    'decision-badge-container', 'status-indicator-item', 'status-label', 'status-value', 'pattern-alert-sidebar',
    'pattern-sidebar-item', 'bullish', 'bearish', 'neutral', 'whitepaper-card', 'whitepaper-header', 'whitepaper-body',
  ],
  liftedGreys: ['text-slate-400', 'text-slate-500', 'text-gray-300', 'text-slate-300'],
};

/** Names a component builds from a value, with the template that builds them. */
const BUILT: Record<string, string> = {
  bullish: 'pattern-sidebar-item ${p.type}',
  bearish: 'pattern-sidebar-item ${p.type}',
};

const NO_GREYS = 'no text of the pop-up carries the dim utility greys, so there is nothing to lift';

/** Names no component puts on an element, with why. */
const NOT_USED: Record<string, string> = {
  'text-slate-400': NO_GREYS,
  'text-slate-500': NO_GREYS,
  'text-gray-300': NO_GREYS,
  'text-slate-300': NO_GREYS,
};

/** Names that have no rules, with why. */
const NOT_STYLED: Record<string, string> = { ...NOT_USED };

describeNamedClasses('named classes of the asset pop-up', { named: NAMED, built: BUILT, notUsed: NOT_USED, notStyled: NOT_STYLED });
