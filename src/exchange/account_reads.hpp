#pragma once
// The account reads of the exchange client (open orders, one order, position mode, positions,
// the spot account, balance summaries and the wallet overview) and the pure rules they apply
// to the exchange's answers. The operations themselves are BinanceClient members
// (binance_client.hpp); each takes the command's RequestContext.
//
// What the operations answer:
// - get_futures_orders: the open orders of the context's market, of one symbol when given.
//   Holds an API-semaphore permit; IP-restriction answers fail "IP kısıtlaması hatası: <body>".
// - get_futures_order: one order, built by order_from_answer; failures "Get order failed:
//   <status> <reason> <body>".
// - get_futures_position_mode: false at once on spot; otherwise the hedge flag, from the
//   process-wide cache when an entry for the API key is younger than 300 s.
// - set_futures_position_mode: refused on spot; "already in that mode" (-4059) is success; a
//   success stores the requested mode in the cache.
// - get_futures_positions: futures position-risk rows folded per symbol (2 s cache per client);
//   on spot one long record per held asset. A failed spot-account read is an error
//   ("Failed to get spot positions: <message>"), never an empty list.
// - get_spot_account: the spot account answer as it is.
// - get_futures_account_balance_summary: the three totals with the fallback chain of
//   futures_summary; on spot the USDT value of the account (wallet overview, else every balance
//   valued; a failed account read is an error, never zeros).
// - get_user_wallet_balances_summary: the Spot and Futures wallet totals in USDT.
// Every operation runs the ban and weight guard first and hands 418/429 answers to the ban
// handler (send_signed).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tuple>

#include <nlohmann/json.hpp>

#include "exchange/types.hpp"
#include "platform/json.hpp"

namespace norvane::types {

// Wallet, unrealised profit and margin balance of one market's account, in USDT; written only.
struct FuturesAccountBalanceSummary {
  double total_wallet_balance = 0;
  double total_unrealized_profit = 0;
  double total_margin_balance = 0;

  bool operator==(const FuturesAccountBalanceSummary&) const = default;

  static constexpr auto json_fields() {
    using R = FuturesAccountBalanceSummary;
    return std::tuple{json::field("total_wallet_balance", &R::total_wallet_balance),
                      json::field("total_unrealized_profit", &R::total_unrealized_profit),
                      json::field("total_margin_balance", &R::total_margin_balance)};
  }
};

}  // namespace norvane::types

namespace norvane::binance {

// The "Spot" and "Futures" wallet totals of the wallet overview; a name not reported stays 0.
struct WalletOverview {
  double spot = 0;
  double futures = 0;
};

// Valued one to one in the spot summary (exact, case-sensitive).
inline constexpr std::string_view kStableCoins[] = {"DAI", "USDT", "USDC", "BUSD", "FDUSD", "BFUSD"};
// A spot asset other than a stable coin counts only above this many units.
inline constexpr double kDustUnits = 0.0001;

// A decimal given as text or as a number; 0 when missing, of another kind or unreadable.
[[nodiscard]] double decimal_of(const nlohmann::json& object, std::string_view key);

// One order from the exchange's JSON object, field by field: a missing or mistyped field takes
// its fallback (the requested id and symbol, "0" for price and origQty, empty texts, time 0,
// empty optionals); reduceOnly and closePosition are not read.
[[nodiscard]] types::FuturesOrder order_from_answer(const nlohmann::json& answer, const std::string& symbol,
                                                    std::uint64_t order_id);

// order_from_answer member by member, for a reader that scans the answer's text instead of
// building it (json::scan_members): start from `order_defaults` and hand over each scalar member
// of the answer; members of other names or kinds leave the order as it is.
[[nodiscard]] types::FuturesOrder order_defaults(const std::string& symbol, std::uint64_t order_id);
void read_order_member(types::FuturesOrder& order, std::string_view key, const json::Scalar& value);

// One long record per spot balance with free + locked above 0: "USDT" itself, an asset already
// ending in "USDT" as it is, any other asset + "USDT"; in the order of "balances".
[[nodiscard]] std::vector<types::FuturesSymbolPosition> spot_positions_from_balances(const nlohmann::json& account);

// The futures summary from the account answer and the wallet overview's Futures total (when the
// overview answered and that total is above 0):
//   wallet = totalWalletBalance when > 0, else the sum of the assets' walletBalance;
//   unrealised = totalUnrealizedProfit;
//   margin = totalMarginBalance when > 0, else futures_wallet + unrealised, else the assets'
//            marginBalance sum + unrealised when that sum is > 0, else wallet total + unrealised.
// Assets count only when their walletBalance or marginBalance is above 0.
[[nodiscard]] types::FuturesAccountBalanceSummary futures_summary(const nlohmann::json& account,
                                                                  std::optional<double> futures_wallet);

// The wallet overview from the answer's array; nullopt unless it is an array naming "Spot" or
// "Futures" (ASCII case ignored; a later entry of a name replaces an earlier one).
[[nodiscard]] std::optional<WalletOverview> read_wallet_overview(const nlohmann::json& answer);

// Whether a position-mode change answer body says the change happened or was not needed.
[[nodiscard]] bool position_mode_change_accepted(std::string_view body);

}  // namespace norvane::binance
