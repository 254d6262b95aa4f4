// The chunks of one counter order. A fill larger than the per-order volume limit is countered
// by several orders of one side at one price, a few hundred milliseconds apart; the order
// road's one-working-order-per-side, claim, cross-mechanism and pending-price checks would
// refuse every chunk after the first. The fill road declares the chunks up front; the road
// then lets through exactly the declared number, at exactly the declared price, and only
// while the orders standing on that side are the earlier chunks of the same declaration.
// Anything else (another mechanism's order or post in between, a different price, one chunk
// too many, a declaration whose first chunk never went out) meets the ordinary checks.
//
// The ids of placed chunks are kept in browser storage ("counter_chunk_order_ids"), so Timer 2
// still knows them after a reload or a restart and never purges chunks as twins of each other.

export const CHUNK_DECLARATION_TTL_MS = 60_000;
export const CHUNK_IDS_KEY = 'counter_chunk_order_ids';
const CHUNK_ID_LIMIT = 1_000;

interface Declaration {
  postKey: string;
  price: number;
  remaining: number;
  postedIds: string[];
  lastClaimAt: number;
  lastPostAt: number;
  expiresAt: number;
}

const declarations = new Map<string, Declaration>();
// Order ids placed as chunks, so Timer 2's duplicate purge does not take them for twins: the
// stored list, read once, then kept in step with it.
let chunkIds: Set<string> | null = null;
let nextToken = 1;

function storedChunkIds(): Set<string> {
  if (chunkIds !== null) return chunkIds;
  chunkIds = new Set();
  try {
    const parsed: unknown = JSON.parse(window.localStorage.getItem(CHUNK_IDS_KEY) ?? '[]');
    if (Array.isArray(parsed)) for (const id of parsed) if (typeof id === 'string' || typeof id === 'number') chunkIds.add(String(id));
  } catch (error) {
    console.warn('Stored counter-chunk ids unreadable:', error);
  }
  return chunkIds;
}

function storeChunkIds(ids: Set<string>): void {
  try {
    window.localStorage.setItem(CHUNK_IDS_KEY, JSON.stringify([...ids]));
  } catch (error) {
    console.warn('Counter-chunk ids could not be stored:', error);
  }
}

function postKeyOf(symbol: string, direction: string): string {
  let s = symbol.toUpperCase().trim();
  const base = s.replace('USDT', '');
  s = base ? `${base}USDT` : s;
  const d = direction.toUpperCase().trim();
  const side = d === 'ALIŞ' || d === 'BUY' ? 'BUY' : d === 'SATIŞ' || d === 'SELL' ? 'SELL' : d;
  return `${s}:${side}`;
}

/** Declares `count` chunks of one counter order; answers the token the chunks carry. */
export function declareCounterChunks(symbol: string, direction: string, price: number, count: number, now = Date.now()): string {
  for (const [token, d] of declarations) if (d.expiresAt <= now) declarations.delete(token);
  const token = `chunks-${nextToken++}`;
  declarations.set(token, {
    postKey: postKeyOf(symbol, direction),
    price,
    remaining: Math.max(0, Math.floor(count)),
    postedIds: [],
    lastClaimAt: -1,
    lastPostAt: -1,
    expiresAt: now + CHUNK_DECLARATION_TTL_MS,
  });
  return token;
}

/** Closes a declaration (the fill road does so when its loop ends, whatever happened). */
export function endCounterChunks(token: string): void {
  declarations.delete(token);
}

export interface ChunkAllowance {
  /** Ids of the declaration's chunks already standing. */
  ownIds: ReadonlySet<string>;
  lastClaimAt: number;
  lastPostAt: number;
}

/**
 * The allowance of a later chunk: present only for a live declaration of this post key and
 * price with chunks left and at least one chunk already placed. A first chunk gets none: it
 * meets every ordinary check.
 */
export function laterChunkAllowance(token: string | undefined, postKey: string, price: number, now = Date.now()): ChunkAllowance | null {
  if (!token) return null;
  const d = declarations.get(token);
  if (!d || d.expiresAt <= now || d.postKey !== postKey || d.price !== price || d.remaining <= 0 || d.postedIds.length === 0) return null;
  return { ownIds: new Set(d.postedIds), lastClaimAt: d.lastClaimAt, lastPostAt: d.lastPostAt };
}

/** Records a placed chunk of a declaration (any chunk, the first included). */
export function recordChunkPosted(token: string | undefined, postKey: string, price: number, orderId: unknown, claimAt: number, postAt: number): void {
  if (!token) return;
  const d = declarations.get(token);
  if (!d || d.postKey !== postKey || d.price !== price || d.remaining <= 0) return;
  const id = String(orderId);
  d.postedIds.push(id);
  d.remaining -= 1;
  d.lastClaimAt = claimAt;
  d.lastPostAt = postAt;
  const ids = storedChunkIds();
  ids.add(id);
  while (ids.size > CHUNK_ID_LIMIT) {
    const oldest = ids.values().next().value;
    if (oldest === undefined) break;
    ids.delete(oldest);
  }
  storeChunkIds(ids);
}

/** True for an order placed as a chunk of a declared counter order. */
export function isCounterChunkOrder(orderId: unknown): boolean {
  if (orderId === undefined || orderId === null) return false;
  return storedChunkIds().has(String(orderId));
}

/**
 * Forgets every declaration and the in-memory copy of the chunk ids (tests, and a fresh page
 * state); the stored list stays, as it does across a reload.
 */
export function resetCounterChunks(): void {
  declarations.clear();
  chunkIds = null;
}
