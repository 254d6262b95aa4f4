#pragma once
// Reading the exchange's exchange-information document and 24-hour ticker objects, shared by the
// exchange client's own operations and the market-data commands.
//
// Contract: pure, never failing; a missing or malformed part reads as the documented default.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/symbol_rules.hpp"
#include "exchange/types.hpp"
#include "platform/json.hpp"

namespace norvane::binance {

// "spot" when the market type is exactly "spot", else "futures": the key of both caches.
[[nodiscard]] std::string market_key(std::string_view market_type);

// Symbols that go into a query: 1 to 32 ASCII letters or digits, case kept.
[[nodiscard]] bool is_valid_symbol(std::string_view symbol) noexcept;
inline constexpr const char* kInvalidSymbol = "Invalid symbol";

// The exchange's kline intervals, "1s" to "1M" (case matters: "1m" is a minute, "1M" a month):
// the one list the kline reads and the market stream check against.
[[nodiscard]] bool is_kline_interval(std::string_view interval) noexcept;
// The page size a futures kline read may ask for; a limit outside is clamped into it.
inline constexpr std::uint32_t kMinKlineLimit = 1;
inline constexpr std::uint32_t kMaxKlineLimit = 1500;

// The first element of the document's "symbols" whose "symbol" is this exact text; nullptr when
// none (an absent or non-array "symbols" counts as empty).
[[nodiscard]] const json::Value* find_symbol_entry(const json::Value& document, std::string_view symbol);

// Tick size from the first "PRICE_FILTER" filter's text "tickSize" and step size from the first
// "LOT_SIZE" filter's text "stepSize"; 0.01 and 0.001 when the filter is missing or its value is
// absent, not text or not a number. Later filters of the same type are not looked at. A value of
// 0 (a filter switched off) is replaced by 10^-n for the symbol's digit count: "pricePrecision"
// (futures) or "quotePrecision" (spot) for the tick, "quantityPrecision" or "baseAssetPrecision"
// for the step, each a whole number from 0 to 8; without one it stays 0.
[[nodiscard]] AssetPrecision read_asset_precision(const json::Value& symbol_entry);

// Whether both grids are finite numbers above 0: a symbol without is refused, never traded on a
// grid of whole numbers. unusable_precision_text names the symbol and the grid that is missing.
[[nodiscard]] bool usable_precision(const AssetPrecision& precision) noexcept;
[[nodiscard]] std::string unusable_precision_text(std::string_view symbol, const AssetPrecision& precision);

// A MarketTicker from one 24-hour ticker object, stamped with timestamp. Decimal members read
// from text; with numbers_too, JSON numbers are read as well (else they give 0).
[[nodiscard]] types::MarketTicker read_ticker(const json::Value& object, std::string symbol, std::string timestamp,
                                              bool numbers_too);

}  // namespace norvane::binance
