// The sessions panel's on-chain view: the on-chain page's gauges, figures, outlook and alerts in
// a compact form. Every text from the data is rendered as text.
import { memo, useEffect, useRef, useState, type ReactNode } from 'react';
import { t } from '../shell/i18n';
import {
  GAUGES,
  MAIN_ARC,
  SMALL_ARC,
  TONE_COLOURS,
  TREND_COLOURS,
  TREND_ICONS,
  alertList,
  arcOffset,
  figure,
  gaugeView,
  metricTexts,
  needleAngle,
  outlookIcon,
  signedMillions,
  tipPosition,
  whaleTotal,
} from './onchainFigures';

declare global {
  interface Window {
    __onchainData?: Record<string, unknown> | null;
  }
}

const REFRESH_SPIN_MS = 1200;
const TIP_DELAY_MS = 1000;

interface Tip {
  title: string;
  desc: string;
  interp: string;
}

function readData(): Record<string, unknown> | null {
  const data = window.__onchainData;
  return data && typeof data === 'object' ? data : null;
}

function textOf(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** The hover tooltip: shown after the pointer rested 1 s on a value, following it, gone on leave. */
function useHoverTip() {
  const [shown, setShown] = useState<{ tip: Tip; left: number; top: number } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pointer = useRef({ x: 0, y: 0 });
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const viewport = (): { width: number; height: number } => ({ width: window.innerWidth, height: window.innerHeight });
  const bind = (tip: Tip) => ({
    onMouseEnter: (e: React.MouseEvent) => {
      pointer.current = { x: e.clientX, y: e.clientY };
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setShown({ tip, ...tipPosition(pointer.current, viewport()) }), TIP_DELAY_MS);
    },
    onMouseMove: (e: React.MouseEvent) => {
      pointer.current = { x: e.clientX, y: e.clientY };
      setShown((s) => (s ? { ...s, ...tipPosition(pointer.current, viewport()) } : s));
    },
    onMouseLeave: () => {
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
      setShown(null);
    },
  });
  const view = shown && (
    <div className="grid-onchain-tip" role="tooltip" style={{ left: shown.left, top: shown.top }}>
      <b>{shown.tip.title}</b>
      <p>
        <em>{t('onchain_explanation')}</em> {shown.tip.desc}
      </p>
      <p>
        <em>{t('onchain_interpretation')}</em> {shown.tip.interp}
      </p>
    </div>
  );
  return { bind, view };
}

const tipOf = ([title, desc, interp]: readonly [string, string, string]): Tip => ({ title: t(title), desc: t(desc), interp: t(interp) });

function HalfGauge({ offset, needle, colour, children }: { offset: number; needle: number; colour: string; children?: ReactNode }) {
  return (
    <svg className="grid-onchain-gauge ci-mini-svg" viewBox="0 0 100 56" width="100" height="56" aria-hidden="true">
      <path d="M 5 50 A 45 45 0 0 1 95 50" fill="none" stroke="#1f2937" strokeWidth="8" />
      <path d="M 5 50 A 45 45 0 0 1 95 50" fill="none" stroke={colour} strokeWidth="8" strokeDasharray={SMALL_ARC} strokeDashoffset={offset} />
      <line x1="50" y1="50" x2="50" y2="12" stroke="#e5e7eb" strokeWidth="2" transform={`rotate(${needle} 50 50)`} />
      {children}
    </svg>
  );
}

/** Whether the data flags a figure as made up (its `simulated` map), so the view marks it. */
function isSimulated(data: Record<string, unknown>, key: string): boolean {
  const flags = data.simulated;
  return !!flags && typeof flags === 'object' && (flags as Record<string, unknown>)[key] === true;
}

function SimMark({ on }: { on: boolean }) {
  return on ? (
    <span className="onchain-sim-mark" data-simulated="true" title={t('onchain_simulated_tip')}>
      {t('onchain_simulated_mark')}
    </span>
  ) : null;
}

/**
 * `embedded`: inside the on-chain page, which has its own header and alert log; the view then
 * shows only the gauges, figures and outlook.
 */
