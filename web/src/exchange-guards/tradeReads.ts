// One trade read per need. The trade-history snapshot, the filled statistics, the REST fill
// detection and the page refresh after a fill all ask for the same trades of the same
// symbols; each such read costs several trade pages at the exchange. Here a read of one
// symbol, market and window is shared by every caller for a minute (an empty answer for ten
// minutes), and the traded-symbol discovery of one user and market for ten minutes. A fill
// seen on the account stream ends the sharing for its symbol: the next need reads fresh. That
// holds only while the stream is up: while it is down every read goes out, and its loss and its
// return end every sharing (fills may have gone by unheard).
// guardedInvoke is the only caller; the limiter and the ban gate still see every real read.

export const TRADE_READ_SHARE_MS = 60_000;
export const EMPTY_TRADE_READ_SHARE_MS = 10 * 60_000;
export const DISCOVERY_SHARE_MS = 10 * 60_000;

type Args = Record<string, unknown>;

interface Entry {
  /** The symbols the read covers (upper case); a fill on one of them ends the entry. */
  symbols: string[];
  /** For merged reads: the limit the answer was read with; a smaller limit is served from it. */
  limit: number;
  deep: boolean;
  startedAt: number;
  /** Set when the answer came: the answer's own sharing time. */
  shareMs: number | null;
  answer: Promise<unknown>;
}

/** How one command's reads are shared: the key of its window, or null when it is not shared. */
interface Rule {
  key: (args: Args) => string | null;
  symbols: (args: Args) => string[];
  shareMs: (answer: unknown) => number;
  /** Merged reads: an answer read with a larger limit serves a smaller one. */
  merged?: boolean;
}

const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : v === undefined || v === null ? '' : String(v));
const upper = (v: unknown): string => text(v).toUpperCase();
const market = (v: unknown): string => (text(v).toLowerCase() === 'spot' ? 'spot' : 'futures');

function isEmptyAnswer(answer: unknown): boolean {
  if (Array.isArray(answer)) return answer.length === 0;
  if (answer !== null && typeof answer === 'object') {
    const entries = Object.values(answer as Record<string, unknown>);
    return entries.every((e) => {
      if (e === null || typeof e !== 'object') return true;
      const orders = (e as Record<string, unknown>).orders ?? (e as Record<string, unknown>).trades;
      return Array.isArray(orders) && orders.length === 0;
    });
  }
  return false;
}

const tradeShare = (answer: unknown): number => (isEmptyAnswer(answer) ? EMPTY_TRADE_READ_SHARE_MS : TRADE_READ_SHARE_MS);
const symbolList = (args: Args): string[] =>
  (Array.isArray(args.symbols) ? args.symbols : []).map(upper).filter(Boolean).sort();

const RULES: Readonly<Record<string, Rule>> = {
  get_merged_user_trades: {
    // The market left out reads the futures market.
    key: (a) => (upper(a.symbol) ? `merged|${text(a.userCode)}|${market(a.marketType)}|${upper(a.symbol)}` : null),
    symbols: (a) => [upper(a.symbol)],
    shareMs: tradeShare,
    merged: true,
  },
  get_user_trades_all_from_id: {
    key: (a) =>
      upper(a.symbol)
        ? `fromId|${text(a.userCode)}|${market(a.marketType)}|${upper(a.symbol)}|${text(a.startFromId) || '0'}|${a.deep === true}`
        : null,
    symbols: (a) => [upper(a.symbol)],
    shareMs: tradeShare,
  },
  get_filled_orders_and_stats_bulk: {
    key: (a) => `bulk|${text(a.userCode)}|${market(a.marketType)}|${symbolList(a).join(',')}|${text(a.limit)}`,
    symbols: symbolList,
    shareMs: () => TRADE_READ_SHARE_MS,
  },
  get_filled_order_stats_bulk: {
    key: (a) => `stats|${text(a.userCode)}|${market(a.marketType)}|${symbolList(a).join(',')}|${text(a.limit)}`,
    symbols: symbolList,
    shareMs: () => TRADE_READ_SHARE_MS,
  },
  get_traded_symbols: {
    key: (a) =>
      `traded|${text(a.userCode)}|${market(a.marketType)}|${upper(a.quoteSuffix)}|${upper(a.symbolContains)}|${symbolList({ symbols: a.skipSymbols }).join(',')}`,
    symbols: () => [],
    shareMs: () => DISCOVERY_SHARE_MS,
  },
  discover_traded_symbols: {
    key: (a) => `discover|${text(a.userCode)}`,
    symbols: () => [],
    shareMs: () => DISCOVERY_SHARE_MS,
  },
};

