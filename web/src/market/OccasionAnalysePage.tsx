// The "occasion-analyse" page: scans one risk tier for strong long and short setups and shows
// the futures and spot rankings and the alerts on the user's holdings. The scan's rules are in
// occasionScan.ts; this page holds its state, storage and views.
import { useEffect, useRef, useState } from 'react';
import type { SymbolRiskTier } from '../analysis';
import { guardedInvoke } from '../exchange-guards';
import { getLanguage, t } from '../shell/i18n';
import { useAppStore } from '../shell/store';
import { readLocal, writeLocal } from '../shell/storeSlices/support';
import { AssetAnalysisPopup, clearPopupCandleCache } from './AssetAnalysisPopup';
import {
  DEFAULT_LIQUIDITY,
  LIQUIDITY_OPTIONS,
  rankings,
  readHoldings,
  readThresholdLevel,
  runTierScan,
  scanVolume,
  guardedScanReads,
  tierThresholds,
  type Holding,
  type ScanResult,
  type SkippedEntry,
} from './occasionScan';
import './occasion.css';

const SCANNED_KEY = 'norvane_occasion_scanned_assets';
const SCAN_TIME_KEY = 'norvane_occasion_last_scan_time';
const TIER_KEY = 'norvane_occasion_risk_level';
const MIN_VOLUME_KEY = 'norvane_occasion_min_volume';
const LEVEL_KEY = 'norvane_occasion_threshold_level';
const PORTFOLIO_KEY = 'norvane_portfolio_symbols';
const HOVER_OPEN_MS = 1000;
const HOVER_CLOSE_MS = 100;
const POPUP_W = 920;
const POPUP_H = 908;

const LEVELS: readonly { level: number; name: string; id: string; key: string; recommended?: boolean }[] = [
  { level: 10, name: 'occasion_ultra_strict', id: 'threshold-btn-ultra', key: 'ultra' },
  { level: 8, name: 'occasion_strong', id: 'threshold-btn-guclu', key: 'guclu', recommended: true },
  { level: 5, name: 'occasion_wide', id: 'threshold-btn-genis', key: 'genis' },
];

function signalWords(language: string): [string, string] {
  if (language === 'TR') return ['Sinyal', 'aktif'];
  if (language === 'RU') return ['Сигнал', 'активно'];
  if (language === 'ZN') return ['信号', '活跃'];
  return ['Signal', 'active'];
}

function readTier(text: string | null): SymbolRiskTier {
  return text === 'medium' || text === 'high' ? text : 'low';
}

function priceText(p: number): string {
  const a = Math.abs(p);
  return p.toFixed(a >= 100 ? 2 : a >= 1 ? 3 : a >= 0.01 ? 4 : 5);
}

function scoreColour(score: number, longAbove: number, shortBelow: number): string {
  return score > longAbove ? '#10b981' : score < shortBelow ? '#ef4444' : '#64748b';
}

function tone(v: number, low: number, high: number, lowInclusive = false): string | undefined {
  if (lowInclusive ? v <= low : v < low) return '#10b981';
  if (lowInclusive ? v >= high : v > high) return '#ef4444';
  return undefined;
}

async function loadHoldings(userCode: string | null): Promise<Holding[]> {
  if (!userCode || useAppStore.getState().isStartupProcessActive) return [];
  let futures: unknown = [];
  let spot: unknown = [];
  try {
    futures = await guardedInvoke('get_futures_positions', { userCode, marketType: 'futures' });
  } catch (error) {
    console.warn('Failed to fetch user futures positions:', error);
  }
  try {
    spot = await guardedInvoke('get_futures_positions', { userCode, marketType: 'spot' });
  } catch (error) {
    console.warn('Failed to fetch user spot balances:', error);
  }
  const holdings = readHoldings(futures, spot);
  if (holdings.length > 0) writeLocal(PORTFOLIO_KEY, JSON.stringify([...new Set(holdings.map((h) => h.symbol.toUpperCase()))]));
  return holdings;
}

