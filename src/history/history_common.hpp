#pragma once
// What the statistics, export and discovery commands share: the request queue's ban questions,
// the key texts and the call's own request context.
#include <string>

#include "dispatch/dispatcher.hpp"
#include "exchange/request_context.hpp"
#include "platform/runtime.hpp"
#include "trading/program_keys.hpp"

namespace norvane::history {

inline const trading::KeyTexts kCommandKeyTexts{"Failed to load credentials", true,
                                                "API credentials not found. Please set your API keys first."};

// "API ban aktif. {} dakika {} saniye sonra tekrar deneyin." with whole minutes and seconds.
[[nodiscard]] std::string ban_wait_text(std::int64_t remaining_ms);

// Throws dispatch::CommandError with ban_wait_text while the request queue reports a ban (or its
// cool-down) with time left; does nothing without a queue.
platform::Task<void> refuse_during_ban(const dispatch::CommandContext& ctx);

// Whether the request queue is banned now; false without a queue.
[[nodiscard]] platform::Task<bool> queue_is_banned(const dispatch::CommandContext& ctx);

// Built outside the coroutines: g++ 12 miscompiles braced initialiser lists inside them.
[[nodiscard]] binance::RequestContext context_of(types::BinanceCredentials keys, std::string market);

}  // namespace norvane::history
