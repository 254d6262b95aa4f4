#pragma once
// The exchange records that cross the command interface: orders, fills and merged fills,
// position-risk rows and per-symbol positions, tickers, candles and the API credentials.
//
// Contract:
//  - Records are plain values; they own their texts and are safe to copy between threads.
//  - Readers are strict and all-or-nothing: a record (or a whole list) is returned, or a
//    types::ReadError whose text names the key or the expected kind, and, for text input,
//    the line and column. Unknown keys are skipped; a field given twice (directly or through an
//    alias) fails; required fields are tested in field order.
//  - Decimal texts (quantities, prices) are kept exactly as the exchange sent them.
//  - Writers never fail and produce compact JSON with keys in field order, every key present,
//    null for an absent optional value, non-finite doubles as null.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvane::types {

// A failed read. what() is the reader's message; it never contains a secret value.
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- orders and fills ------------------------------------------------------------------

struct FuturesOrder {
  std::uint64_t orderId = 0;
  std::string symbol;
  std::string side;
  std::string origQty;
  std::optional<std::string> executedQty;
  std::optional<std::string> avgPrice;
  std::optional<std::string> cumQuote;  // also read from the spot key "cummulativeQuoteQty"
  std::string price;
  std::uint64_t time = 0;
  std::string status;
  std::string type;
  std::optional<bool> reduceOnly;
  std::optional<bool> closePosition;
  std::optional<std::string> positionSide;
  std::optional<std::string> clientOrderId;

  bool operator==(const FuturesOrder&) const = default;
};

struct UserTrade {
  std::string symbol;
  std::uint64_t id = 0;
  std::uint64_t orderId = 0;
  std::optional<std::string> side;
  std::string qty;
  std::string price;
  std::string quoteQty;
  std::string commission;
  std::string commissionAsset;
  std::uint64_t time = 0;
  std::optional<bool> is_buyer;            // also read from "isBuyer" and "buyer"
  std::optional<bool> is_maker;            // also read from "isMaker" and "maker"
  std::optional<std::string> position_side;  // also read from "positionSide"

  // The side upper-cased; without a side "BUY" when the user was the buyer, else "SELL".
  [[nodiscard]] std::string get_side() const;

  bool operator==(const UserTrade&) const = default;
};

// All fills of one order as one line; built by the trade-history merge, written only.
struct MergedTrade {
  std::string symbol;
  std::uint64_t order_id = 0;
  std::string side;
  double quantity = 0;
  double price = 0;
  double quote_qty = 0;
  double commission = 0;
  std::string commission_asset;
  std::uint64_t time = 0;
  bool is_buyer = false;
  bool is_maker = false;
  std::uint32_t trade_count = 0;
  std::optional<std::string> position_side;

  bool operator==(const MergedTrade&) const = default;
};

// An unsigned 64-bit integer given as a JSON number or as decimal text. Throws ReadError with
// "Expected string or number", "Invalid number", "cannot parse integer from empty string",
// "invalid digit found in string" or "number too large to fit in target type".
[[nodiscard]] std::uint64_t deserialize_string_to_u64(const nlohmann::json& value);

// ---- positions, market data, credentials ------------------------------------------------

// One row of the futures position-risk answer; read only.
struct FuturesPositionRisk {
  std::string symbol;
  std::string positionAmt;
  std::optional<std::string> positionSide;
  std::optional<std::string> entryPrice;
  std::optional<std::string> leverage;
  std::optional<std::string> unRealizedProfit;

  bool operator==(const FuturesPositionRisk&) const = default;
};

// Long and short quantity and entry price of one symbol; written only.
struct FuturesSymbolPosition {
  std::string symbol;
  double long_qty = 0;
  double short_qty = 0;
  double long_entry_price = 0;
  double short_entry_price = 0;

  bool operator==(const FuturesSymbolPosition&) const = default;
};

struct MarketTicker {
  std::string symbol;
  double price = 0;
  double priceChange = 0;
  double priceChangePercent = 0;
  double volume = 0;
  std::string timestamp;  // RFC 3339 UTC, the moment the record was built here (format_utc_timestamp)
  double change = 0;         // always equal to priceChange
  double changePercent = 0;  // always equal to priceChangePercent
  double high = 0;
  double low = 0;

