/*
 * Turns exchange JSON and stored credential texts into checked values, and folds position rows
 * into per-symbol totals. Two attitudes to bad input live side by side: the integer reader throws
 * a json::Error at the given path, while decimal texts in position and candle rows quietly become
 * 0. Credentials are read first and judged separately, since parsing alone does not refuse an
 * empty or overlong key. The functions keep no state between calls.
 */
#include "exchange/types.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/time_format.hpp"

namespace norvane::types {
namespace {

// The whole text must be consumed, so "1.5" gives 1.5 while "1.5x", " 1.5" and "+1.5" give 0. A
// caller cannot tell such a failure from a real zero.
double parse_double(const std::optional<std::string>& s) {
  if (!s || s->empty()) return 0;
  double v = 0;
  auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
  if (ec != std::errc() || p != s->data() + s->size()) return 0;
  return v;
}

// Running weighted average: 2 at 100 plus 1 at 130 gives (200 + 130) / 3 = 110. The price is
// worked out before qty changes because it needs the old quantity as its weight; a zero total
// leaves the price alone and avoids dividing by zero.
void add_to_side(double& qty, double& price, double q, double entry) {
  const double total = qty + q;
  if (total > 0) price = (price * qty + entry * q) / total;
  qty = total;
}

}  // namespace

// ---- text-or-number rule -----------------------------------------------------------------

std::uint64_t deserialize_string_to_u64(const json::Value& value, const json::Path& at) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < 0) json::fail(at, "Invalid number");
    return static_cast<std::uint64_t>(v);
  }
  // Whole numbers have returned by now, so what fails here is a fractional or exponent form.
  if (value.is_number()) json::fail(at, "Invalid number");
  if (!value.is_string()) json::fail(at, "Expected string or number");
  const auto& s = value.get_ref<const std::string&>();
  if (s.empty()) json::fail(at, "cannot parse integer from empty string");
  std::size_t i = s[0] == '+' ? 1 : 0;
  if (i == s.size()) json::fail(at, "invalid digit found in string");
  std::uint64_t out = 0;
  // Overflow is only noted, so the scan reaches the end and a later bad character is reported as
  // an invalid digit rather than as a number too large. The wrapped value of out is never returned
  // in that case.
  bool overflow = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') json::fail(at, "invalid digit found in string");
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (out > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
    out = out * 10 + d;
  }
  if (overflow) json::fail(at, "number too large to fit in target type");
  return out;
}

std::string UserTrade::get_side() const {
  if (side) {
    std::string s = *side;
    // std::toupper needs a value in the unsigned char range; a negative char would be undefined
    // behaviour.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
  }
  return is_buyer.value_or(false) ? "BUY" : "SELL";
}

// ---- credentials -------------------------------------------------------------------------

BinanceCredentials read_binance_credentials(std::string_view text) {
  try {
    return json::read<BinanceCredentials>(text);
  } catch (const json::Error& e) {
    // Cuts the cause before the quoted token, keeping the path; errors without that marker are
    // rethrown unchanged.
    const auto near = e.cause().find(" near '");
    if (near == std::string::npos) throw;
    throw json::Error(e.path(), e.cause().substr(0, near));
  }
}

std::optional<std::string> credential_text_problem(std::string_view name, std::string_view value) {
  if (value.empty()) return std::string(name) + " is empty";
  if (value.size() > kMaxCredentialLength)
    return std::string(name) + " is longer than " + std::to_string(kMaxCredentialLength) + " characters";
  // Iterating as unsigned char keeps UTF-8 bytes from 0x80 up out of the control range; as signed
  // values they would compare below 0x20.
  for (unsigned char ch : value)
    if (ch < 0x20 || ch == 0x7F) return std::string(name) + " holds a control character";
  return std::nullopt;
}

std::optional<std::string> credentials_problem(const BinanceCredentials& c) {
  const auto check = credential_text_problem;
  if (auto p = check("apiKey", c.apiKey)) return p;
  if (auto p = check("secretKey", c.secretKey)) return p;
  // apiSecret is only carried; the vault writes the same secret into it, so it obeys the same rule.
  return check("apiSecret", c.apiSecret);
}

// ---- producer rules ---------------------------------------------------------------------

std::vector<FuturesSymbolPosition> aggregate_positions(const std::vector<FuturesPositionRisk>& rows) {
  std::vector<FuturesSymbolPosition> out;
  for (const auto& row : rows) {
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.symbol == row.symbol; });
    if (it == out.end()) {
      out.push_back(FuturesSymbolPosition{row.symbol});
      // push_back may reallocate and invalidate the iterator, so it is taken again.
      it = out.end() - 1;
    }
    const double amount = parse_double(row.positionAmt);
    const double entry = parse_double(row.entryPrice);
    std::string side = row.positionSide.value_or("");
    std::transform(side.begin(), side.end(), side.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // An explicit side wins over the sign; otherwise the sign decides, so "BOTH" with "-0.5" adds
    // 0.5 to the short side. A zero amount without a side goes to long.
    const bool to_short = side == "short" || (side != "long" && amount < 0);
    if (to_short) add_to_side(it->short_qty, it->short_entry_price, std::fabs(amount), entry);
    else add_to_side(it->long_qty, it->long_entry_price, std::fabs(amount), entry);
  }
  return out;
}

std::string format_utc_timestamp(std::int64_t unix_nanos) { return platform::format_rfc3339(unix_nanos); }

std::optional<KlineData> kline_from_rest_row(const std::string& symbol, const json::Value& row, std::int64_t now_ms) {
  if (!row.is_array() || row.size() < 12) return std::nullopt;
  auto time_at = [&](std::size_t i) -> std::int64_t {
    const auto& v = row[i];
    // The signed branch excludes unsigned values so that those above INT64_MAX reach the range
    // check below and become 0 instead of wrapping negative.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
      return static_cast<std::int64_t>(v.get<std::uint64_t>());
    return 0;
  };
  auto price_at = [&](std::size_t i) -> double {
    const auto& v = row[i];
    // Prices count only when sent as JSON strings; a bare number gives 0.
    return v.is_string() ? parse_double(v.get<std::string>()) : 0.0;
  };
  KlineData k;
  k.symbol = symbol;
  k.openTime = time_at(0);
  k.open = price_at(1);
  k.high = price_at(2);
  k.low = price_at(3);
  k.close = price_at(4);
  k.volume = price_at(5);
  k.closeTime = time_at(6);
  // Strict comparison: a candle whose closeTime equals now_ms still counts as open.
  k.isClosed = k.closeTime < now_ms;
  return k;
}

}  // namespace norvane::types
