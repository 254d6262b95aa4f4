// Makes the ban ends in exchange error texts readable: "banned until <digits>" shows the
// time of day, and "Remaining time: n seconds" gains the time it runs until.
function clockText(ms: number): string {
  return new Date(ms).toLocaleTimeString('en-US', { hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

export function formatBanMessage(text: string, now = Date.now()): string {
  if (typeof text !== 'string') return String(text);
  const until = /banned until (\d+)/.exec(text);
  if (until) {
    const digits = until[1];
    const ms = digits.length === 10 ? Number(digits) * 1000 : Number(digits);
    return text.replace(until[0], `banned until ${clockText(ms)}`);
  }
  const remaining = /Remaining time: (\d+) seconds/.exec(text);
  if (remaining) {
    const ms = now + Number(remaining[1]) * 1000;
    return text.replace(remaining[0], `Remaining time: ${remaining[1]}s (Until: ${clockText(ms)})`);
  }
  return text;
}
