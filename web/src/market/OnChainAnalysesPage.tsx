// The on-chain analysis page. It stays mounted the whole run (the data cycle, its alerts and the
// published result go on while another page shows); hidden it renders nothing, and in VDS mode
// only an empty engine element. The gauges and figures are the sessions panel's on-chain view,
// embedded; every text from outside is rendered as text.
import { useEffect, useReducer, useRef, useState } from 'react';
import { AreaSeries, LineSeries, type IChartApi, type UTCTimestamp } from 'lightweight-charts';
import { alertList, OnchainView, signedMillions, whaleTotal } from '../grid';
import { t } from '../shell/i18n';
import { getOnChainAlertsFromDb, NorvaneDB, saveOnChainAlertToDb } from '../shell/norvaneDb';
import { createPriceChart } from '../shell/priceChart';
import { useAppStore } from '../shell/store';
import { readLocal, writeLocal } from '../shell/storeSlices/support';
import { ALERT_RANGES, ALERT_SETTING_KEYS, beepFrequency, readAlertSettings, type AlertSettings, type OnchainAlertEntry } from './onchainAlerts';
import { OnchainEngine } from './onchainEngine';
import { historySeries } from './onchainModel';
import { saveReport } from './onchainReport';
import { defaultSourceServices, ONCHAIN_HOST_KEYS, SOURCE_NAMES, sourceEntry, type HostName } from './onchainSources';
import { Settler } from './settler';
import './onchain.css';

export interface OnchainToast {
  id: string;
  category: string;
  title: string;
  message: string;
  params: string[];
}

export interface OnChainAnalysesPageProps {
  isVisible?: boolean;
  onTriggerToast?: (toast: OnchainToast) => void;
}

let audio: AudioContext | null = null;

function beep(alert: OnchainAlertEntry): void {
  if (useAppStore.getState().settings.soundAlerts === false) return;
  try {
    audio ??= new AudioContext();
    const osc = audio.createOscillator();
    const gain = audio.createGain();
    osc.type = 'sine';
    osc.frequency.value = beepFrequency(alert.category);
    gain.gain.setValueAtTime(0.15, audio.currentTime);
    gain.gain.exponentialRampToValueAtTime(0.01, audio.currentTime + 0.3);
    osc.connect(gain).connect(audio.destination);
    osc.start();
    osc.stop(audio.currentTime + 0.3);
  } catch (error) {
    console.warn('Audio Context beep play blocked/failed:', error);
  }
}

function makeEngine(): OnchainEngine {
  return new OnchainEngine({
    now: () => Date.now(),
    random: Math.random,
    setTimeout: (fn, ms) => window.setTimeout(fn, ms),
    clearTimeout: (h) => window.clearTimeout(h as number),
    setInterval: (fn, ms) => window.setInterval(fn, ms),
    clearInterval: (h) => window.clearInterval(h as number),
    sources: defaultSourceServices,
    readSetting: readLocal,
    writeSetting: writeLocal,
    translate: (k) => t(k),
    saveAlert: (a) => saveOnChainAlertToDb({ ...a }),
    toast: () => undefined,
    beep,
    publish: (data) => {
      window.__onchainData = data;
      window.dispatchEvent(new Event('onchainDataChanged'));
    },
  });
}

function useEngine(live: boolean, toast: (a: OnchainAlertEntry) => void): OnchainEngine {
  const [engine] = useState(makeEngine);
  useEffect(() => engine.setToastSink(toast), [engine, toast]);
  useEffect(() => {
    engine.start(live);
    void getOnChainAlertsFromDb(100).then((list) => engine.replaceAlerts(list as unknown as OnchainAlertEntry[]));
    const refresh = (): void => {
      console.log('🔄 Remote on-chain refresh request received, updating data...');
      void engine.refresh();
    };
    const settings = (): void => engine.applySettings(readAlertSettings(readLocal));
    window.addEventListener('requestOnchainDataRefresh', refresh);
    window.addEventListener('settingsUpdated', settings);
    return () => {
      engine.stop();
      window.removeEventListener('requestOnchainDataRefresh', refresh);
      window.removeEventListener('settingsUpdated', settings);
    };
  }, [engine, live]);
  return engine;
}

