export { App } from './App';
export { accountSlots } from './accountSlot';
export { closeApplication, exitSlots, logoutUser, runWindowCloseSequence } from './closeRoad';
export { formatBanMessage } from './formatBanMessage';
export { handleLoginSuccess, loginSuccessSlots } from './loginSuccess';
export { getCachedUserData } from './settingsLoad';
export { restoreAllUserDataOnLogin, saveAllUserDataBeforeExitOrLogout } from './userPersistence';
export { composeWebApp, startRootSupervision } from './compositionRoot';
