// The fixed risk tiers of USDT futures symbols: which symbols the scanners look at per tier, the
// liquidity a symbol needs there, and the composite scores that count as a signal.

export type SymbolRiskTier = 'low' | 'medium' | 'high';

export const LOW_RISK_SYMBOLS: readonly string[] = Object.freeze([
  'BTCUSDT', 'ETHUSDT', 'SOLUSDT', 'BNBUSDT', 'XRPUSDT', 'ADAUSDT', 'DOGEUSDT', 'DOTUSDT',
  'LTCUSDT', 'LINKUSDT', 'SHIBUSDT', 'NEARUSDT', 'POLUSDT', 'BCHUSDT', 'TRXUSDT', 'AVAXUSDT',
  'ATOMUSDT', 'ICPUSDT', 'ETCUSDT', 'UNIUSDT', 'FILUSDT', 'LDOUSDT', 'APTUSDT', 'SUIUSDT',
  'OPUSDT', 'ARBUSDT', 'AAVEUSDT', 'MKRUSDT', 'STXUSDT', 'GRTUSDT',
]);

export const MEDIUM_RISK_SYMBOLS: readonly string[] = Object.freeze([
  'PEPEUSDT', 'WIFUSDT', 'FETUSDT', 'FTMUSDT', 'TIAUSDT', 'IMXUSDT', 'INJUSDT', 'RENDERUSDT',
  'ONDOUSDT', 'ENAUSDT', 'PENDLEUSDT', 'JUPUSDT', 'PYTHUSDT', 'ORDIUSDT', 'DYDXUSDT', 'ARUSDT',
  'GALAUSDT', 'JTOUSDT', 'SEIUSDT', 'CRVUSDT', 'ENSUSDT', 'FLOKIUSDT', 'BONKUSDT', 'RAYUSDT',
  'WLDUSDT', 'THETAUSDT', 'ALGOUSDT', 'VETUSDT', 'EGLDUSDT', 'SANDUSDT', 'MANAUSDT', 'FLOWUSDT',
  'AXSUSDT', 'MINAUSDT', 'CHZUSDT', 'ROSEUSDT', 'RUNEUSDT', 'QNTUSDT', 'ZILUSDT', 'ENJUSDT',
  'ONEUSDT', 'ANKRUSDT', 'KAVAUSDT', 'WOOUSDT', 'JASMYUSDT', 'ZRXUSDT', 'BATUSDT', 'LRCUSDT',
  'XLMUSDT', 'HBARUSDT',
]);

export const HIGH_RISK_SYMBOLS: readonly string[] = Object.freeze([
  'STRKUSDT', 'SATSUSDT', 'MEMEUSDT', 'PORTALUSDT', 'PIXELUSDT', 'MANTAUSDT', 'ALTUSDT',
  'RONINUSDT', 'DYMUSDT', 'BOMEUSDT', 'AEVOUSDT', 'ETHFIUSDT', 'AXLUSDT', 'METISUSDT', 'WUSDT',
  'TNSRUSDT', 'SAGAUSDT', 'TAOUSDT', 'OMNIUSDT', 'REZUSDT', 'BBUSDT', 'NOTUSDT', 'IOUSDT',
  'ZKUSDT', 'LISTUSDT', 'LUNAUSDT', 'LUNCUSDT', 'USTCUSDT', 'FTTUSDT', '1INCHUSDT', 'APEUSDT',
  'GMTUSDT', 'DENTUSDT', 'IOSTUSDT', 'CKBUSDT', 'WINUSDT', 'CELOUSDT', 'ONTUSDT', 'ONGUSDT',
  'NKNUSDT', 'STMXUSDT', 'RLCUSDT', 'BANDUSDT', 'MTLUSDT', 'OGNUSDT', 'CTSIUSDT', 'DGBUSDT',
  'LINAUSDT', 'KEYUSDT', 'DATAUSDT', 'C98USDT', 'TKOUSDT', 'ATAUSDT', 'DUSKUSDT', 'SPELLUSDT',
  'ALPHAUSDT', 'ALICEUSDT', 'SUPERUSDT', 'CHRUSDT', 'PONDUSDT', 'CTKUSDT', 'MDTUSDT', 'WRXUSDT',
  'BAKEUSDT', 'DODOUSDT', 'FISUSDT', 'UNFIUSDT', 'LPTUSDT', 'NMRUSDT', 'TRUUSDT',
]);

export interface RiskTierSettings {
  symbols: readonly string[];
  /** Minimum 24-hour quote volume (USD) to be scanned or to count as liquid. */
  minVolume: number;
  /** A long signal needs a composite score strictly above this. */
  longScoreAbove: number;
  /** A short signal needs a composite score strictly below this. */
  shortScoreBelow: number;
}

export const RISK_TIERS: Readonly<Record<SymbolRiskTier, Readonly<RiskTierSettings>>> = Object.freeze({
  low: Object.freeze({ symbols: LOW_RISK_SYMBOLS, minVolume: 15_000_000, longScoreAbove: 75, shortScoreBelow: 25 }),
  medium: Object.freeze({ symbols: MEDIUM_RISK_SYMBOLS, minVolume: 10_000_000, longScoreAbove: 80, shortScoreBelow: 20 }),
  high: Object.freeze({ symbols: HIGH_RISK_SYMBOLS, minVolume: 5_000_000, longScoreAbove: 85, shortScoreBelow: 15 }),
});

const LOW = new Set(LOW_RISK_SYMBOLS);
const MEDIUM = new Set(MEDIUM_RISK_SYMBOLS);

/**
 * The tier of the upper-cased symbol as given, with no quote suffix added or removed; a symbol in
 * no list is "high", whether or not it is in `HIGH_RISK_SYMBOLS`.
 */
export function getSymbolRiskTier(symbol: string): SymbolRiskTier {
  const key = typeof symbol === 'string' ? symbol.toUpperCase() : '';
  if (LOW.has(key)) return 'low';
  if (MEDIUM.has(key)) return 'medium';
  return 'high';
}
