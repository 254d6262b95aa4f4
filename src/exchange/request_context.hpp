#pragma once
// RequestContext: the API keys and the market that one command's exchange requests go out with.
//
// A command builds its context once, when it starts: from the keys it loaded for its user and
// the market type it was given (or, for a command that takes none, the market type the shared
// client held at that moment). It hands the same context to every client operation it runs, and
// send_signed signs with the context's secret, sends the context's API key and picks host,
// version and recvWindow from the context's market. Nothing of a context is read from the
// client's credential or market-type cells afterwards, so commands for different users and
// markets may interleave on the one shared client, and a later set_credentials or
// set_market_type changes only contexts built after it.
//
// Contract:
// - A plain value; copy it freely between tasks. It holds the secret: never log or print it.
// - market_type is kept as given: exactly "spot" selects the spot market, any other text
//   (absent, "futures", "Spot") the USDⓈ-M futures market, as the client's own setting does.
// - usable() is false for keys with an empty API key or secret; send_signed then refuses with
//   "API credentials not set" before anything is sent.
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/command_args.hpp"
#include "exchange/types.hpp"
#include "platform/runtime.hpp"

namespace norvane::binance {

class BinanceClient;

struct RequestContext {
  types::BinanceCredentials credentials;
  std::string market_type = "futures";

  [[nodiscard]] bool spot() const noexcept { return market_type == "spot"; }
  [[nodiscard]] bool usable() const noexcept { return !credentials.apiKey.empty() && !credentials.secretKey.empty(); }
  // The same keys on another market (an operation that always reads one market's account).
  [[nodiscard]] RequestContext on_market(std::string market) const { return {credentials, std::move(market)}; }
};

// The two market types a command accepts, compared exactly.
inline constexpr std::string_view kFuturesMarket = "futures";
inline constexpr std::string_view kSpotMarket = "spot";
[[nodiscard]] bool is_market_type(std::string_view text) noexcept;

// The one reader of a command's "marketType" argument: "futures" or "spot", nullopt when absent
// or null (the command's own default applies). Any other text ("Spot", "margin", "x&y=1") is
// refused with dispatch::ArgumentError naming the key and what it expects, never the value, so a
// command that reads it first sends nothing for it.
[[nodiscard]] std::optional<std::string> market_type_arg(const dispatch::CommandArgs& args);
// The same for a command whose marketType is required (missing: the reader's own error).
[[nodiscard]] std::string required_market_type_arg(const dispatch::CommandArgs& args);

// The keys and the market type the client holds now, for the older commands that sign with the
// single stored credential set. Throws ExchangeError "API credentials not set" when it holds none.
[[nodiscard]] platform::Task<RequestContext> snapshot_context(const BinanceClient& client);

// The context of a command that loaded its user's keys and takes no market type of its own: the
// client's market type at this moment.
[[nodiscard]] platform::Task<RequestContext> context_on_client_market(const BinanceClient& client,
                                                                      types::BinanceCredentials credentials);

}  // namespace norvane::binance
