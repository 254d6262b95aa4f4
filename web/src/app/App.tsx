// The single root of the web interface: it owns the current page, mounts the layouts, the
// dialogs and overlays of the main window, and starts the root's routines in their order.
import { useCallback, useEffect, useRef, useState } from 'react';
import { FirstRunGate } from '../boot/FirstRunGate';
import { AutomaticEngine, backgroundServiceManager } from '../engine';
import { GridPanel, gridSessionMarketType, useGridBotStore, type GridSession } from '../grid';
import { guardedInvoke } from '../exchange-guards';
import { DesktopHeader } from '../header';
import { AccountDetailModal, ControlPanel, DetailedStatsSync, FilledStatsCache } from '../history';
import { DualPositionModeModal } from '../order-entry';
import { useActiveAssetsStore } from '../engine';
import { chartGridSessions, MultiChartContainer, OccasionAnalysePage, OnChainAnalysesPage } from '../market';
import { DataSync, VdsDashboard } from '../remote';
import { SHOW_INTERNET_POPUP_EVENT, TRIGGER_APP_EXIT_EVENT, type ShowInternetPopupDetail } from '../shell/internetCheck';
import { useAppStore } from '../shell/store';
import { useUiLiveness } from '../shell/uiLiveness';
import { Sidebar } from '../sidebar';
import {
  DebugReportPanel,
  startMemoryJanitor,
  startDiagnosisListeners,
  startResizeNotice,
  startSymbolFollow,
  startVersionFlow,
  UpdateFailedScreen,
  useTransitionFlags,
  type LockScreen,
} from '../upkeep';
import { AlgoActivationModal } from './AlgoActivationModal';
import { startRootSupervision } from './compositionRoot';
import { closeApplication, installCloseHandler } from './closeRoad';
import { completeLogin } from './loginFlow';
import { LoginSlot } from './loginSlot';
import { startSingleSessionCheck } from './loginSuccess';
import { isPageId, pageView, type PageId } from './pages';
import {
  CLOSED_POPUP,
  ConnectionIndicator,
  EventNotifications,
  ExitDialog,
  InternetPopup,
  IpRestrictionBanner,
  LoggingOutOverlay,
  useEventLifetimes,
  type InternetPopupState,
} from './RootOverlays';
import { startScreenSetup } from './screenSetup';
import { loadSettingsOnStartup } from './settingsLoad';
import { startStartupChecks } from './startupChecks';
import { StartupProcessModal } from './StartupProcessModal';
import { checkedUserCode } from './userCode';
import { OrdersPanel, PortfolioTickerRibbon } from '../orders';
import { useHoldingsStore, useSignalsStore } from '../supervision';
import { RootSignals } from './rootSignals';
import './app.css';

export const POSITION_MODE_CHECK_DELAY_MS = 2_000;
const DEFAULT_POPUP_TEXT = 'This action requires an internet connection.';

declare global {
  interface Window {
    __appStartTime?: number;
  }
}

function HeaderPlaceholder() {
  const user = useAppStore((s) => s.loggedInUser);
  const authenticated = useAppStore((s) => s.isAuthenticated);
  return (
    <header className="header-toolbar">
      <div className="header-left">
        <span className="header-brand">NORVANE</span>
      </div>
      <div className="header-right">
        {authenticated ? (
          <span className="header-user">{String(user?.userName ?? user?.userCode ?? '')}</span>
        ) : (
          <button type="button" className="header-button" onClick={() => useAppStore.getState().setLoginOpen(true)}>
            Login
          </button>
        )}
        <button
          type="button"
          className="exit-button"
          aria-label="Exit Application"
          onClick={() => useAppStore.getState().setExitModalOpen(true)}
        >
          ⏻
        </button>
      </div>
    </header>
  );
}

