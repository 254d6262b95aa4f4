// Caps for requests to outside services that are not the exchange (news, coin information, the
// on-chain sources). They never pass the exchange's ban gate or weight window; each family keeps
// a sliding window of its own instead: at most `limit` requests in any `windowMs`, and a request
// over the cap is not sent (its caller falls back as it does on a failed request).
import { invoke } from './bridge';

export const CAP_REACHED_TEXT = 'outside request cap reached';

export class RequestCap {
  private sent: number[] = [];

  constructor(
    readonly limit: number,
    readonly windowMs: number,
    private readonly now: () => number = () => Date.now(),
  ) {}

  /** Counts a request and says whether it may go; a refused one is not counted. */
  take(): boolean {
    const t = this.now();
    this.sent = this.sent.filter((at) => t - at < this.windowMs);
    if (this.sent.length >= this.limit) return false;
    this.sent.push(t);
    return true;
  }
}

/** A page's text through the native fetch_url command, within the family's cap. */
export function cappedFetchText(cap: RequestCap): (url: string) => Promise<string> {
  return async (url) => {
    if (!cap.take()) throw new Error(CAP_REACHED_TEXT);
    return String(await invoke('fetch_url', { url }));
  };
}
