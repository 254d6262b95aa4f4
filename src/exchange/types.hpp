#pragma once
// The exchange records that cross the command interface: orders, fills and merged fills,
// position-risk rows and per-symbol positions, tickers, candles and the API credentials.
//
// Contract:
//  - Records are plain values; they own their texts and are safe to copy between threads.
//  - Each record describes its JSON form once, in its field table, and is read and written with
//    the platform codec (platform/json.hpp): json::read<std::vector<FuturesOrder>>(text),
//    json::from_value<UserTrade>(value), json::to_string(record), json::to_ordered(record).
//  - Reading is strict and all-or-nothing: a record (or a whole list) is returned, or a
//    json::Error whose text names the field by its path and the expected kind, never a value.
//    Unknown keys are skipped; a field given twice (a repeated key, or a key and its alias) fails.
//    The records that are read also take the positional form (an array of exactly one value per
//    field, in field order, null for an absent optional). Decimal-text fields take only JSON
//    strings, kept exactly as the exchange sent them.
//  - Writing never fails and produces compact JSON with keys in field order, every key present,
//    null for an absent optional value, non-finite doubles as null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/json.hpp"

namespace norvane::types {

// An unsigned 64-bit integer given as a JSON number or as decimal text. Throws json::Error whose
// cause is "Expected string or number", "Invalid number", "cannot parse integer from empty
// string", "invalid digit found in string" or "number too large to fit in target type".
[[nodiscard]] std::uint64_t deserialize_string_to_u64(const json::Value& value, const json::Path& at = json::kRoot);

// Reading rules of the records the program reads from the exchange and from the vault.
inline constexpr json::RecordRules kStrictRecord{.positional = true, .one_spelling = true};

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

  static constexpr json::RecordRules json_rules = kStrictRecord;
  static constexpr auto json_fields() {
    using R = FuturesOrder;
    return std::tuple{json::field("orderId", &R::orderId).read_with(&deserialize_string_to_u64),
                      json::field("symbol", &R::symbol),
                      json::field("side", &R::side),
                      json::field("origQty", &R::origQty),
                      json::field("executedQty", &R::executedQty),
                      json::field("avgPrice", &R::avgPrice),
                      json::field("cumQuote", &R::cumQuote).alias("cummulativeQuoteQty"),
                      json::field("price", &R::price),
                      json::field("time", &R::time),
                      json::field("status", &R::status),
                      json::field("type", &R::type),
                      json::field("reduceOnly", &R::reduceOnly),
                      json::field("closePosition", &R::closePosition),
                      json::field("positionSide", &R::positionSide),
                      json::field("clientOrderId", &R::clientOrderId)};
  }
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
  std::optional<bool> is_buyer;              // also read from "isBuyer" and "buyer"
  std::optional<bool> is_maker;              // also read from "isMaker" and "maker"
  std::optional<std::string> position_side;  // also read from "positionSide"

  // The side upper-cased; without a side "BUY" when the user was the buyer, else "SELL".
  [[nodiscard]] std::string get_side() const;

  bool operator==(const UserTrade&) const = default;

  static constexpr json::RecordRules json_rules = kStrictRecord;
  static constexpr auto json_fields() {
    using R = UserTrade;
    return std::tuple{json::field("symbol", &R::symbol),
                      json::field("id", &R::id),
                      json::field("orderId", &R::orderId),
                      json::field("side", &R::side),
                      json::field("qty", &R::qty),
                      json::field("price", &R::price),
                      json::field("quoteQty", &R::quoteQty),
                      json::field("commission", &R::commission),
                      json::field("commissionAsset", &R::commissionAsset),
                      json::field("time", &R::time),
                      json::field("is_buyer", &R::is_buyer).alias("isBuyer").alias("buyer"),
                      json::field("is_maker", &R::is_maker).alias("isMaker").alias("maker"),
                      json::field("position_side", &R::position_side).alias("positionSide")};
  }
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

  static constexpr auto json_fields() {
    using R = MergedTrade;
    return std::tuple{json::field("symbol", &R::symbol),
                      json::field("order_id", &R::order_id),
                      json::field("side", &R::side),
                      json::field("quantity", &R::quantity),
                      json::field("price", &R::price),
                      json::field("quote_qty", &R::quote_qty),
                      json::field("commission", &R::commission),
                      json::field("commission_asset", &R::commission_asset),
                      json::field("time", &R::time),
                      json::field("is_buyer", &R::is_buyer),
                      json::field("is_maker", &R::is_maker),
                      json::field("trade_count", &R::trade_count),
                      json::field("position_side", &R::position_side)};
  }
};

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

  static constexpr json::RecordRules json_rules = kStrictRecord;
  static constexpr auto json_fields() {
    using R = FuturesPositionRisk;
    return std::tuple{json::field("symbol", &R::symbol),
                      json::field("positionAmt", &R::positionAmt),
                      json::field("positionSide", &R::positionSide),
                      json::field("entryPrice", &R::entryPrice),
                      json::field("leverage", &R::leverage),
                      json::field("unRealizedProfit", &R::unRealizedProfit)};
  }
};