function ToastStack({ toasts }: { toasts: OnchainToast[] }) {
  return (
    <div className="onchain-toasts">
      {toasts.map((x) => {
        const [a] = alertList([x], (k) => t(k));
        return (
          <div key={x.id} className={`onchain-toast ${x.category}`} role="status">
            <b>{a?.title}</b>
            <div>{a?.message}</div>
          </div>
        );
      })}
    </div>
  );
}

function HistoryChart({ engine }: { engine: OnchainEngine }) {
  const box = useRef<HTMLDivElement | null>(null);
  const chart = useRef<{ api: IChartApi; set: (h: OnchainEngine['figures']['fngHistory']) => void } | null>(null);
  const history = engine.figures.fngHistory;
  useEffect(() => {
    if (!box.current) return;
    const api = createPriceChart(box.current, {
      height: 220,
      autoSize: true,
      layout: { background: { color: 'transparent' }, textColor: '#94a3b8' },
      grid: { vertLines: { color: '#1f2937' }, horzLines: { color: '#1f2937' } },
      timeScale: { timeVisible: true, secondsVisible: false },
    });
    const integer = { type: 'price' as const, precision: 0, minMove: 1 };
    const combined = api.addSeries(AreaSeries, { lineColor: '#4ECDC4', topColor: 'rgba(78,205,196,0.35)', bottomColor: 'rgba(78,205,196,0.02)', priceFormat: integer });
    const fng = api.addSeries(LineSeries, { color: '#FFD93D', lineWidth: 2, priceFormat: integer });
    const whale = api.addSeries(LineSeries, { color: '#3b82f6', lineWidth: 2, priceFormat: integer });
    chart.current = {
      api,
      set: (h) => {
        const s = historySeries(h);
        combined.setData(s.map((p) => ({ time: p.time as UTCTimestamp, value: p.combined })));
        fng.setData(s.map((p) => ({ time: p.time as UTCTimestamp, value: p.fng })));
        whale.setData(s.map((p) => ({ time: p.time as UTCTimestamp, value: p.whale })));
        api.timeScale().fitContent();
      },
    };
    return () => {
      chart.current = null;
      api.remove();
    };
  }, []);
  useEffect(() => chart.current?.set(history), [history]);
  return <div className="onchain-history-chart chart-container-wrapper" ref={box} data-points={history.length} />;
}

const NUMBER_FIELDS: { key: keyof typeof ALERT_RANGES; label: string }[] = [
  { key: 'minFng', label: 'onchain_extreme_fear_threshold' },
  { key: 'maxFng', label: 'onchain_extreme_greed_threshold' },
  { key: 'whaleValue', label: 'onchain_whale_transfer_limit' },
  { key: 'maxGas', label: 'onchain_eth_gas_limit' },
  { key: 'minTakerBuy', label: 'onchain_taker_buy_threshold' },
];

function writeSettings(s: AlertSettings): void {
  writeLocal(ALERT_SETTING_KEYS.enabled, String(s.enabled));
  writeLocal(ALERT_SETTING_KEYS.muted, String(s.muted));
  for (const { key } of NUMBER_FIELDS) writeLocal(ALERT_SETTING_KEYS[key], String(s[key]));
}

/** Stores one threshold and hands the settings to the engine. */
function applyThreshold(engine: OnchainEngine, name: keyof typeof ALERT_RANGES, n: number): void {
  const next = { ...engine.settings, [name]: n };
  writeSettings(next);
  engine.applySettings(next);
}

