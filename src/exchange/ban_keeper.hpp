#pragma once
// The ban keeper: the exchange client's ban handler. It turns 429 and 418 answers into the one
// process-wide ban of the ExchangeState (flag plus lift time in seconds), refuses guarded requests
// while the ban lasts, reminds the web part at most every 30 s per client, and lifts the ban on
// the first guarded request after its end. Also here: the command-side setters of the ban state,
// the readable error text of a failed answer and the small text helpers the other ban keepers
// (request queue, health check) share.
//
// Contract:
// - install_ban_keeper() puts a BanKeeper into an ExchangeState; every client of that state then
//   uses it. The keeper itself holds nothing: all state is the ExchangeState's and the client's.
// - Writers of the ban state (detection, lift, set, clear) are serialised by one process-wide
//   mutex so a conditional clear or lift can never undo a ban recorded at the same moment; the
//   lift time is always stored before the flag is set. Readers stay lock-free atomics.
// - Events go through the client's application handle, else the program's one (set at setup in
//   the ExchangeState), so a short-lived client's ban is heard too; without either, the state
//   changes the same way and no event is sent. A failing emit is ignored.
// - Ban ends are kept in whole seconds rounded up, so the ban never lifts before the exchange's end.
// - Time comes from the ExchangeState's clock (wall time for ban ends, steady time for reminders).
// Thread-safety: every function may be called from any task on any thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/exchange_state.hpp"
#include "platform/http.hpp"
#include "platform/runtime.hpp"

namespace norvane::binance {

class BanKeeper final : public BanHandler {
 public:
  // Ban phase of check_ban_status: proceeds when free, lifts an expired ban ("api-ban-lifted"),
  // gives a ban without an end 300 s from now, else throws ExchangeError with the refusal text.
  platform::Task<void> check(BinanceClient& client) override;
  // Acts on 418 and 429 only: parses the ban end (body "banned until <digits>", then
  // "Remaining time: <s>", then the Retry-After header, else 300 s), records it and emits
  // "api-banned", "account-websocket-ban" and "sync-ban-from-binance".
  platform::Task<void> handle_ban_error(BinanceClient& client, int status, const std::string& body,
                                        const platform::Headers* headers) override;
};

// Installs a BanKeeper as the state's ban handler.
void install_ban_keeper(ExchangeState& state);

// The ban end (ms since the epoch) that a 418/429 answer names, by the rules of handle_ban_error,
// logging which rule gave it. Never fails: 300 s from now_ms when nothing usable is found.
[[nodiscard]] std::int64_t parse_ban_end_ms(std::string_view body, const platform::Headers* headers,
                                            std::int64_t now_ms);

// Sets the lift time to until_ms in seconds rounded up (ban_end_seconds), then the flag; a ban in
// force that ends later keeps its end. A value below 1000 leaves a ban without an end, which the
// next guarded request turns into 300 s (the mirror command never passes one).
void set_global_ban(ExchangeState& state, std::int64_t until_ms);
// Why a ban end handed in from outside (the web part's mirror, the queue's take-over command) is
// refused, or nothing: negative, or more than 7 days after now_ms. The text names the key only.
[[nodiscard]] std::optional<std::string> ban_end_problem(std::int64_t until_ms, std::int64_t now_ms);
// Unconditionally frees the state: flag false, lift time 0, used weight 0.
void clear_global_ban(ExchangeState& state);
// Frees the state only when a ban is set and its lift time has passed or is not positive (then
// as clear_global_ban, weight included). Answers whether it cleared a ban. A ban still running
// is left in place with its weight, so a stale "no ban" mirror cannot lift it.
bool clear_global_ban_if_expired(ExchangeState& state);

// The readable text of a failed answer: the HTML note without the body for HTML pages, else
// "API request failed. status=..., url=..., [location=..., ]body=<one line, at most 500 bytes>".
[[nodiscard]] std::string sanitize_api_error(int status, std::string_view url, std::optional<std::string_view> location,
                                             std::string_view body);

// "429 Too Many Requests": the code and its standard reason phrase (the code alone when unknown).
using platform::status_with_reason;

// text with line feeds and carriage returns turned into spaces, cut to at most max_bytes without
// splitting a UTF-8 character and marked with "…" when it was cut.
[[nodiscard]] std::string one_line_cut(std::string_view text, std::size_t max_bytes);

// A time in ms since the epoch as UTC "%Y-%m-%d %H:%M:%S", or "Invalid date" outside the
// representable range (years -262143 to 262143).
[[nodiscard]] std::string utc_date_text(std::int64_t ms);
// The same time as RFC 3339 ("2026-01-01T00:05:00+00:00", fractions when not whole seconds), or
// an empty text outside the range.
[[nodiscard]] std::string rfc3339_text(std::int64_t ms);

}  // namespace norvane::binance