  bool operator==(const MarketTicker&) const = default;
};

struct KlineData {
  std::string symbol;
  std::int64_t openTime = 0;
  std::int64_t closeTime = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
  bool isClosed = false;

  bool operator==(const KlineData&) const = default;
};

// A user's API key and secret. Requests are signed with secretKey; apiSecret is carried only.
// Never log or print a value of this type.
struct BinanceCredentials {
  std::string apiKey;
  std::string secretKey;
  std::string apiSecret;
  std::optional<bool> testnet;

  bool operator==(const BinanceCredentials&) const = default;
};

// ---- reading ---------------------------------------------------------------------------
// From text: a malformed text, like any other failure, throws ReadError (with line and column).
// From a parsed value: an object or a positional array.

[[nodiscard]] FuturesOrder read_futures_order(const nlohmann::json& value);
[[nodiscard]] std::vector<FuturesOrder> read_futures_orders(std::string_view text);
[[nodiscard]] UserTrade read_user_trade(const nlohmann::json& value);
[[nodiscard]] std::vector<UserTrade> read_user_trades(std::string_view text);
[[nodiscard]] FuturesPositionRisk read_futures_position_risk(const nlohmann::json& value);
[[nodiscard]] std::vector<FuturesPositionRisk> read_futures_position_risks(std::string_view text);
[[nodiscard]] BinanceCredentials read_binance_credentials(const nlohmann::json& value);
[[nodiscard]] BinanceCredentials read_binance_credentials(std::string_view text);

// ---- writing (compact JSON text, keys in field order) --------------------------------------

[[nodiscard]] std::string to_json(const FuturesOrder& v);
[[nodiscard]] std::string to_json(const UserTrade& v);
[[nodiscard]] std::string to_json(const MergedTrade& v);
[[nodiscard]] std::string to_json(const FuturesSymbolPosition& v);
[[nodiscard]] std::string to_json(const MarketTicker& v);
[[nodiscard]] std::string to_json(const KlineData& v);
[[nodiscard]] std::string to_json(const BinanceCredentials& v);

// The same records as ordered values, for answers assembled around them (field order kept).
[[nodiscard]] nlohmann::ordered_json to_ordered_json(const FuturesOrder& v);
[[nodiscard]] nlohmann::ordered_json to_ordered_json(const UserTrade& v);
[[nodiscard]] nlohmann::ordered_json to_ordered_json(const MergedTrade& v);
[[nodiscard]] nlohmann::ordered_json to_ordered_json(const FuturesSymbolPosition& v);
[[nodiscard]] nlohmann::ordered_json to_ordered_json(const MarketTicker& v);
[[nodiscard]] nlohmann::ordered_json to_ordered_json(const KlineData& v);
[[nodiscard]] nlohmann::ordered_json to_ordered_json(const BinanceCredentials& v);

// A JSON array of the records' compact forms.
template <typename T>
[[nodiscard]] std::string to_json_list(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += to_json(items[i]);
  }
  out += ']';
  return out;
}

// ---- rules applied by the record producers ----------------------------------------------

// Per-symbol long/short totals and quantity-weighted entry prices from position-risk rows,
// one record per distinct symbol, in first-seen order.
[[nodiscard]] std::vector<FuturesSymbolPosition> aggregate_positions(const std::vector<FuturesPositionRisk>& rows);

// RFC 3339 UTC with 0, 3, 6 or 9 fraction digits (the shortest exact one), e.g.
// "2026-01-02T03:04:05.120Z" or "2026-01-02T03:04:05Z".
[[nodiscard]] std::string format_utc_timestamp(std::int64_t unix_nanos);

// One REST kline row (array); nullopt for a row with fewer than 12 elements or not an array.
// is_closed is closeTime < now_ms.
[[nodiscard]] std::optional<KlineData> kline_from_rest_row(const std::string& symbol, const nlohmann::json& row,
                                                           std::int64_t now_ms);

}  // namespace norvane::types