export function ThresholdEditor({ engine, name, label }: { engine: OnchainEngine; name: keyof typeof ALERT_RANGES; label: string }) {
  const [min, max, step] = ALERT_RANGES[name];
  const [draft, setDraft] = useState<number | null>(null);
  // A dragged slider applies once it settles: each step only moves the shown value.
  const [settler] = useState(
    () =>
      new Settler<number>(
        (n) => {
          setDraft(null);
          applyThreshold(engine, name, n);
        },
        { setTimeout: (fn, ms) => window.setTimeout(fn, ms), clearTimeout: (h) => window.clearTimeout(h as number) },
      ),
  );
  useEffect(() => () => settler.settle(), [settler]);
  const parse = (text: string): number | null => {
    const n = Number(text);
    return Number.isFinite(n) && text.trim() !== '' ? Math.min(max, Math.max(min, n)) : null;
  };
  const shown = draft ?? engine.settings[name];
  return (
    <label className="alerts-input-group" data-setting={name}>
      <span className="alerts-input-label">{t(label)}</span>
      <input
        className="alerts-input"
        type="number"
        min={min}
        max={max}
        step={step}
        value={shown}
        onChange={(e) => {
          const n = parse(e.target.value);
          if (n === null) return;
          settler.cancel();
          setDraft(null);
          applyThreshold(engine, name, n);
        }}
      />
      <input
        className="alerts-range-slider"
        type="range"
        min={min}
        max={max}
        step={step}
        value={shown}
        onChange={(e) => {
          const n = parse(e.target.value);
          if (n === null) return;
          setDraft(n);
          settler.step(n);
        }}
        onPointerUp={() => settler.settle()}
        onKeyUp={() => settler.settle()}
        onBlur={() => settler.settle()}
      />
    </label>
  );
}

