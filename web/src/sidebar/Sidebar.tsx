// The narrow column on the left of the desktop layout: logo and version, the page
// navigation and the settings entry, the update notice, the opportunity badges and, on the
// dashboard, the traded assets with the check boxes that choose what the engine works on.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useActiveAssetsStore } from '../engine';
import { guardedInvoke, UserPriorityManager } from '../exchange-guards';
import { Icon } from '../header/icons';
import { t } from '../shell/i18n';
import { useAppStore } from '../shell/store';
import { Tooltip } from '../supervision';
import { SettingsPopup } from './SettingsPopup';
import {
  buildRows,
  countdownText,
  decideToggle,
  displayedRows,
  isRemovable,
  loadTradeAssetMetrics,
  MAX_CHECKED_PER_MARKET,
  normaliseSymbols,
  readSymbolList,
  withListedSymbols,
  type AssetMarket,
  type Checked,
  type TradeAssetRow,
} from './tradeAssets';
import './sidebar.css';
import { readLocal } from '../shell/storeSlices/support';

export const APP_VERSION_TEXT = 'v. 9.7.5';
const LOGO_URL = 'icons/128x128.png';
const PREVIEW_HIDE_MS = 150;
const USER_ACTION_END_MS = 500;

export type SidebarPage = 'dashboard' | 'onchain-analyses' | 'occasion-analyse' | 'control-panel';

export interface SidebarProps {
  currentPage: string;
  onPageChange: (page: SidebarPage) => void;
  onFirstTimeUserAction?: () => void;
  bgToasts?: ReadonlyArray<{ direction?: string }>;
}


function writeLocal(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // The list is fetched again next time.
  }
}

/** Toggles an asset of the engine's working set, with the login and per-market limits. */
export function toggleTradeAsset(symbol: string, market: AssetMarket | undefined, marketOf: Record<string, AssetMarket>): void {
  const app = useAppStore.getState();
  const assets = useActiveAssetsStore.getState();
  const code = app.isAuthenticated && typeof app.loggedInUser?.userCode === 'string' ? app.loggedInUser.userCode : undefined;
  const outcome = decideToggle(code || undefined, symbol, market, marketOf, assets.checkedSymbols);
  if (outcome.kind === 'login-required') {
    app.addEvent({ type: 'warning', message: 'Login required first' });
    return;
  }
  if (outcome.kind === 'limit') {
    app.addEvent({ type: 'warning', message: `Limited up to ${MAX_CHECKED_PER_MARKET} symbols in the same Market` });
    return;
  }
  if (outcome.kind !== 'toggle') return;
  const list = assets.checkedSymbols[outcome.market];
  const next = list.includes(outcome.symbol) ? list.filter((s) => s !== outcome.symbol) : [...list, outcome.symbol];
  assets.setCheckedSymbolsForMarket(outcome.market, next);
}

interface NavEntry {
  id: SidebarPage | 'settings';
  label: string;
  icon: string;
}

const ENTRIES: readonly NavEntry[] = [
  { id: 'dashboard', label: 'Dashboard', icon: 'house' },
  { id: 'onchain-analyses', label: 'OnChain Analyses', icon: 'gauge' },
  { id: 'occasion-analyse', label: 'Occasion Analyse', icon: 'sparkles' },
  { id: 'control-panel', label: 'Control P.', icon: 'tower' },
  { id: 'settings', label: 'Settings', icon: 'sliders' },
];

function hint(id: NavEntry['id'], loggedIn: boolean, key: string): string {
  switch (id) {
    case 'dashboard':
      return 'Dashboard - Charts and general status';
    case 'onchain-analyses':
      return 'OnChain Analyses - Wallets & Whales';
    case 'occasion-analyse':
      return 'Occasion Analysis - Futures & Spot';
    case 'control-panel':
      return loggedIn ? 'Control Panel - Trade Management' : 'Login required first';
    default:
      return `Settings - Automated Orders (${key}+S)`;
  }
}

