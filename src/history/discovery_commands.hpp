#pragma once
// Which symbols a user has traded:
//
// - get_traded_symbols {userCode, marketType, quoteSuffix?, symbolContains?, skipSymbols?}: every
//   symbol the exchange lists as "TRADING" on that market ("futures" or "spot"), narrowed by the
//   quote suffix (trimmed, upper-cased; "USDT" when absent, no test when empty) and the contained
//   text (no test when absent or empty), then asked for one of the user's fills each, 30 ms apart,
//   in byte order (a one-fill page of the shared trade pages, history_reads.hpp: a check made again
//   within seconds, by this or another call, sends nothing). A skipSymbols entry (trimmed, upper-
//   cased, empty ones dropped) that is a candidate is answered without asking. A probe failing with
//   a ban (its text mentions "banned", 429 or 418, or the answer's status is 418 or 429) fails the
//   whole call with the probe's text; any other probe failure only leaves that symbol out.
//   quoteSuffix and symbolContains take at most 32 ASCII letters or digits, skipSymbols at most
//   kMaxReadSymbols symbols.
// - discover_traded_symbols {userCode}: {spot, futures}, each distinct upper-case symbols in byte
//   order. Futures from the realized-profit and commission income records (at most 5 pages of
//   1000 each, paged back by end time, 50 ms apart) and the open positions; spot "{ASSET}USDT"
//   for every balance above 1e-8 except the dollar coins. A failing source is skipped.
// Both refuse while the request queue's ban lasts, before the keys are loaded; each call reads
// through a client of its own.
#include "dispatch/dispatcher.hpp"
#include "trading/trading_commands.hpp"

namespace norvane::history {

void register_discovery_commands(dispatch::CommandDispatcher& dispatcher, trading::KeySourceFactory keys);

}  // namespace norvane::history