function AlertsCard({ engine, onSaved }: { engine: OnchainEngine; onSaved: () => void }) {
  const s = engine.settings;
  const change = (next: AlertSettings): void => {
    writeSettings(next);
    engine.applySettings(next);
  };
  const alerts = alertList(engine.alerts, (k) => t(k));
  const total = whaleTotal(engine.alerts, (k) => t(k));
  return (
    <section className="onchain-card onchain-alerts" data-testid="onchain-alerts">
      <header className="onchain-card-header">
        <h3 className="onchain-card-title">{t('onchain_smart_alerts_title')}</h3>
        <button type="button" onClick={onSaved}>{t('onchain_save_settings')}</button>
        <label>
          <input type="checkbox" checked={s.enabled} onChange={(e) => change({ ...s, enabled: e.target.checked })} /> {t('onchain_alerts_enabled')}
        </label>
        <button type="button" onClick={() => change({ ...s, muted: !s.muted })}>{t(s.muted ? 'onchain_alerts_unmute' : 'onchain_alerts_mute')}</button>
      </header>
      <div className="onchain-thresholds alerts-config">
        {NUMBER_FIELDS.map(({ key, label }) => (
          <ThresholdEditor key={key} engine={engine} name={key} label={label} />
        ))}
      </div>
      <div className="onchain-alert-log-head">
        🔔 {t('onchain_triggered_alarms')} <span className="onchain-alert-count">{alerts.length}</span>
        <span className={`onchain-total ${total > 0 ? 'up' : total < 0 ? 'down' : 'flat'}`}>TOT.: {signedMillions(total)}</span>
        <button
          type="button"
          onClick={() => {
            engine.clearAlerts();
            NorvaneDB.onChainAlerts.clear().catch(() => undefined);
          }}
        >
          {t('onchain_clear')}
        </button>
      </div>
      {alerts.length === 0 ? (
        <div className="onchain-no-alerts">{t('onchain_no_triggered_alerts')}</div>
      ) : (
        <ul className="onchain-alert-log alerts-log-container">
          {alerts.map((a, i) => (
            <li key={`${a.id}-${i}`} className={`onchain-alert alerts-log-row log-${a.category === 'buy' || a.category === 'sell' ? a.category : 'neutral'}`}>
              <div className="alerts-log-header">
                <b>{a.title}</b> <small className="alerts-log-time">{a.time}</small>
              </div>
              <div>{a.message}</div>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

const usd = (v: number): string => (v >= 1e6 ? `${(v / 1e6).toFixed(1)}M USD` : `${(v / 1e3).toFixed(0)}K USD`);

function WhaleFeed({ engine }: { engine: OnchainEngine }) {
  return (
    <section className="onchain-card onchain-whales" data-testid="onchain-whale-feed">
      <header className="onchain-card-header">
        <h3 className="onchain-card-title">{t('onchain_whale_alerts_title')}</h3>
        <span className="onchain-live">{t('onchain_live_feed')}</span>
        <span className="onchain-sim-mark" data-simulated="true" title={t('onchain_simulated_tip')}>
          {t('onchain_simulated_mark')}
        </span>
      </header>
      <div className="onchain-whale-scroll whale-feed-container">
        <table>
          <thead>
            <tr>
              <th>{t('onchain_time')}</th>
              <th>{t('onchain_chain')}</th>
              <th>{t('onchain_transfer_amount')}</th>
              <th>{t('onchain_transfer_type')}</th>
              <th>{t('onchain_effect_direction')}</th>
            </tr>
          </thead>
          <tbody>
            {engine.figures.whaleFeed.map((w) => (
              <tr key={w.id} className={`${w.flowType}${w.isNew ? ' new row-new' : ''}`} data-simulated="true" title={`${w.fromAddr} → ${w.toAddr}`}>
                <td>{w.time}</td>
                <td>
                  <span className={`blockchain-badge chain-${w.blockchain}`}>{w.blockchain.toUpperCase()}</span>
                </td>
                <td>
                  {w.amount.toLocaleString('en-US', { maximumFractionDigits: 2 })} {w.token} <small>({usd(w.valueUsd)})</small>
                </td>
                <td>
                  <span className={`flow-badge flow-${w.flowType}`}>
                    {t(w.flowType === 'inflow' ? 'onchain_flow_exchange_inflow' : w.flowType === 'outflow' ? 'onchain_flow_exchange_outflow' : 'onchain_flow_wallet_to_wallet')}
                  </span>
                </td>
                <td>{t(w.flowType === 'inflow' ? 'onchain_flow_selling_pressure' : w.flowType === 'outflow' ? 'onchain_flow_accumulation' : 'signal_neutral')}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </section>
  );
}

function OrderFlow({ engine }: { engine: OnchainEngine }) {
  const f = engine.figures;
  const data = window.__onchainData ?? {};
  const ratio = typeof data.whaleAccumulationRatio === 'number' ? data.whaleAccumulationRatio : 50;
  const sim = (data.simulated ?? {}) as Record<string, boolean>;
  const mark = (key: string) =>
    sim[key] ? (
      <span className="onchain-sim-mark" data-simulated="true" title={t('onchain_simulated_tip')}>
        {t('onchain_simulated_mark')}
      </span>
    ) : null;
  return (
    <section className="onchain-card onchain-flow" data-testid="onchain-order-flow">
      <h3 className="onchain-card-title">{t('onchain_order_flow_network_health')}</h3>
      <div className="onchain-flow-grid network-health-grid">
        <div className="network-health-card">
          {t('onchain_taker_buy_label')}: <b>{f.takerLatest.toFixed(2)}%</b> · {t('onchain_taker_sell_label')}: <b>{(100 - f.takerLatest).toFixed(2)}%</b>
          {mark('binanceTakerBuyRatio')}
        </div>
        <div className="network-health-card">ETH Gas: <b>{f.gas ?? '-'} Gwei</b>{mark('ethGasPrice')}</div>
        <div className="network-health-card">{t('onchain_total_locked_tvl')}: <b>${((f.tvl ?? 89_400_000_000) / 1e9).toFixed(2)}B</b>{mark('defiTvl')}</div>
        <div className="network-health-card">{t('onchain_active_addresses_title')}: <b>{f.activeAddresses.toLocaleString('en-US')}</b>{mark('activeAddresses')}</div>
        <div className="network-health-card">{t('onchain_tx_count_lbl')}: <b>{f.txCount24h.toLocaleString('en-US')}</b>{mark('txCount24h')}</div>
        <div className="network-health-card">{t('onchain_stablecoin_reserve_inflow')}: <b>+{(f.stablecoinInflow / 1e6).toFixed(0)}M$</b>{mark('stablecoinInflow')}</div>
      </div>
      <div className="onchain-weight">
        {t('onchain_whale_buying_weight')}: <b>{ratio.toFixed(1)}%</b> {t(ratio >= 55 ? 'onchain_bull_lbl' : ratio >= 45 ? 'onchain_neutral_lbl' : 'onchain_bear_lbl')}
        {mark('whaleAccumulationRatio')}
        <div className="onchain-weight-bar bar-track">
          <span className={`bar-fill ${ratio >= 50 ? 'bullish' : 'bearish'}`} style={{ width: `${Math.min(100, Math.max(0, ratio))}%` }} />
        </div>
      </div>
      <p className="onchain-macro">
        <b>{t('onchain_macro_assessment')}:</b> {t('onchain_macro_desc').replace('{0}', f.takerLatest.toFixed(2))}
      </p>
    </section>
  );
}

const SOURCE_LABELS: Record<HostName, string> = {
  fng: 'onchain_source_fng',
  futuresData: 'onchain_source_futures_data',
  ethRpc: 'onchain_source_eth_rpc',
  tvl: 'onchain_source_tvl',
};

/**
 * The sources' addresses as browser settings. An address is taken when the field is left or
 * Enter is pressed: a valid one (or an empty field, which clears it) is stored and the figures
 * are fetched again at once; an invalid one is marked and not stored.
 */
function SourcesPanel({ engine }: { engine: OnchainEngine }) {
  const stored = (): Record<HostName, string> =>
    Object.fromEntries(SOURCE_NAMES.map((n) => [n, readLocal(ONCHAIN_HOST_KEYS[n]) ?? ''])) as Record<HostName, string>;
  const [drafts, setDrafts] = useState(stored);
  const [invalid, setInvalid] = useState<Partial<Record<HostName, boolean>>>({});
  const take = (name: HostName): void => {
    const entry = sourceEntry(drafts[name]);
    setInvalid((x) => ({ ...x, [name]: entry === null }));
    if (entry === null) return;
    setDrafts((x) => ({ ...x, [name]: entry }));
    if (entry === (readLocal(ONCHAIN_HOST_KEYS[name]) ?? '')) return;
    writeLocal(ONCHAIN_HOST_KEYS[name], entry);
    engine.sourcesChanged();
  };
  return (
    <section className="onchain-card onchain-sources" data-testid="onchain-sources" data-html2canvas-ignore>
      <h3>{t('onchain_sources')}</h3>
      <p className="onchain-sources-hint">{t('onchain_sources_hint')}</p>
      {SOURCE_NAMES.map((name) => (
        <label key={name} data-source={name}>
          <span>{t(SOURCE_LABELS[name])}</span>
          <input
            type="url"
            inputMode="url"
            spellCheck={false}
            maxLength={2048}
            placeholder="https://"
            value={drafts[name]}
            aria-invalid={invalid[name] === true}
            onChange={(e) => setDrafts((x) => ({ ...x, [name]: e.target.value }))}
            onBlur={() => take(name)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') take(name);
            }}
          />
          {invalid[name] && <small className="onchain-source-invalid">{t('onchain_source_invalid')}</small>}
        </label>
      ))}
    </section>
  );
}

export function OnChainAnalysesPage({ isVisible = true, onTriggerToast }: OnChainAnalysesPageProps) {
  const vds = useAppStore((s) => s.vdsModeEnabled);
  const language = useAppStore((s) => s.settings.language);
  const [toasts, setToasts] = useState<OnchainToast[]>([]);
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const [pdfBusy, setPdfBusy] = useState(false);
  const [sourcesOpen, setSourcesOpen] = useState(false);
  const dashboard = useRef<HTMLDivElement | null>(null);
  const show = (x: OnchainToast): void => {
    if (onTriggerToast) return onTriggerToast(x);
    setToasts((list) => [x, ...list].slice(0, 4));
    window.setTimeout(() => setToasts((list) => list.filter((y) => y.id !== x.id)), 6000);
  };
  const engine = useEngine(!vds, (a) => show({ id: a.id, category: a.category, title: a.title, message: a.message, params: a.params }));
  useEffect(() => engine.subscribe(rerender), [engine]);
  useEffect(() => engine.applySettings(engine.settings), [engine, language]);

  if (vds) return <div id="onchain-analyses-vds-engine" hidden />;
  // Alerts raised while another page shows still get their toasts.
  if (!isVisible) return onTriggerToast || toasts.length === 0 ? null : <ToastStack toasts={toasts} />;

  const exportPdf = async (): Promise<void> => {
    if (pdfBusy || !dashboard.current) return;
    setPdfBusy(true);
    try {
      const path = await saveReport(dashboard.current);
      console.log(`📄 ${t('onchain_pdf_saved')}:`, path);
      document.body.dataset.onchainPdf = path;
    } catch (error) {
      console.error('PDF export error:', error);
    } finally {
      setPdfBusy(false);
    }
  };
  const saveSettings = (): void => {
    writeSettings(engine.settings);
    useAppStore
      .getState()
      .saveSettingsToRemote()
      .catch((error: unknown) => console.error('DB settings sync error:', error));
    show({ id: `settings-${Date.now()}`, category: 'neutral', title: '⚙️ ALARM AYARLARI', message: 'onchain_alarm_settings_saved', params: [] });
  };

  return (
    <div className="onchain-analyses onchain-dashboard" data-testid="onchain-page" ref={dashboard}>
      <header className="onchain-page-head">
        <div>
          <h2>{t('onchain_title')}</h2>
          <p>{t('onchain_subtitle')}</p>
        </div>
        <button type="button" className="onchain-pdf" title={t('pdf_tooltip')} disabled={pdfBusy} onClick={() => void exportPdf()} data-html2canvas-ignore>
          {t(pdfBusy ? 'pdf_generating' : 'pdf_download')}
        </button>
        <button type="button" className="onchain-refresh" disabled={engine.refreshing} onClick={() => void engine.refresh()} data-html2canvas-ignore>
          {t(engine.refreshing ? 'refreshing_dots' : 'refresh_data')}
        </button>
        <button
          type="button"
          className="onchain-sources-toggle"
          aria-expanded={sourcesOpen}
          onClick={() => setSourcesOpen((x) => !x)}
          data-html2canvas-ignore
        >
          {t('onchain_sources')}
        </button>
      </header>
      {sourcesOpen && <SourcesPanel engine={engine} />}
      <section className="onchain-card onchain-sentiment">
        <h3 className="onchain-card-title">{t('onchain_sentiment_title')}</h3>
        <OnchainView embedded />
      </section>
      <AlertsCard engine={engine} onSaved={saveSettings} />
      <section className="onchain-card onchain-history">
        <header className="onchain-card-header">
          <h3 className="onchain-card-title">{t('onchain_historical_chart_title')}</h3>
          <span className="onchain-legend">
            <i style={{ background: '#4ECDC4' }} /> Index <i style={{ background: '#FFD93D' }} /> F&amp;G <i style={{ background: '#3b82f6' }} /> Whale
            <span className="onchain-sim-mark" data-simulated="true" title={t('onchain_simulated_tip')}>
              {t('onchain_simulated_mark')}
            </span>
          </span>
        </header>
        <HistoryChart engine={engine} />
        <p className="onchain-guide">
          <b>{t('onchain_chart_guide_title')}</b> {t('onchain_chart_guide_desc')}
        </p>
      </section>
      <WhaleFeed engine={engine} />
      <OrderFlow engine={engine} />
      {!onTriggerToast && <ToastStack toasts={toasts} />}
    </div>
  );
}
