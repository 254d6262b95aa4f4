// The chunks of one counter order. A fill larger than the per-order volume limit is countered
// by several orders of one side at one price, a few hundred milliseconds apart; the order
// road's one-working-order-per-side, claim, cross-mechanism and pending-price checks would
// refuse every chunk after the first. The fill road declares the chunks up front; the road
// then lets through exactly the declared number, at exactly the declared price, and only
// while the orders standing on that side are the earlier chunks of the same declaration.
// Anything else (another mechanism's order or post in between, a different price, one chunk
// too many, a declaration whose first chunk never went out) meets the ordinary checks.

export const CHUNK_DECLARATION_TTL_MS = 60_000;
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
// Order ids placed as chunks, so Timer 2's duplicate purge does not take them for twins.
const chunkIds = new Set<string>();
let nextToken = 1;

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
  chunkIds.add(id);
  while (chunkIds.size > CHUNK_ID_LIMIT) {
    const oldest = chunkIds.values().next().value;
    if (oldest === undefined) break;
    chunkIds.delete(oldest);
  }
}

/** True for an order placed as a chunk of a declared counter order. */
export function isCounterChunkOrder(orderId: unknown): boolean {
  if (orderId === undefined || orderId === null) return false;
  return chunkIds.has(String(orderId));
}

/** Forgets every declaration (tests, and a fresh page state). */
export function resetCounterChunks(): void {
  declarations.clear();
  chunkIds.clear();
}
