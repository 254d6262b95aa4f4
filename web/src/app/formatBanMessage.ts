// Makes the exchange's ban errors readable: the ban's end as a local time of day.

function timeOfDay(ms: number): string {
  return new Date(ms).toLocaleTimeString('en-US', { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: true });
}

/** "banned until <digits>" (10 digits are seconds, else milliseconds) or "Remaining time: n seconds". */
export function formatBanMessage(text: string, now: number = Date.now()): string {
  const until = /banned until (\d+)/.exec(text);
  if (until) {
    const digits = until[1];
    const ms = digits.length === 10 ? Number(digits) * 1000 : Number(digits);
    return text.replace(until[0], `banned until ${timeOfDay(ms)}`);
  }
  const remaining = /Remaining time: (\d+) seconds/.exec(text);
  if (remaining) {
    const n = Number(remaining[1]);
    return text.replace(remaining[0], `Remaining time: ${n}s (Until: ${timeOfDay(now + n * 1000)})`);
  }
  return text;
}