function usePositionModeCheck(open: () => void): void {
  const authenticated = useAppStore((s) => s.isAuthenticated);
  const marketType = useAppStore((s) => s.marketType);
  const userCode = useAppStore((s) => checkedUserCode(s.loggedInUser?.userCode));
  useEffect(() => {
    if (!authenticated || marketType !== 'futures' || !userCode) return undefined;
    const timer = setTimeout(() => {
      guardedInvoke('get_futures_position_mode', { userCode })
        .then((dual) => {
          window.__cachedPositionMode = typeof dual === 'boolean' ? dual : undefined;
          if (dual === false) {
            console.log('⚠️ Futures account is in One-Way Mode. Opening DualPositionModeModal...');
            open();
          }
        })
        .catch((error: unknown) => console.warn('Position mode initial check failed:', error));
    }, POSITION_MODE_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [authenticated, marketType, userCode, open]);
}

/** The sidebar opens out for each user other than the last one seen; logging out forgets that user. */
function useSidebarForNewUser(userCode: string | null): void {
  const last = useRef<string | null>(null);
  useEffect(() => {
    if (!userCode) {
      last.current = null;
      return;
    }
    if (userCode === last.current) return;
    last.current = userCode;
    useAppStore.getState().setSidebarCollapsed(false);
  }, [userCode]);
}

/**
 * The control panel's grid figures: the current market's sessions whose symbol is among its
 * chart-window symbols (all of its sessions when it has none), and how many of those run.
 */
export function gridSessionCounts(
  sessions: readonly Pick<GridSession, 'status' | 'marketType' | 'params'>[],
  market: 'futures' | 'spot',
  chartSymbols: readonly string[],
): { history: number; active: number } {
  const shown = new Set(chartSymbols.map((s) => s.toUpperCase()));
  const counted = sessions.filter(
    (s) => gridSessionMarketType(s) === market && (shown.size === 0 || shown.has(String(s.params?.symbol ?? '').toUpperCase())),
  );
  return { history: counted.length, active: counted.filter((s) => s.status === 'active').length };
}

/** The web part's start time, set once at the root's first render. */
function markAppStart(): void {
  if (window.__appStartTime === undefined) window.__appStartTime = Date.now();
}

export function App() {
  markAppStart();
  const [page, setPage] = useState<PageId>('dashboard');
  const [popup, setPopup] = useState<InternetPopupState>(CLOSED_POPUP);
  const [positionModeOpen, setPositionModeOpen] = useState(false);
  const [lockScreen, setLockScreen] = useState<LockScreen>('none');
  const [tickerShown, setTickerShown] = useState(false);
  const [hoveredRibbonSymbol, setHoveredRibbonSymbol] = useState<string | null>(null);
  const [expandedChart, setExpandedChart] = useState<string | null>(null);
  const vds = useAppStore((s) => s.vdsModeEnabled);
  const isLoggingOut = useAppStore((s) => s.isLoggingOut);
  const connectionStatus = useAppStore((s) => s.connectionStatus);
  const sidebarCollapsed = useAppStore((s) => s.sidebarCollapsed);
  const events = useAppStore((s) => s.events);
  const loginOpen = useAppStore((s) => s.isLoginOpen);
  const authenticated = useAppStore((s) => s.isAuthenticated);
  const userCode = useAppStore((s) => checkedUserCode(s.loggedInUser?.userCode));
  const showGridLevels = useAppStore((s) => s.showGridLevels);
  const marketType = useAppStore((s) => s.marketType);
  const market = marketType === 'spot' ? 'spot' : 'futures';
  const hasChecked = useActiveAssetsStore((s) => s.checkedSymbols[market].length > 0);
  const isAutoRefresh = useAppStore((s) => s.isAuthenticated && s.binanceEnabled && s.autoReconnectEnabled);
  const gridSessions = useGridBotStore((s) => s.sessions);
  const chartSymbols = useAppStore((s) => s.chartWindowSymbols[market]);
  // The standing opportunity signals, handed to every panel that shows them.
  const bgToasts = useSignalsStore((s) => s.signals);
  const portfolioHoldings = useHoldingsStore((s) => s.holdings);
  const activeOrders = useHoldingsStore((s) => s.activeOrders);
  const showOccasionSignals = useAppStore((s) => s.showOccasionSignals);
  const positionAutoClose = useAppStore((s) => s.positionAutoClose);

  useUiLiveness();
  useEventLifetimes(events);

  // A page switch re-checks the background services (on the dashboard) or starts them (elsewhere).
  const switchPage = useCallback((next: PageId) => {
    setPage(next);
    backgroundServiceManager.onPageChange(next).catch((error: unknown) => console.warn('Background services page change failed:', error));
  }, []);
  const openPopup = useCallback((message: string, allowBypass: boolean) => setPopup({ open: true, message, allowBypass }), []);
  const openPositionMode = useCallback(() => setPositionModeOpen(true), []);

  useEffect(() => {
    document.documentElement.classList.add('dark');
    document.documentElement.classList.remove('light');
  }, []);

  useEffect(() => {
    const block = (e: Event): void => e.preventDefault();
    window.addEventListener('contextmenu', block);
    return () => window.removeEventListener('contextmenu', block);
  }, []);

  useEffect(() => startStartupChecks({ openInternetPopup: openPopup }), [openPopup]);

  useEffect(() => {
    void loadSettingsOnStartup();
  }, []);

  // The multi-chart area, once there, is rebuilt when the maximized window has settled.
  useEffect(() => startScreenSetup(() => undefined), []);

  useEffect(() => installCloseHandler(), []);

  useEffect(() => startVersionFlow({ setLockScreen }), []);
  // The device sync's diagnoses lead the debug panel's report.
  useEffect(() => startDiagnosisListeners(), []);

  useEffect(() => startMemoryJanitor(), []);
  // The page's trade statistics and the control panel's exact figures, while the root lives.
  useEffect(() => {
    const stopStats = new FilledStatsCache().install();
    const stopSync = new DetailedStatsSync().install();
    console.log('🌍 App: refresh functions exposed to window');
    return () => {
      stopStats();
      stopSync();
    };
  }, []);
  useEffect(() => startSymbolFollow(), []);
  useEffect(() => startResizeNotice(), []);
  const transition = useTransitionFlags();

  // Streams, bans, address checks and alerts are watched for the life of the page.
  useEffect(() => {
    const supervision = startRootSupervision();
    // The header's manual reconnect runs the market supervision's own reconnect.
    window.__handleMarketReconnect = supervision.handleReconnect;
    return () => {
      if (window.__handleMarketReconnect === supervision.handleReconnect) delete window.__handleMarketReconnect;
      supervision.stop();
    };
  }, []);

  useEffect(() => {
    const onNavigate = (e: Event): void => {
      const detail = (e as CustomEvent<unknown>).detail;
      if (isPageId(detail)) switchPage(detail);
    };
    const onScreenshot = (): void => {
      setPage((current) => {
        if (current !== 'dashboard') console.log('📸 Screenshot için dashboard sayfasına geçiliyor...');
        return current;
      });
      switchPage('dashboard');
    };
    const onOpenLogin = (): void => useAppStore.getState().setLoginOpen(true);
    const onPopup = (e: Event): void => {
      const detail = ((e as CustomEvent<Partial<ShowInternetPopupDetail>>).detail ?? {}) as Partial<ShowInternetPopupDetail>;
      openPopup(detail.message || DEFAULT_POPUP_TEXT, detail.allowBypass === true);
    };
    window.addEventListener('norvane:navigate-page', onNavigate);
    window.addEventListener('switch-to-dashboard-for-screenshot', onScreenshot);
    window.addEventListener('open-login-modal', onOpenLogin);
    window.addEventListener(SHOW_INTERNET_POPUP_EVENT, onPopup);
    // The internet pop-up's "close" answer to an operation that waited for the network.
    const onAppExit = (): void => void closeApplication();
    window.addEventListener(TRIGGER_APP_EXIT_EVENT, onAppExit);
    return () => {
      window.removeEventListener(TRIGGER_APP_EXIT_EVENT, onAppExit);
      window.removeEventListener('norvane:navigate-page', onNavigate);
      window.removeEventListener('switch-to-dashboard-for-screenshot', onScreenshot);
      window.removeEventListener('open-login-modal', onOpenLogin);
      window.removeEventListener(SHOW_INTERNET_POPUP_EVENT, onPopup);
    };
  }, [switchPage, openPopup]);

  useEffect(() => {
    const s = useAppStore.getState();
    if (!s.wakeLockEnabled) s.setWakeLock(true).catch((e: unknown) => console.warn('Wake-lock aktif edilemedi:', e));
    if (typeof Notification !== 'undefined' && Notification.permission === 'default') {
      Notification.requestPermission().catch(() => undefined);
    }
    // Automatic refresh starts off at every start.
    s.setAutoReconnectEnabled(false);
  }, []);

  useEffect(() => {
    if (!authenticated || !userCode) return undefined;
    return startSingleSessionCheck(userCode);
  }, [authenticated, userCode]);

  useSidebarForNewUser(authenticated ? userCode : null);
  usePositionModeCheck(openPositionMode);

  const view = pageView(page);
  const showCharts = authenticated && (hasChecked || chartGridSessions().length > 0);
  const gridCounts = gridSessionCounts(gridSessions, market, chartSymbols ?? []);
  return (
    <div className={`app${vds ? ' vds-mode' : ''}`}>
      <DataSync />
      {isLoggingOut && <LoggingOutOverlay />}
      {popup.open && <InternetPopup state={popup} setState={setPopup} />}
      {transition.display && (
        <div className="display-mode-transition-overlay" data-testid="display-mode-transition">
          <div className="transition-spinner" />
        </div>
      )}
      <div
        className={`display-mode-container${transition.display ? ' transitioning' : ''}${transition.maximize ? ' maximize-transitioning' : ''}`}
      >
        {vds ? (
          <div className="vds-layout" data-layout="vds">
            <HeaderPlaceholder />
            <VdsDashboard />
            <div id="vds-engine-container" style={{ display: 'none' }}>
              <OrdersPanel bgToasts={bgToasts} />
              <GridPanel />
              <OnChainAnalysesPage isVisible={false} />
            </div>
          </div>
        ) : (
          <div className="normal-mode-wrapper" data-layout="desktop">
            <div className="app-container">
              <Sidebar
                currentPage={page}
                onPageChange={switchPage}
                onFirstTimeUserAction={() => useAppStore.getState().setCredentialsOpen(true)}
                bgToasts={bgToasts}
              />
              <div className={`main-content${sidebarCollapsed ? ' sidebar-collapsed' : ''}`}>
                <DesktopHeader />
                <div className={`dashboard-container ${view.dashboardVisible ? 'visible' : 'hidden'}`}>
                  <div className="main-grid">
                    <div className="left-column">
                      <div className="panel-section" data-panel="orders">
                        <OrdersPanel bgToasts={bgToasts} isExpanded={expandedChart !== null} />
                      </div>
                    </div>
                    <div className="right-column">
                      <div className="panel-section" data-panel="grid">
                        <GridPanel />
                      </div>
                    </div>
                  </div>
                  {showCharts && <MultiChartContainer showGridLevels={showGridLevels} onExpandedChange={setExpandedChart} />}
                  <PortfolioTickerRibbon
                    portfolioHoldings={portfolioHoldings}
                    activeOrders={activeOrders}
                    onShowTickerChange={setTickerShown}
                    bgToasts={bgToasts}
                    showOccasionSignals={showOccasionSignals}
                    autoCloseEnabled={positionAutoClose}
                    setAutoCloseEnabled={(v) => useAppStore.getState().setPositionAutoClose(v)}
                    hoveredSymbol={hoveredRibbonSymbol}
                    setHoveredSymbol={setHoveredRibbonSymbol}
                  />
                </div>
                {!view.dashboardVisible && (
                  <div className={`page-content${page === 'onchain-analyses' || page === 'occasion-analyse' ? ' page-content--onchain' : ''}`}>
                    {view.pageHeader && (
                      <div className="page-header">
                        <div className="header-title-container">
                          <h2>
                            Control Panel{' '}
                            <span className="page-header-note">
                              (Market Scan operation may take a while! Be patient and wait till the end of operation.)
                            </span>
                          </h2>
                        </div>
                      </div>
                    )}
                    <div className="page-body" data-page={page}>
                      {page === 'occasion-analyse' && <OccasionAnalysePage />}
                      {page === 'control-panel' && (
                        <ControlPanel
                          connectionStatus={connectionStatus}
                          isAutoRefresh={isAutoRefresh}
                          historyGridSessionCount={gridCounts.history}
                          activeGridSessionCount={gridCounts.active}
                        />
                      )}
                    </div>
                  </div>
                )}
                <div className="onchain-page" data-visible={view.onChainVisible} hidden={!view.onChainVisible}>
                  <OnChainAnalysesPage isVisible={view.onChainVisible} />
                </div>
              </div>
            </div>
          </div>
        )}
      </div>
      {!vds && <IpRestrictionBanner />}
      <ConnectionIndicator status={connectionStatus} />
      <LoginSlot
        open={loginOpen}
        onLoggedIn={(user) => void completeLogin(user)}
        onClose={() => useAppStore.getState().setLoginOpen(false)}
      />
      <FirstRunGate />
      <AutomaticEngine />
      {!vds && <EventNotifications events={events} />}
      <RootSignals
        vds={vds}
        tickerShown={tickerShown && !vds && view.dashboardVisible}
        hoveredRibbonSymbol={hoveredRibbonSymbol}
        setHoveredRibbonSymbol={setHoveredRibbonSymbol}
      />
      <StartupProcessModal />
      {!vds && <AccountDetailModal />}
      <AlgoActivationModal />
      <ExitDialog />
      <DualPositionModeModal isOpen={positionModeOpen} onClose={() => setPositionModeOpen(false)} />
      {!vds && <DebugReportPanel />}
      <UpdateFailedScreen screen={lockScreen} />
    </div>
  );
}
