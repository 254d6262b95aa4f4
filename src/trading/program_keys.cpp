#include "trading/program_keys.hpp"

namespace norvane::trading {

// Until the program has a session check and a per-user vault to check against, no userCode can
// be confirmed as the logged-in user's: every per-user read is refused, and no legacy set exists.
KeySource program_key_source(const core::AppState&) {
  KeySource source;
  source.user_keys = [](std::string) -> platform::Task<std::optional<types::BinanceCredentials>> {
    throw core::CommandError("userCode does not match the logged-in user");
    co_return std::nullopt;
  };
  source.legacy_keys = []() -> platform::Task<std::optional<types::BinanceCredentials>> { co_return std::nullopt; };
  return source;
}

}  // namespace norvane::trading
