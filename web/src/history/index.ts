// The trader's record on the page: the control panel, its trade figures and the shared
// trade-history snapshot.
export { ControlPanel, CHECK_LIMIT, type ControlPanelProps } from './ControlPanel';
export { exportRows, loadSnapshots, readSnapshot, refreshTable, writeAllSnapshots, writeSnapshot } from './controlPanel';
export * from './tradeMetrics';
export { ScreenshotScheduler, sendDashboardScreenshot, planNextSend, topOfNextHour, type ScheduleClock, type PictureDeps } from './screenshotSchedule';
export { FilledStatsCache, readFilledOrderStats, type FilledOrderStats, type StatsSnapshot } from './filledStatsCache';
export { DetailedStatsSync } from './detailedStatsSync';
export { AccountDetailModal } from './AccountDetailModal';