// The rows: the stored traded-symbol lists with the control panel's symbols (the assets store's
// lists, so they show from start-up, before the panel was ever opened), until the panel announces
// its own rows.
function useTradeRows(loggedIn: boolean, userCode: string | undefined, checked: Checked, listed: Checked) {
  const [rows, setRows] = useState<TradeAssetRow[]>([]);
  const [marketOf, setMarketOf] = useState<Record<string, AssetMarket>>({});
  const [metricsTick, setMetricsTick] = useState(0);
  const metrics = useMemo(
    () => (loggedIn && userCode && metricsTick >= 0 ? loadTradeAssetMetrics(readLocal, userCode) : {}),
    [loggedIn, userCode, metricsTick],
  );
  const reloadMetrics = useCallback(() => setMetricsTick((n) => n + 1), []);

  // Rebuilt from the stored symbol lists whenever the checked lists, the listed ones or the user change.
  const [builtFor, setBuiltFor] = useState<{ loggedIn: boolean; userCode?: string; checked: Checked; listed: Checked } | null>(null);
  const stale =
    !builtFor ||
    builtFor.loggedIn !== loggedIn ||
    builtFor.userCode !== userCode ||
    builtFor.checked !== checked ||
    builtFor.listed !== listed;
  if (stale) {
    setBuiltFor({ loggedIn, userCode, checked, listed });
    if (!loggedIn || !userCode) {
      setRows([]);
      setMarketOf({});
    } else {
      const built = buildRows(
        withListedSymbols(readSymbolList(readLocal, userCode, 'spot'), listed.spot),
        withListedSymbols(readSymbolList(readLocal, userCode, 'futures'), listed.futures),
        checked,
      );
      if (built.rows.length > 0) {
        setRows(built.rows);
        setMarketOf(built.market);
      }
    }
  }

  // Both stored lists empty: the traded symbols come from the trade history.
  useEffect(() => {
    if (!loggedIn || !userCode) return undefined;
    if (readSymbolList(readLocal, userCode, 'spot').length > 0 || readSymbolList(readLocal, userCode, 'futures').length > 0) {
      return undefined;
    }
    let live = true;
    const fetchList = (marketType: AssetMarket) =>
      guardedInvoke('get_traded_symbols', { userCode, marketType, quoteSuffix: 'USDT' }).then((answer) =>
        normaliseSymbols(answer).sort(),
      );
    Promise.all([fetchList('spot'), fetchList('futures')])
      .then(([spot, futures]) => {
        if (!live) return;
        writeLocal(`tradeHistory:symbols:${userCode}:spot`, JSON.stringify(spot));
        writeLocal(`tradeHistory:symbols:${userCode}:futures`, JSON.stringify(futures));
        const held = useActiveAssetsStore.getState().symbolsByMarket;
        const built = buildRows(withListedSymbols(spot, held.spot), withListedSymbols(futures, held.futures), checked);
        if (built.rows.length === 0) return;
        setRows(built.rows);
        setMarketOf(built.market);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [loggedIn, userCode, checked]);

  useEffect(() => {
    const onChanged = (e: Event): void => {
      reloadMetrics();
      const detail = (e as CustomEvent<{ rows?: unknown; symbolMarket?: unknown }>).detail;
      const given = Array.isArray(detail?.rows)
        ? (detail.rows as Array<{ symbol?: unknown; marketType?: unknown }>)
            .filter((r) => r && typeof r.symbol === 'string' && (r.marketType === 'spot' || r.marketType === 'futures'))
            .map((r) => ({ symbol: String(r.symbol).trim().toUpperCase(), marketType: r.marketType as AssetMarket }))
        : [];
      if (given.length > 0) {
        setRows(given);
        const map: Record<string, AssetMarket> = {};
        for (const r of given) map[r.symbol] = r.marketType;
        setMarketOf(map);
      } else {
        setRows([]);
        const sm = detail?.symbolMarket;
        setMarketOf(sm && typeof sm === 'object' ? { ...(sm as Record<string, AssetMarket>) } : {});
      }
    };
    window.addEventListener('controlPanelSymbolsChanged', onChanged);
    return () => window.removeEventListener('controlPanelSymbolsChanged', onChanged);
  }, [reloadMetrics]);

  return { rows, marketOf, metrics };
}

export function Sidebar({ currentPage, onPageChange, onFirstTimeUserAction, bgToasts = [] }: SidebarProps) {
  const collapsed = useAppStore((s) => s.sidebarCollapsed);
  const loggedIn = useAppStore((s) => s.isAuthenticated);
  const rawCode = useAppStore((s) => s.loggedInUser?.userCode);
  const userCode = typeof rawCode === 'string' && rawCode !== '' ? rawCode : undefined;
  const settingsOpen = useAppStore((s) => s.isSettingsOpen);
  const platform = useAppStore((s) => s.platform);
  const update = useAppStore((s) => s.versionUpdateInfo);
  const language = useAppStore((s) => s.settings.language) || 'EN';
  const autoAlgo = useAppStore((s) => s.autoAlgoMode);
  const checked = useActiveAssetsStore((s) => s.checkedSymbols);
  const errorSymbols = useActiveAssetsStore((s) => s.errorSymbols);
  const [preview, setPreview] = useState(false);
  const element = useRef<HTMLElement | null>(null);
  const listed = useActiveAssetsStore((s) => s.symbolsByMarket);
  const { rows, marketOf, metrics } = useTradeRows(loggedIn, userCode, checked, listed);
  const key = platform === 'macos' ? 'Cmd' : 'Ctrl';

  useEffect(() => {
    if (collapsed) return undefined;
    const onPress = (e: Event): void => {
      if (element.current && !element.current.contains(e.target as Node)) useAppStore.getState().toggleSidebar();
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [collapsed]);

  const collapseIfExpanded = (): void => {
    if (!useAppStore.getState().sidebarCollapsed) useAppStore.getState().toggleSidebar();
  };

  const navigate = (entry: NavEntry): void => {
    const disabled = entry.id === 'control-panel' && !loggedIn;
    if (disabled) {
      if (onFirstTimeUserAction) {
        onFirstTimeUserAction();
        collapseIfExpanded();
      }
      return;
    }
    const priority = UserPriorityManager.getInstance();
    if (entry.id === 'settings') {
      const action = priority.startUserAction('open_settings_form', 'form', 'desktop', 5_000);
      useAppStore.getState().setSettingsOpen(true);
      collapseIfExpanded();
      setTimeout(() => priority.endUserAction(action), USER_ACTION_END_MS);
      return;
    }
    const action = priority.startUserAction(`page_change_${entry.id}`, 'page', 'desktop', 3_000);
    onPageChange(entry.id);
    collapseIfExpanded();
    setTimeout(() => priority.endUserAction(action), USER_ACTION_END_MS);
  };

  const shownRows = useMemo(() => displayedRows(loggedIn, rows, checked, metrics), [loggedIn, rows, checked, metrics]);
  const shorts = bgToasts.filter((b) => b.direction === 'short').length;
  const longs = bgToasts.filter((b) => b.direction === 'long').length;
  const mandatory = update.updateType === 'mandatory';

  return (
    <aside ref={element} className={`sidebar${collapsed ? ' collapsed' : ''}`}>
      <div className="sidebar-header">
        {!collapsed && (
          <div className="sidebar-brand">
            <div className="logo">
              <div className="logo-icon">
                <img src={LOGO_URL} alt="NORVANE Logo" />
              </div>
              <span className="logo-text">NORVANE</span>
            </div>
            <span className="version-text">{APP_VERSION_TEXT}</span>
          </div>
        )}
        <Tooltip content={collapsed ? 'Expand sidebar' : 'Collapse sidebar'} position="right">
          <button
            type="button"
            className="sidebar-toggle"
            aria-label={collapsed ? 'Expand sidebar' : 'Collapse sidebar'}
            onClick={() => useAppStore.getState().toggleSidebar()}
          >
            <Icon name={collapsed ? 'chevron-right' : 'chevron-left'} />
          </button>
        </Tooltip>
      </div>
      <nav className="sidebar-nav">
        <ul className="nav-list">
          {ENTRIES.map((entry) => {
            const disabled = entry.id === 'control-panel' && !loggedIn;
            const classes = [
              'nav-item',
              entry.id === currentPage ? 'active' : '',
              disabled ? 'disabled' : '',
              entry.id === 'settings' && autoAlgo ? 'disabled-settings-auto' : '',
            ].filter(Boolean);
            return (
              <li key={entry.id}>
                <Tooltip content={hint(entry.id, loggedIn, key)} position="right" disabled={!collapsed} autoHideMs={3_000}>
                  <button
                    type="button"
                    className={classes.join(' ')}
                    aria-label={entry.label}
                    data-page={entry.id}
                    onClick={() => navigate(entry)}
                    onMouseEnter={
                      entry.id === 'settings'
                        ? () => {
                            if (window._settingsHoverTimeout !== undefined) clearTimeout(window._settingsHoverTimeout);
                            setPreview(true);
                          }
                        : undefined
                    }
                    onMouseLeave={
                      entry.id === 'settings'
                        ? () => {
                            window._settingsHoverTimeout = setTimeout(() => {
                              if (window._isInsideSettingsPopup !== true) setPreview(false);
                            }, PREVIEW_HIDE_MS);
                          }
                        : undefined
                    }
                  >
                    <span className="nav-icon">
                      <Icon name={entry.icon} size={20} />
                    </span>
                    {entry.id === 'occasion-analyse' && shorts > 0 && (
                      <span className="nav-badge nav-badge-pending" style={{ top: 2, left: 2, background: '#ef4444' }}>
                        {shorts}
                      </span>
                    )}
                    {entry.id === 'occasion-analyse' && longs > 0 && (
                      <span className="nav-badge nav-badge-accepted" style={{ top: 2, right: 2, left: 'auto', bottom: 'auto', background: '#15803d' }}>
                        {longs}
                      </span>
                    )}
                    {!collapsed && <span className="nav-label">{entry.label}</span>}
                  </button>
                </Tooltip>
              </li>
            );
          })}
          {loggedIn && currentPage === 'dashboard' && (
            <li>
              <Tooltip content="Trade Assets - Expand for Selecting" position="right" autoHideMs={3_000}>
                <button
                  type="button"
                  className="nav-item"
                  aria-label="Trade Assets selection"
                  onClick={() => {
                    if (useAppStore.getState().sidebarCollapsed) useAppStore.getState().toggleSidebar();
                  }}
                >
                  <span className="nav-icon">
                    <Icon name="list-checks" size={20} />
                  </span>
                  {!collapsed && <span className="nav-label">Trade Assets</span>}
                </button>
              </Tooltip>
            </li>
          )}
          {update.updateType !== 'none' && (
            <li>
              <Tooltip content={t(mandatory ? 'new_version_auto_update' : 'new_version_available', language)} position="right" autoHideMs={5_000}>
                <button
                  type="button"
                  className={`nav-item ${mandatory ? 'nav-item-update-red' : 'nav-item-update-yellow'}`}
                  aria-label="Sürüm Güncelleme"
                  disabled={update.updateInProgress}
                  onClick={() => window.dispatchEvent(new CustomEvent('triggerQiroUpdate'))}
                >
                  {mandatory && collapsed ? (
                    <span className="nav-update-countdown">{countdownText(update.countdown)}</span>
                  ) : (
                    <span className="nav-icon">
                      <Icon name="download" size={20} />
                    </span>
                  )}
                  {!collapsed && (
                    <span className="nav-label font-bold">
                      {t('update_btn', language)}
                      {mandatory ? ` (${countdownText(update.countdown)})` : ''}
                    </span>
                  )}
                </button>
              </Tooltip>
            </li>
          )}
        </ul>
      </nav>
      {!collapsed && loggedIn && <div className="sidebar-divider" />}
      {!collapsed && loggedIn && currentPage === 'dashboard' && shownRows.length > 0 && (
        <div className="sidebar-tradeassets">
          <div className="sidebar-tradeassets-list">
            {shownRows.map((row) => {
              const isOn = checked[row.marketType].includes(row.symbol);
              const removable = isRemovable(metrics[`${row.marketType}:${row.symbol}`]);
              const error = errorSymbols?.some((e) => e.symbol === row.symbol && e.marketType === row.marketType);
              return (
                <button
                  key={`${row.marketType}:${row.symbol}`}
                  type="button"
                  className="sidebar-tradeassets-row"
                  data-symbol={row.symbol}
                  data-market={row.marketType}
                  onClick={() => toggleTradeAsset(row.symbol, row.marketType, marketOf)}
                >
                  <input
                    type="checkbox"
                    className="sidebar-tradeassets-checkbox"
                    checked={isOn}
                    onClick={(e) => e.stopPropagation()}
                    onChange={() => toggleTradeAsset(row.symbol, row.marketType, marketOf)}
                  />
                  <span
                    className={`sidebar-tradeassets-symbol sidebar-tradeassets-symbol--${row.marketType}${
                      removable ? ' sidebar-tradeassets-symbol--removable' : ''
                    }`}
                    style={error ? { color: 'rgb(234, 179, 8)' } : undefined}
                  >
                    {row.symbol}
                  </span>
                </button>
              );
            })}
          </div>
        </div>
      )}
      <div className="sidebar-footer" />
      <SettingsPopup
        isOpen={settingsOpen || preview}
        isReadOnly={!settingsOpen}
        onClose={() => {
          useAppStore.getState().setSettingsOpen(false);
          setPreview(false);
        }}
      />
    </aside>
  );
}
