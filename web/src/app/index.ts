export { App } from './App';
export { configureAccountSlot } from './accountSlot';
export { configureExitServices, closeApplication, logoutUser, runWindowCloseSequence } from './closeRoad';
export { formatBanMessage } from './formatBanMessage';
export { configureLoginServices, handleLoginSuccess } from './loginSuccess';
export { getCachedUserData } from './settingsLoad';
export { restoreAllUserDataOnLogin, saveAllUserDataBeforeExitOrLogout } from './userPersistence';
export { wireAppServices } from './wiring';