// Long and short quantity and entry price of one symbol; written only.
struct FuturesSymbolPosition {
  std::string symbol;
  double long_qty = 0;
  double short_qty = 0;
  double long_entry_price = 0;
  double short_entry_price = 0;

  bool operator==(const FuturesSymbolPosition&) const = default;

  static constexpr auto json_fields() {
    using R = FuturesSymbolPosition;
    return std::tuple{json::field("symbol", &R::symbol), json::field("long_qty", &R::long_qty),
                      json::field("short_qty", &R::short_qty), json::field("long_entry_price", &R::long_entry_price),
                      json::field("short_entry_price", &R::short_entry_price)};
  }
};

struct MarketTicker {
  std::string symbol;
  double price = 0;
  double priceChange = 0;
  double priceChangePercent = 0;
  double volume = 0;
  std::string timestamp;     // RFC 3339 UTC, the moment the record was built here (format_utc_timestamp)
  double change = 0;         // always equal to priceChange
  double changePercent = 0;  // always equal to priceChangePercent
  double high = 0;
  double low = 0;

  bool operator==(const MarketTicker&) const = default;

  static constexpr auto json_fields() {
    using R = MarketTicker;
    return std::tuple{json::field("symbol", &R::symbol),
                      json::field("price", &R::price),
                      json::field("priceChange", &R::priceChange),
                      json::field("priceChangePercent", &R::priceChangePercent),
                      json::field("volume", &R::volume),
                      json::field("timestamp", &R::timestamp),
                      json::field("change", &R::change),
                      json::field("changePercent", &R::changePercent),
                      json::field("high", &R::high),
                      json::field("low", &R::low)};
  }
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

  static constexpr auto json_fields() {
    using R = KlineData;
    return std::tuple{json::field("symbol", &R::symbol),       json::field("openTime", &R::openTime),
                      json::field("closeTime", &R::closeTime), json::field("open", &R::open),
                      json::field("high", &R::high),           json::field("low", &R::low),
                      json::field("close", &R::close),         json::field("volume", &R::volume),
                      json::field("isClosed", &R::isClosed)};
  }
};

// A user's API key and secret. Requests are signed with secretKey; apiSecret is carried only.
// Never log or print a value of this type.
struct BinanceCredentials {
  std::string apiKey;
  std::string secretKey;
  std::string apiSecret;
  std::optional<bool> testnet;

  bool operator==(const BinanceCredentials&) const = default;

  static constexpr json::RecordRules json_rules = kStrictRecord;
  static constexpr auto json_fields() {
    using R = BinanceCredentials;
    return std::tuple{json::field("apiKey", &R::apiKey), json::field("secretKey", &R::secretKey),
                      json::field("apiSecret", &R::apiSecret), json::field("testnet", &R::testnet)};
  }
};

// The credentials read from a text (a vault file's content). Like json::read, but a syntax error
// names only where the text breaks, never the token there (it may be part of a secret).
[[nodiscard]] BinanceCredentials read_binance_credentials(std::string_view text);

// Why credentials cannot be used, or nothing when they can: a key or secret that is empty,
// longer than kMaxCredentialLength or holds a control character. The key travels in a request
// header and the secret keys the signature, so neither may carry line breaks or NULs. The text
// names the field, never its value.
inline constexpr std::size_t kMaxCredentialLength = 256;
[[nodiscard]] std::optional<std::string> credentials_problem(const BinanceCredentials& credentials);
// The same rule for one stored text (a key, a password, a server name): why it cannot be kept,
// naming `name`, never the value; nothing when it can.
[[nodiscard]] std::optional<std::string> credential_text_problem(std::string_view name, std::string_view value);

// ---- rules applied by the record producers ----------------------------------------------

// Per-symbol long/short totals and quantity-weighted entry prices from position-risk rows,
// one record per distinct symbol, in first-seen order.
[[nodiscard]] std::vector<FuturesSymbolPosition> aggregate_positions(const std::vector<FuturesPositionRisk>& rows);

// RFC 3339 UTC with 0, 3, 6 or 9 fraction digits (the shortest exact one), e.g.
// "2026-01-02T03:04:05.120Z" or "2026-01-02T03:04:05Z".
[[nodiscard]] std::string format_utc_timestamp(std::int64_t unix_nanos);

// One REST kline row (array); nullopt for a row with fewer than 12 elements or not an array.
// is_closed is closeTime < now_ms.
[[nodiscard]] std::optional<KlineData> kline_from_rest_row(const std::string& symbol, const json::Value& row,
                                                           std::int64_t now_ms);

}  // namespace norvane::types
