// A ban is told once. While the exchange bans the address every stream reconnect and every
// guarded call fails, and each failure used to become its own error line; the ban box in the
// header already shows the ban and its end. Here the first ban line of a ban is shown and the
// ban and connection failures after it are kept out of the event log until the ban and its
// cool-down are over; the guards' own refusals ("BAN ACTIVE …", "… COOLDOWN …") never show
// once the ban box has gone.

/** How long after the ban's end its failures stay quiet: the guards' longest post-ban cool-down. */
export const BAN_QUIET_AFTER_END_MS = 120_000;

const REFUSAL = /BAN ACTIVE|COOLDOWN/i;
const BAN = /\bBAN\b|\bBANNED\b/i;
const CONNECTION = /connection error|connection failed|reconnect(ion)? (failed|error)|connect timeout/i;

export interface BanState {
  banUntil: number | null;
  isBanned: boolean;
}

export class BanNotices {
  private quietUntil = 0;
  private shown = false;

  /** True when the line may go into the event log; a shown ban line starts the quiet time. */
  admit(type: string, message: string, now: number, ban: BanState): boolean {
    if (type !== 'error' && type !== 'warning') return true;
    const isRefusal = REFUSAL.test(message);
    const isBan = isRefusal || BAN.test(message);
    if (!isBan && !CONNECTION.test(message)) return true;
    if (now >= this.quietUntil) this.shown = false;
    const banEnd = ban.banUntil ?? 0;
    const lasts = ban.isBanned || banEnd > now;
    if (lasts) this.quietUntil = Math.max(this.quietUntil, Math.max(banEnd, now) + BAN_QUIET_AFTER_END_MS);
    // The ban box has gone: the guards' refusals of the cool-down are no news.
    if (isRefusal && !lasts) return false;
    if (this.shown) return false;
    // A connection failure with no ban is shown as it comes.
    if (!isBan && !lasts) return true;
    this.shown = true;
    this.quietUntil = Math.max(this.quietUntil, Math.max(banEnd, now) + BAN_QUIET_AFTER_END_MS);
    return true;
  }

  reset(): void {
    this.quietUntil = 0;
    this.shown = false;
  }
}

/** The page's one record of the ban it has told. */
export const banNotices = new BanNotices();
