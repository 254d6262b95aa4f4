// The market views: the price chart, the multi-chart grid, the asset pop-up and the analysis pages.
export { TradingChart, type TradingChartProps } from './TradingChart';
export { MultiChartContainer, type MultiChartContainerProps } from './MultiChartContainer';
export { AssetAnalysisPopup, clearPopupCandleCache, type AssetAnalysisPopupProps, type PortfolioHolding } from './AssetAnalysisPopup';
export { chartGridSessions, chartSlots, type ChartGridSession, type ChartServices } from './chartSources';
export { OccasionAnalysePage } from './OccasionAnalysePage';
export { COIN_INFO_REQUEST_CAP, coinInfoSlots, fetchTranslation, getCoinDescription, type CoinInfoServices, type CoinSummary } from './coinInfo';
export { HeaderChartTooltip, type HeaderChartTooltipProps } from './HeaderChartTooltip';
export { clearHeaderChartCache, fetchSpotHeaderKlines, headerChartSlots, type HeaderChartServices } from './headerChart';
export { openInAppBrowser } from './readerWindow';
export { animationFrames, frameCoalescer, type FrameScheduler } from './frameCoalescer';
export { OnChainAnalysesPage, type OnChainAnalysesPageProps, type OnchainToast } from './OnChainAnalysesPage';