function OnchainViewBody({ embedded = false }: { embedded?: boolean }) {
  const [data, setData] = useState<Record<string, unknown> | null>(readData);
  const [spinning, setSpinning] = useState(false);
  const spinTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const { bind, view: tipView } = useHoverTip();
  useEffect(() => {
    const changed = (): void => setData(readData());
    window.addEventListener('onchainDataChanged', changed);
    return () => {
      window.removeEventListener('onchainDataChanged', changed);
      if (spinTimer.current) clearTimeout(spinTimer.current);
    };
  }, []);

  if (!data) {
    return (
      <div className="grid-onchain grid-onchain-loading">
        <span className="grid-spinner" /> {t('onchain_data_loading')}
      </div>
    );
  }

  const refresh = (): void => {
    if (spinning) return;
    setSpinning(true);
    window.dispatchEvent(new Event('requestOnchainDataRefresh'));
    spinTimer.current = setTimeout(() => setSpinning(false), REFRESH_SPIN_MS);
  };

  const gauges = GAUGES.map((spec) => gaugeView(spec, data));
  const metrics = metricTexts(data);
  const unified = figure(data, 'unifiedIndex');
  const outlook = data.outlook && typeof data.outlook === 'object' ? (data.outlook as Record<string, unknown>) : {};
  const outlookColour = /^#[0-9a-fA-F]{3,8}$/.test(textOf(outlook.color)) ? textOf(outlook.color) : '#94a3b8';
  const outlookClass = /^[\w-]{1,40}$/.test(textOf(outlook.class)) ? textOf(outlook.class) : 'neutral';
  const alerts = alertList(data.alertsLog, (k) => t(k));
  const total = whaleTotal(data.alertsLog, (k) => t(k));

  const gaugeBox = (g: (typeof gauges)[number]) => (
    <div key={g.spec.id} className="grid-onchain-gauge-box ci-mini-gauge" data-gauge={g.spec.id} {...bind(tipOf(g.spec.tip))}>
      <div className="grid-onchain-gauge-title ci-mini-label">{t(g.spec.title)}</div>
      <HalfGauge offset={g.dashOffset} needle={g.needle} colour={g.tone ? TONE_COLOURS[g.tone] : '#374151'} />
      <div className="grid-onchain-gauge-value ci-mini-val" style={{ color: g.tone ? TONE_COLOURS[g.tone] : undefined }}>
        {g.text}
        <SimMark on={isSimulated(data, g.spec.valueKey)} />
      </div>
      <div className="grid-onchain-gauge-sub">{t(g.spec.sub)}</div>
      <div className="grid-onchain-trend" style={{ color: g.trend ? TREND_COLOURS[g.trend] : undefined }}>
        {g.trend ? `${TREND_ICONS[g.trend]} ${t(g.spec.trend[g.trend === 'up' ? 0 : g.trend === 'down' ? 1 : 2])}` : '-'}
      </div>
    </div>
  );
  const metric = (tip: readonly [string, string, string], label: ReactNode, value: string, key: string) => (
    <span className="ci-metric-card" {...bind(tipOf(tip))}>
      {label}: <b className="ci-metric-value">{value}</b>
      <SimMark on={isSimulated(data, key)} />
    </span>
  );

  return (
    <div className={`grid-onchain combined-index-view${embedded ? ' grid-onchain--embedded' : ''}`} data-testid="grid-onchain">
      <div className="ci-layout">
        <div className="ci-gauges-section">
          {!embedded && (
            <div className="grid-onchain-head ci-header">
              <span>📊</span>
              <b className="ci-title">NORVANE - OnChain Analyses</b>
              <small className="ci-subtitle">{t('onchain_future_trend_prediction')}</small>
              <button
                type="button"
                className={`grid-onchain-refresh ci-refresh-btn${spinning ? ' spinning refreshing' : ''}`}
                title={t('onchain_refresh_data')}
                onClick={refresh}
              >
                ↻
              </button>
            </div>
          )}
          <div className="grid-onchain-body ci-gauge-row">
            <div className="grid-onchain-gauges ci-gauge-group">
              <div className="ci-gauge-group-row">{gauges.slice(0, 2).map(gaugeBox)}</div>
            </div>
            <div className="grid-onchain-main ci-main-gauge" {...bind(tipOf(['onchain_sentiment_title', 'onchain_unified_desc', 'onchain_unified_interp']))}>
              <svg className="ci-main-svg" viewBox="0 0 240 130" width="150" height="81" aria-hidden="true">
                <path d="M 10 120 A 110 110 0 0 1 230 120" fill="none" stroke="#1f2937" strokeWidth="14" />
                <path d="M 10 120 A 110 110 0 0 1 230 120" fill="none" stroke={outlookColour} strokeWidth="14"
                  strokeDasharray={MAIN_ARC} strokeDashoffset={arcOffset(unified, MAIN_ARC)} />
                <line x1="120" y1="120" x2="120" y2="30" stroke={outlookColour} strokeWidth="3" transform={`rotate(${needleAngle(unified)} 120 120)`} />
              </svg>
              <div className="ci-main-center">
                <div className="grid-onchain-main-value ci-main-num" style={{ color: outlookColour }}>
                  {unified === null ? '-' : String(Math.round(unified))}
                  <SimMark on={isSimulated(data, 'unifiedIndex')} />
                </div>
                <div className="grid-onchain-main-label ci-main-label" style={{ color: outlookColour }}>{textOf(outlook.label) || '-'}</div>
              </div>
            </div>
            <div className="grid-onchain-gauges ci-gauge-group">
              <div className="ci-gauge-group-row">{gauges.slice(2).map(gaugeBox)}</div>
            </div>
          </div>
          <div className="grid-onchain-cards ci-metrics-row">
            {metric(['onchain_eth_gas_title', 'onchain_eth_gas_desc', 'onchain_eth_gas_interp'], 'ETH Gas', metrics.gas, 'ethGasPrice')}
            {metric(['onchain_reserve_inflow_lbl', 'onchain_reserve_desc', 'onchain_reserve_interp'], t('onchain_reserve_inflow_lbl'), metrics.inflow, 'stablecoinInflow')}
            {metric(['onchain_defi_tvl_title', 'onchain_defi_tvl_desc', 'onchain_defi_tvl_interp'], 'DeFi TVL', metrics.tvl, 'defiTvl')}
            {metric(['onchain_active_wallets_title', 'onchain_active_wallets_desc', 'onchain_active_wallets_interp'], t('onchain_active_wallets_lbl'), metrics.wallets, 'activeAddresses')}
            {metric(['onchain_tx_count_title', 'onchain_tx_count_desc_tooltip', 'onchain_tx_count_interp'], t('onchain_tx_count_lbl'), metrics.transactions, 'txCount24h')}
          </div>
          <div className={`grid-onchain-banner ci-trend-banner outlook-${outlookClass} ${outlookClass}`}>
            <span className="ci-trend-icon">{outlookIcon(unified)}</span> <b className="ci-trend-title">{t('onchain_future_trend_banner')}</b>{' '}
            <span className="ci-trend-desc">{textOf(outlook.desc) || '-'}</span>
          </div>
        </div>
        {!embedded && (
          <div className="grid-onchain-alerts ci-alerts-section">
            <div className="grid-onchain-alerts-head ci-alerts-header">
              🔔 {t('onchain_triggered_alarms')} <span className="grid-onchain-alert-count">{alerts.length}</span>
              <span className={`grid-onchain-total ${total > 0 ? 'up' : total < 0 ? 'down' : 'flat'}`}>TOT.: {signedMillions(total)}</span>
            </div>
            {alerts.length === 0 ? (
              <div className="grid-onchain-no-alerts ci-alerts-empty">{t('onchain_no_triggered_alerts')}</div>
            ) : (
              <ul className="ci-alerts-list">
                {alerts.map((a, i) => (
                  <li
                    key={`${a.id}-${i}`}
                    className={`grid-onchain-alert ci-alert-row ${a.category === 'buy' ? 'buy ci-alert-buy' : a.category === 'sell' ? 'sell ci-alert-sell' : 'ci-alert-neutral'}`}
                  >
                    <b className="ci-alert-title">{a.title}</b> <small className="ci-alert-time">{a.time}</small>
                    <div className="ci-alert-msg">{a.message}</div>
                  </li>
                ))}
              </ul>
            )}
          </div>
        )}
      </div>
      {tipView}
    </div>
  );
}

/** Renders on its own data only, not again with each render of the panel that hosts it. */
export const OnchainView = memo(OnchainViewBody);