function limitOf(args: Args): number {
  const n = Number(args.limit);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

export class TradeReadCache {
  private readonly entries = new Map<string, Entry>();
  /** Bumped by every fill of a symbol: a read started before the fill is not kept after it. */
  private readonly fillCount = new Map<string, number>();
  /** The account stream is up: only then does a fill end the sharing, so only then is an answer shared. */
  private streamUp: boolean;

  constructor(
    private readonly now: () => number = () => Date.now(),
    private readonly initiallyUp = true,
  ) {
    this.streamUp = initiallyUp;
  }

  /** True when the command's reads are shared here. */
  static covers(cmd: string): boolean {
    return Object.hasOwn(RULES, cmd);
  }

  /**
   * The shared answer of the read, or `run`'s when none is to be shared. A fresh read (one
   * the user asked for) always goes out, and its answer is shared from then on.
   */
  read<T>(cmd: string, rawArgs: unknown, run: () => Promise<T>, fresh = false): Promise<T> {
    const rule = RULES[cmd];
    const args = (rawArgs !== null && typeof rawArgs === 'object' ? rawArgs : {}) as Args;
    const key = rule?.key(args);
    if (!rule || !key) return run();
    const now = this.now();
    const limit = limitOf(args);
    const deep = args.deep === true;
    const held = this.entries.get(key);
    const covers = (e: Entry): boolean =>
      !rule.merged || ((e.limit === limit || (limit > 0 && e.limit > 0 && limit <= e.limit)) && (e.deep || !deep));
    // While the stream is down only a read still running is joined: its answer is of this moment.
    if (!fresh && held && covers(held) && (held.shareMs === null || (this.streamUp && this.live(held, now)))) {
      return held.answer.then((answer) => (rule.merged && limit > 0 && Array.isArray(answer) ? answer.slice(0, limit) : answer)) as Promise<T>;
    }
    const symbols = rule.symbols(args).filter(Boolean);
    const counts = symbols.map((s) => this.fillCount.get(s) ?? 0);
    const entry: Entry = { symbols, limit, deep, startedAt: now, shareMs: null, answer: run() };
    this.entries.set(key, entry);
    entry.answer.then(
      (answer) => {
        if (this.entries.get(key) !== entry) return;
        // A fill while the read ran: its answer may already lack that fill.
        if (symbols.some((s, i) => (this.fillCount.get(s) ?? 0) !== counts[i])) this.entries.delete(key);
        else entry.shareMs = rule.shareMs(answer);
      },
      () => {
        if (this.entries.get(key) === entry) this.entries.delete(key);
      },
    );
    return entry.answer as Promise<T>;
  }

  /** A fill of the symbol was seen: its trades are read fresh the next time they are needed. */
  forgetSymbol(symbolArg: string): void {
    const symbol = upper(symbolArg);
    if (!symbol) return;
    this.fillCount.set(symbol, (this.fillCount.get(symbol) ?? 0) + 1);
    for (const [key, entry] of this.entries) if (entry.symbols.includes(symbol)) this.entries.delete(key);
  }

  /** The account stream was lost or came back: no read made before is shared any more. */
  accountStreamChanged(up: boolean): void {
    if (up === this.streamUp) return;
    this.streamUp = up;
    // A read still running was sent before the change: with its entry gone, its answer is not kept.
    this.entries.clear();
  }

  clear(): void {
    this.streamUp = this.initiallyUp;
    this.entries.clear();
    this.fillCount.clear();
  }

  private live(entry: Entry, now: number): boolean {
    // A read still running is shared; a finished one for its sharing time.
    return entry.shareMs === null || now - entry.startedAt < entry.shareMs;
  }
}

/** The page's one cache of trade reads, used by guardedInvoke; the account stream is down until it connects. */
export const tradeReads = new TradeReadCache(() => Date.now(), false);

/** Called when the account stream is lost or comes back. */
export function accountStreamChanged(up: boolean): void {
  tradeReads.accountStreamChanged(up);
}

/** Called for every fill the account stream reports. */
export function forgetTradeReads(symbol: string): void {
  tradeReads.forgetSymbol(symbol);
}
