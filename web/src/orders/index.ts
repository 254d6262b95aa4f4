// The orders panel of the main page.
export { FuturesOrdersTable, type FuturesOrdersTableProps, type PanelActions, type BackgroundToast } from './FuturesOrdersTable';
export { OrdersPanel } from './OrdersPanel';
export { NEWS_REQUEST_CAP, newsSlots, type NewsServices } from './news';
export { panicCreate, panicDelete } from './panic';
export { DashboardRibbon, PortfolioTickerRibbon, type PortfolioTickerRibbonProps } from './PortfolioTickerRibbon';
