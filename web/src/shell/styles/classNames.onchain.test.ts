// @vitest-environment node
// Every class name the style sheet gives a look to on the on-chain page (its glass cards, the
// history chart box, the alert settings and log, the whale feed with its chain and flow badges,
// the network figures and the whale weight bar) has its rules in a source style sheet and is put
// on an element by a component; the ones the page does not draw are listed below with the reason.
import { describeNamedClasses } from './namedClassCheck';

const NAMED: Record<string, string[]> = {
  cards: ['onchain-dashboard', 'onchain-card', 'onchain-card-header', 'onchain-card-title', 'onchain-grid-top', 'chart-container-wrapper'],
  gauges: [
    'gauge-layout', 'gauge-container', 'gauge-svg', 'gauge-track', 'gauge-value', 'gauge-needle', 'gauge-center-text',
    'gauge-index-num', 'gauge-index-lbl', 'mini-gauge-panel', 'mini-gauge-svg', 'mini-gauge-label', 'mini-gauge-value',
    'mini-gauge-sublabel', 'mini-gauge-value-arc', 'mini-gauge-needle', 'prediction-banner', 'strong-buy', 'strong-sell',
  ],
  alerts: [
    'alerts-config', 'alerts-panel', 'alerts-input-group', 'alerts-input-label', 'alerts-input', 'alerts-range-slider',
    'alerts-toggle-row', 'alerts-switch', 'alerts-slider', 'alerts-log-container', 'alerts-log-row', 'log-buy', 'log-sell',
    'log-neutral', 'alerts-log-header', 'alerts-log-time',
  ],
  whales: [
    'whale-feed-container', 'whale-feed-row', 'row-new', 'blockchain-badge', 'chain-btc', 'chain-eth', 'chain-sol',
    'chain-bsc', 'flow-badge', 'flow-inflow', 'flow-outflow', 'flow-wallet',
  ],
  flow: [
    'taker-volume-container', 'taker-slider-track', 'taker-slider-fill', 'taker-slider-label', 'network-health-grid',
    'network-health-card', 'network-health-title', 'network-health-value', 'network-health-desc', 'bar-track', 'bar-fill',
    'bullish', 'bearish', 'flow-chart-container', 'flow-item', 'flow-header',
  ],
  metrics: [
    'onchain-metrics-row', 'onchain-metric-card', 'onchain-tooltip', 'onchain-tooltip-header', 'onchain-tooltip-title',
    'onchain-tooltip-content', 'onchain-tooltip-desc', 'onchain-tooltip-interpret',
  ],
};

const LOG = 'log-${a.category';
const CHAIN = 'chain-${w.blockchain}';
const FLOW = 'flow-${w.flowType}';

/** Names a component builds from a value, with the template that builds them. */
const BUILT: Record<string, string> = {
  'log-buy': LOG,
  'log-sell': LOG,
  'log-neutral': LOG,
  'chain-btc': CHAIN,
  'chain-eth': CHAIN,
  'chain-sol': CHAIN,
  'chain-bsc': CHAIN,
  'flow-inflow': FLOW,
  'flow-outflow': FLOW,
  'flow-wallet': FLOW,
};

const SENTIMENT = "the sentiment card shows the sessions panel's on-chain view, which draws its own indices";
const ONE_COLUMN = 'the cards stand in one column';
const PLAIN_SWITCH = 'the alert switches are a check box and a mute button';
const TABLE_FEED = 'the whale feed is a table, whose rows are laid out by its columns';
const PLAIN_FIGURES = 'the network figures are one line each, the taker share among them';
const NO_METRICS = 'the page shows no metric chips with explaining tooltips';

/** Names no component puts on an element, with why. */
const NOT_USED: Record<string, string> = {
  'onchain-grid-top': ONE_COLUMN,
  'alerts-panel': ONE_COLUMN,
  ...Object.fromEntries(
    ['gauge-layout', 'gauge-container', 'gauge-svg', 'gauge-track', 'gauge-value', 'gauge-needle', 'gauge-center-text',
      'gauge-index-num', 'gauge-index-lbl', 'mini-gauge-panel', 'mini-gauge-svg', 'mini-gauge-label', 'mini-gauge-value',
      'mini-gauge-sublabel', 'mini-gauge-value-arc', 'mini-gauge-needle', 'prediction-banner'].map((n) => [n, SENTIMENT]),
  ),
  'alerts-toggle-row': PLAIN_SWITCH,
  'alerts-switch': PLAIN_SWITCH,
  'alerts-slider': PLAIN_SWITCH,
  'whale-feed-row': TABLE_FEED,
  ...Object.fromEntries(
    ['taker-volume-container', 'taker-slider-track', 'taker-slider-fill', 'taker-slider-label', 'network-health-title',
      'network-health-value', 'network-health-desc', 'flow-chart-container', 'flow-item', 'flow-header'].map((n) => [n, PLAIN_FIGURES]),
  ),
  ...Object.fromEntries(
    ['onchain-metrics-row', 'onchain-metric-card', 'onchain-tooltip', 'onchain-tooltip-header', 'onchain-tooltip-title',
      'onchain-tooltip-content', 'onchain-tooltip-desc', 'onchain-tooltip-interpret'].map((n) => [n, NO_METRICS]),
  ),
};

/** Names that have no rules, with why. */
const NOT_STYLED: Record<string, string> = {
  ...Object.fromEntries(Object.keys(NOT_USED).map((n) => [n, 'see above: no element carries it'])),
};

describeNamedClasses('named classes of the on-chain page', { named: NAMED, built: BUILT, notUsed: NOT_USED, notStyled: NOT_STYLED });
