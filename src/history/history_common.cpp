/*
 * Asks the order manager's queue about bans under its lock, turns a remaining ban time into the
 * refusal shown to the user, and packs keys and market into a request context. Both ban questions
 * read a missing state or order manager as no ban.
 */
#include "history/history_common.hpp"

#include <fmt/format.h>

#include "dispatch/app_state.hpp"
#include "exchange/order_manager.hpp"

namespace norvane::history {

// Integer division drops the part below a second: 125'999 ms reads as 2 minutes 5 seconds, and 999
// ms as 0 and 0.
std::string ban_wait_text(std::int64_t remaining_ms) {
  return fmt::format("API ban aktif. {} dakika {} saniye sonra tekrar deneyin.", remaining_ms / 60'000,
                     (remaining_ms % 60'000) / 1'000);
}

platform::Task<void> refuse_during_ban(const dispatch::CommandContext& ctx) {
  if (!ctx.state || !ctx.state->order_manager) co_return;
  // Declared outside the inner scope so that the answer outlives the queue guard, which is gone
  // before the throw.
  std::optional<std::int64_t> remaining;
  {
    auto queue = co_await ctx.state->order_manager->lock();
    remaining = co_await queue->get_ban_remaining_ms();
  }
  if (remaining && *remaining > 0) throw dispatch::CommandError(ban_wait_text(*remaining));
}

platform::Task<bool> queue_is_banned(const dispatch::CommandContext& ctx) {
  if (!ctx.state || !ctx.state->order_manager) co_return false;
  auto queue = co_await ctx.state->order_manager->lock();
  const bool banned = co_await queue->is_banned();
  co_return banned;
}

binance::RequestContext context_of(types::BinanceCredentials keys, std::string market) {
  return binance::RequestContext{std::move(keys), std::move(market)};
}

}  // namespace norvane::history
