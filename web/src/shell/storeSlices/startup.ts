// Start-up, dialog and timer flags: which dialogs are open, the start-up step, the
// countdown and the version-update state.
import type { SliceCreator } from './types';

export interface VersionUpdateInfo {
  latestVersion: string;
  minVersion: string;
  updateType: string;
  countdown: number;
  timerActive: boolean;
  updateInProgress: boolean;
  updateResult: unknown;
}

export interface StartupSlice {
  isStartupProcessActive: boolean;
  startupProcessStep: number;
  isAlgoActivationModalOpen: boolean;
  isSettingsOpen: boolean;
  isLoginOpen: boolean;
  isCredentialsOpen: boolean;
  isExitModalOpen: boolean;
  isLegalSequenceOpen: boolean;
  isLoggingOut: boolean;
  /** A warning the login dialog shows above its form (a quick order that needs a login). */
  loginWarning: string | null;
  countdown: number;
  isTimerWaiting: boolean;
  versionUpdateInfo: VersionUpdateInfo;
  setStartupProcessActive: (v: boolean) => void;
  setStartupProcessStep: (v: number) => void;
  setAlgoActivationModalOpen: (v: boolean) => void;
  setSettingsOpen: (v: boolean) => void;
  setLoginOpen: (v: boolean) => void;
  setCredentialsOpen: (v: boolean) => void;
  setExitModalOpen: (v: boolean) => void;
  setLegalSequenceOpen: (v: boolean) => void;
  setIsLoggingOut: (v: boolean) => void;
  setLoginWarning: (v: string | null) => void;
  setTimerState: (countdown: number, waiting: boolean) => void;
  setVersionUpdateInfo: (partial: Partial<VersionUpdateInfo>) => void;
}

export const createStartupSlice: SliceCreator<StartupSlice> = (set, get) => {
  return {
    isStartupProcessActive: false,
    startupProcessStep: 0,
    isAlgoActivationModalOpen: false,
    isSettingsOpen: false,
    isLoginOpen: false,
    isCredentialsOpen: false,
    isExitModalOpen: false,
    isLegalSequenceOpen: false,
    isLoggingOut: false,
    loginWarning: null,
    countdown: 30,
    isTimerWaiting: false,
    versionUpdateInfo: {
      latestVersion: '',
      minVersion: '',
      updateType: 'none',
      countdown: 300,
      timerActive: false,
      updateInProgress: false,
      updateResult: null,
    },
    setStartupProcessActive: (v) => set({ isStartupProcessActive: v }),
    setStartupProcessStep: (v) => set({ startupProcessStep: v }),
    setAlgoActivationModalOpen: (v) => set({ isAlgoActivationModalOpen: v }),
    setSettingsOpen: (v) => set({ isSettingsOpen: v }),
    setLoginOpen: (v) => set({ isLoginOpen: v }),
    setCredentialsOpen: (v) => set({ isCredentialsOpen: v }),
    setExitModalOpen: (v) => set({ isExitModalOpen: v }),
    setLegalSequenceOpen: (v) => set({ isLegalSequenceOpen: v }),
    setLoginWarning: (v) => set({ loginWarning: v }),
    setIsLoggingOut: (v) => set({ isLoggingOut: v }),
    setTimerState: (countdown, waiting) => set({ countdown, isTimerWaiting: waiting }),
    setVersionUpdateInfo: (partial) => set({ versionUpdateInfo: { ...get().versionUpdateInfo, ...partial } }),
  };
};