function ResultTable({
  rows,
  tier,
  marked,
  side,
  onHover,
  onLeave,
}: {
  rows: ScanResult[];
  tier: SymbolRiskTier;
  marked: (r: ScanResult) => boolean;
  side: 'long' | 'short';
  onHover: (r: ScanResult, el: HTMLElement) => void;
  onLeave: () => void;
}) {
  const { longScoreAbove, shortScoreBelow, minVolume } = tierThresholds(tier);
  return (
    <div className="table-responsive">
    <table className="occasion-table signal-table">
      <thead>
        <tr>
          <th>Symbol</th>
          <th>Price</th>
          <th>Score</th>
          <th>RSI</th>
          <th>MFI</th>
          <th>%K</th>
          <th>%B</th>
          <th>MACD</th>
          <th>Volume</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((r) => {
          const i = r.indicators;
          const surge = i.hasVolumeSurge || r.volume24h >= 1.2 * minVolume;
          const last = r.klines.at(-1);
          const up = last ? last.close > last.open : r.priceChangePercent >= 0;
          return (
            <tr key={r.symbol} className={marked(r) ? `occasion-signal ${side === 'long' ? 'row-signal-long' : 'row-signal-short'}` : undefined} data-symbol={r.symbol}>
              <td className="occasion-symbol symbol-cell" onMouseEnter={(e) => onHover(r, e.currentTarget)} onMouseLeave={onLeave}>
                {r.symbol}
              </td>
              <td>{priceText(r.price)}</td>
              <td>
                <span className="score-badge" style={{ color: scoreColour(i.combinedScore, longScoreAbove, shortScoreBelow) }}>
                  {i.combinedScore}
                </span>
              </td>
              <td style={{ color: tone(i.rsi, 35, 65) }}>{i.rsi.toFixed(1)}</td>
              <td style={{ color: tone(i.mfi, 35, 65) }}>{i.mfi.toFixed(1)}</td>
              <td style={{ color: tone(i.stochK, 25, 75) }}>{i.stochK.toFixed(1)}</td>
              <td style={{ color: tone(i.bbPercentB, 10, 90, true) }}>{i.bbPercentB.toFixed(1)}</td>
              <td style={{ color: i.macdHist > 0 ? '#10b981' : i.macdHist < 0 ? '#ef4444' : undefined }}>{i.macdLine.toFixed(4)}</td>
              <td style={{ color: surge ? (up ? '#10b981' : '#ef4444') : undefined }}>{scanVolume(r.volume24h)}</td>
            </tr>
          );
        })}
      </tbody>
    </table>
    </div>
  );
}

