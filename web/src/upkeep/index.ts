export { startVersionFlow, checkVersion, runUpdate, compareVersions, type LockScreen } from './versionCheck';
export { startMemoryJanitor } from './memoryJanitor';
export { runManualRefresh, runConnectionCheck, showDebugReport, startDiagnosisListeners, type PrivateReads } from './manualRefresh';
export { DebugReportPanel, UpdateFailedScreen } from './UpkeepOverlays';
export { startResizeNotice, startSymbolFollow, useTransitionFlags, watchTransitions } from './displayEffects';