export function OccasionAnalysePage() {
  const language = getLanguage();
  const userCode = useAppStore((s) => (s.isAuthenticated ? (s.loggedInUser?.userCode ?? null) : null));
  const [tier, setTier] = useState<SymbolRiskTier>(() => readTier(readLocal(TIER_KEY)));
  const [level, setLevel] = useState(() => readThresholdLevel(readLocal(LEVEL_KEY)));
  const [liquidity, setLiquidity] = useState(DEFAULT_LIQUIDITY);
  const [results, setResults] = useState<ScanResult[]>([]);
  const [holdings, setHoldings] = useState<Holding[]>([]);
  const [skipped, setSkipped] = useState<SkippedEntry[]>([]);
  const [errors, setErrors] = useState(0);
  const [scanning, setScanning] = useState(false);
  const [progress, setProgress] = useState({ percent: 0, status: '' });
  const [tab, setTab] = useState<'futures' | 'spot' | 'portfolio'>('futures');
  const [filter, setFilter] = useState('');
  const [showSkipped, setShowSkipped] = useState(false);
  const [lastScan, setLastScan] = useState<string | null>(() => readLocal(SCAN_TIME_KEY));
  const [popup, setPopup] = useState<{ result: ScanResult; x: number; y: number } | null>(null);
  const cancelRef = useRef(false);
  const scanningRef = useRef(false);
  const hoverTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  // A new visit starts without the results of an earlier one.
  useEffect(() => {
    try {
      if (readLocal(SCANNED_KEY) !== null) {
        window.localStorage.removeItem(SCANNED_KEY);
        window.localStorage.removeItem(SCAN_TIME_KEY);
        window.dispatchEvent(new CustomEvent('norvane:occasion-scan-completed'));
      }
    } catch (error) {
      console.error('Failed to clear occasion scan results from localStorage on mount:', error);
    }
    const close = (): void => setPopup(null);
    window.addEventListener('norvane:close-occasion-popup', close);
    return () => {
      clearTimeout(hoverTimer.current);
      clearTimeout(closeTimer.current);
      window.removeEventListener('norvane:close-occasion-popup', close);
    };
  }, []);

  useEffect(() => {
    let live = true;
    void loadHoldings(userCode).then((h) => live && setHoldings(h));
    return () => {
      live = false;
    };
  }, [userCode]);

  const scan = async (which: SymbolRiskTier, minVolume?: number): Promise<void> => {
    if (scanningRef.current) return;
    scanningRef.current = true;
    clearPopupCandleCache();
    cancelRef.current = false;
    setScanning(true);
    setProgress({ percent: 0, status: '' });
    setErrors(0);
    setSkipped([]);
    setTier(which);
    const event = (type: string, message: string): void => useAppStore.getState().addEvent({ type, message });
    try {
      const out = await runTierScan(
        which,
        minVolume,
        {
          ...guardedScanReads(),
          sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
          event,
          isCancelled: () => cancelRef.current,
          progress: (percent, status) => setProgress({ percent, status }),
        },
        () => loadHoldings(userCode),
        level,
      );
      setSkipped(out.skipped);
      setErrors(out.errors);
      setLiquidity(out.minVolume);
      if (!out.cancelled) {
        setResults(out.results);
        setHoldings(out.holdings);
        const now = new Date().toISOString();
        setLastScan(now);
        try {
          writeLocal(SCANNED_KEY, JSON.stringify(out.results));
          writeLocal(SCAN_TIME_KEY, now);
          writeLocal(TIER_KEY, which);
          writeLocal(MIN_VOLUME_KEY, String(out.minVolume));
          window.dispatchEvent(new CustomEvent('norvane:occasion-scan-completed'));
        } catch (error) {
          console.error('Failed to save scan results to localStorage:', error);
        }
      }
    } finally {
      scanningRef.current = false;
      setScanning(false);
      setProgress({ percent: 0, status: '' });
    }
  };

  const chooseLevel = (next: number): void => {
    setLevel(next);
    try {
      writeLocal(LEVEL_KEY, String(next));
    } catch (error) {
      console.error('Failed to save threshold level:', error);
    }
    window.dispatchEvent(new CustomEvent('norvane:threshold-level-changed', { detail: { level: next } }));
  };

  const chooseLiquidity = (next: number): void => {
    setLiquidity(next);
    if (!scanning && results.length > 0) void scan(tier, next);
  };

  const hover = (result: ScanResult, el: HTMLElement): void => {
    clearTimeout(closeTimer.current);
    clearTimeout(hoverTimer.current);
    hoverTimer.current = setTimeout(() => {
      const r = el.getBoundingClientRect();
      let x = r.right + 12;
      if (x + POPUP_W > window.innerWidth) x = r.left - 12 - POPUP_W;
      let y = r.top - 10 - POPUP_H;
      x = Math.min(Math.max(x, 10), Math.max(10, window.innerWidth - POPUP_W - 10));
      y = Math.min(Math.max(y, 10), Math.max(10, window.innerHeight - POPUP_H - 10));
      setPopup({ result, x, y });
    }, HOVER_OPEN_MS);
  };
  const leave = (): void => {
    clearTimeout(hoverTimer.current);
    closeTimer.current = setTimeout(() => setPopup(null), HOVER_CLOSE_MS);
  };

  const r = rankings(results, liquidity, tier);
  const [signalWord, activeWord] = signalWords(language);
  const shownHoldings = holdings.filter((h) => h.symbol.toLowerCase().includes(filter.trim().toLowerCase()));
  const alerts = holdings.filter((h) => h.status !== 'normal').length;

  return (
    <div className="occasion-page" data-testid="occasion-page">
      <div className="occasion-sticky-header">
        <div className="occasion-header-card">
          <div className="occasion-header-glow" />
          <div className="occasion-header-content">
            <h2>{t('occasion_title')}</h2>
            <span className="occasion-last">
              {t('occasion_last_scanned')} {lastScan ? new Date(lastScan).toLocaleString() : t('occasion_no_scan_yet')}
            </span>
          </div>
        </div>
        <div className="occasion-controls glassmorphic-panel">
          {(['low', 'medium', 'high'] as const).map((which) => (
            <button key={which} type="button" className={`occasion-scan-btn action-btn risk-${which}-btn${tier === which ? ' active' : ' inactive'}`} disabled={scanning} onClick={() => void scan(which)}>
              {t(`occasion_${which}_risk_scan`)}
            </button>
          ))}
          {scanning && (
            <button
              type="button"
              className="occasion-cancel scanning-btn"
              onClick={() => {
                cancelRef.current = true;
                useAppStore.getState().addEvent({ type: 'warning', message: 'Scanning cancel requested...' });
              }}
            >
              {t('occasion_cancel_scan')}
            </button>
          )}
          <label>
            {t('occasion_liquidity_filter')}{' '}
            <select value={liquidity} onChange={(e) => chooseLiquidity(Number(e.target.value))}>
              {LIQUIDITY_OPTIONS.map((v) => (
                <option key={v} value={v}>
                  {scanVolume(v)}
                  {v === DEFAULT_LIQUIDITY ? ` (${t('occasion_recommended')})` : ''}
                </option>
              ))}
            </select>
          </label>
          <span className="occasion-levels threshold-btn-group">
            <span className="threshold-label">{t('occasion_signal_threshold')}</span>
            {LEVELS.map((l) => (
              <button key={l.id} id={l.id} type="button" disabled={scanning} className={`threshold-btn threshold-${l.key}${level === l.level ? ` active threshold-active-${l.key}` : ''}`}
                onClick={() => chooseLevel(l.level)}
              >
                <span className="threshold-name">{t(l.name)}</span>
                {l.recommended && <span className="threshold-recommended-badge">{t('occasion_recommended')}</span>}
              </button>
            ))}
          </span>
          <button type="button" className="occasion-skipped" onClick={() => setShowSkipped(true)}>
            {t('occasion_skipped_label')} {errors}
          </button>
        </div>
        {scanning && (
          <div className="occasion-progress">
            <div className="progress-bar-bg">
              <div className="progress-bar-fill" style={{ width: `${progress.percent}%` }} />
            </div>
            <span>
              <span className="scanner-dot" /> {t('occasion_scanning_lbl')} {progress.status} ({progress.percent}%)
            </span>
          </div>
        )}
      </div>
      <div className="occasion-tabs">
        <button type="button" className={`tab-btn${tab === 'futures' ? ' active active-tab' : ''}`} onClick={() => setTab('futures')}>
          {t('occasion_futures_market_signals')} ({r.longSignals + r.shortSignals}/{r.long.length})
        </button>
        <button type="button" className={`tab-btn${tab === 'spot' ? ' active active-tab' : ''}`} onClick={() => setTab('spot')}>
          {t('occasion_spot_buy_opp')}
        </button>
        <button
          type="button"
          className={`tab-btn${tab === 'portfolio' ? ' active active-tab' : ''}`}
          onClick={() => {
            setTab('portfolio');
            void loadHoldings(userCode).then(setHoldings);
          }}
        >
          {t('occasion_my_portfolio_alerts')} ({alerts})
        </button>
      </div>
      {results.length === 0 && tab !== 'portfolio' ? (
        <div className="occasion-empty empty-state">{t('occasion_no_scan_data')}</div>
      ) : tab === 'futures' ? (
        <div className="occasion-columns">
          <section className="opportunity-panel">
            <h3>{t('occasion_futures_long_ranking')}</h3>
            <div className="occasion-signal-head panel-header badge-signal">
              {signalWord}: Score &gt; {r.longScoreAbove} · {r.longSignals} {activeWord}
            </div>
            <ResultTable rows={r.long} tier={tier} marked={(x) => x.indicators.combinedScore > r.longScoreAbove} side="long" onHover={hover} onLeave={leave} />
          </section>
          <section className="opportunity-panel">
            <h3>{t('occasion_futures_short_ranking')}</h3>
            <div className="occasion-signal-head panel-header badge-signal">
              {signalWord}: Score &lt; {r.shortScoreBelow} · {r.shortSignals} {activeWord}
            </div>
            <ResultTable rows={r.short} tier={tier} marked={(x) => x.indicators.combinedScore < r.shortScoreBelow} side="short" onHover={hover} onLeave={leave} />
          </section>
        </div>
      ) : tab === 'spot' ? (
        <section className="opportunity-panel">
          <h3>{t('occasion_spot_ranking')}</h3>
          <ResultTable rows={r.long} tier={tier} marked={(x) => x.indicators.combinedScore > r.longScoreAbove} side="long" onHover={hover} onLeave={leave} />
        </section>
      ) : !userCode ? (
        <div className="occasion-empty empty-state">
          {t('occasion_auth_req')} {t('occasion_auth_desc')}
        </div>
      ) : holdings.length === 0 ? (
        <div className="occasion-empty empty-state">
          {t('occasion_no_holdings')} {t('occasion_no_holdings_desc')}
        </div>
      ) : (
        <section className="opportunity-panel">
          <h3>{t('occasion_active_held_assets')}</h3>
          <input placeholder={t('occasion_filter_symbol')} value={filter} onChange={(e) => setFilter(e.target.value)} />
          <div className="table-responsive">
          <table className="occasion-table signal-table">
            <thead>
              <tr>
                <th>Symbol</th>
                <th>Market</th>
                <th>{t('occasion_holding_type')}</th>
                <th>{t('occasion_held_amount')}</th>
                <th>Score</th>
                <th>RSI</th>
                <th>MFI</th>
                <th>%B</th>
                <th>MACD</th>
                <th>{t('occasion_alert_status')}</th>
              </tr>
            </thead>
            <tbody>
              {shownHoldings.map((h) => (
                <tr key={`${h.symbol}-${h.market}-${h.type}`} className={h.status === 'normal' ? undefined : 'row-alert-active'}>
                  <td className="symbol-cell held-symbol">{h.symbol}</td>
                  <td>{h.market}</td>
                  <td>{h.type.replace('_', ' ')}</td>
                  <td>{Number(h.amount.toFixed(5))}</td>
                  <td>{h.combinedScore ?? t('occasion_pending_scan')}</td>
                  <td>{h.details?.rsi.toFixed(1) ?? '-'}</td>
                  <td>{h.details?.mfi.toFixed(1) ?? '-'}</td>
                  <td>{h.details?.bbPercentB.toFixed(1) ?? '-'}</td>
                  <td>{h.details?.macdLine.toFixed(4) ?? '-'}</td>
                  <td>
                    <span className={`alert-badge${h.status === 'overbought_sell' ? ' alert-danger' : h.status === 'oversold_buy' ? ' alert-success' : ''}`}>
                      {t(h.status === 'overbought_sell' ? 'occasion_tp_rec' : h.status === 'oversold_buy' ? 'occasion_buy_alert' : 'occasion_normal_hold')}
                    </span>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          </div>
        </section>
      )}
      {showSkipped && (
        <div className="occasion-modal-overlay" onClick={() => setShowSkipped(false)} role="presentation">
          <div className="occasion-skipped-report occasion-modal-box" role="dialog" onClick={(e) => e.stopPropagation()}>
            <div className="occasion-modal-header">
              <h3>{t('occasion_skipped_details')}</h3>
              <button type="button" className="occasion-modal-close" aria-label={t('occasion_close_report')} onClick={() => setShowSkipped(false)}>
                ×
              </button>
            </div>
            <p>{t('occasion_skipped_desc')}</p>
            <ul className="occasion-modal-list">
              {skipped.map((s) => (
                <li key={s.symbol} className="occasion-modal-item">
                  {s.symbol} <span className="occasion-skipped-badge">{t('occasion_skipped_badge')}</span> {s.reason}
                </li>
              ))}
            </ul>
            <div className="occasion-modal-footer">
              <button type="button" className="occasion-modal-btn" onClick={() => setShowSkipped(false)}>
                {t('occasion_close_report')}
              </button>
            </div>
          </div>
        </div>
      )}
      {popup && (
        <AssetAnalysisPopup
          symbol={popup.result.symbol}
          priceChangePercent={popup.result.priceChangePercent}
          position={{ x: popup.x, y: popup.y }}
          onClose={() => setPopup(null)}
          onMouseEnter={() => clearTimeout(closeTimer.current)}
          onMouseLeave={leave}
          scannedIndicators={popup.result.indicators}
          portfolioHoldings={holdings}
        />
      )}
    </div>
  );
}
