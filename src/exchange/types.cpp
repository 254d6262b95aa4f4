#include "exchange/types.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace norvane::types {
namespace {

using nlohmann::json;

// A parsed JSON value that, unlike nlohmann::json, keeps every member of an object in text
// order, repeated keys included, so that a key given twice can be refused.
struct Node {
  enum class Kind { Scalar, Array, Object };
  Kind kind = Kind::Scalar;
  json scalar;  // null, boolean, number or string when kind == Scalar
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;
};

// Builds Nodes from nlohmann's event stream.
class NodeBuilder : public nlohmann::json_sax<json> {
 public:
  Node root;

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    Node n;
    n.kind = Node::Kind::Object;
    return open(std::move(n));
  }
  bool key(string_t& k) override {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    Node n;
    n.kind = Node::Kind::Array;
    return open(std::move(n));
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // nlohmann prefixes "[json.exception.parse_error.101] "; the rest names line and column.
    if (auto p = what.find("] "); p != std::string::npos && what.front() == '[') what.erase(0, p + 2);
    throw ReadError(what);
  }

 private:
  std::vector<Node*> stack_;
  std::string pending_key_;

  Node* attach(Node n) {
    if (stack_.empty()) {
      root = std::move(n);
      return &root;
    }
    Node* parent = stack_.back();
    if (parent->kind == Node::Kind::Array) {
      parent->items.push_back(std::move(n));
      return &parent->items.back();
    }
    parent->members.emplace_back(std::move(pending_key_), std::move(n));
    return &parent->members.back().second;
  }
  bool put(json v) {
    Node n;
    n.scalar = std::move(v);
    attach(std::move(n));
    return true;
  }
  // Children are only ever appended to the innermost open container, so pointers to open
  // containers stay valid while their own children grow.
  bool open(Node n) {
    stack_.push_back(attach(std::move(n)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
};

Node parse_text(std::string_view text) {
  NodeBuilder builder;
  json::sax_parse(text.begin(), text.end(), &builder);
  return std::move(builder.root);
}

Node from_json(const json& v) {
  Node n;
  if (v.is_object()) {
    n.kind = Node::Kind::Object;
    for (auto it = v.begin(); it != v.end(); ++it) n.members.emplace_back(it.key(), from_json(it.value()));
  } else if (v.is_array()) {
    n.kind = Node::Kind::Array;
    for (const auto& item : v) n.items.push_back(from_json(item));
  } else {
    n.scalar = v;
  }
  return n;
}

std::string describe(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Object: return "map";
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Scalar: break;
  }
  const json& s = n.scalar;
  if (s.is_null()) return "null";
  if (s.is_boolean()) return std::string("boolean `") + (s.get<bool>() ? "true" : "false") + "`";
  if (s.is_number_unsigned()) return "integer `" + std::to_string(s.get<std::uint64_t>()) + "`";
  if (s.is_number_integer()) return "integer `" + std::to_string(s.get<std::int64_t>()) + "`";
  if (s.is_number_float()) return "floating point `" + s.dump() + "`";
  return "string " + s.dump(-1, ' ', false, json::error_handler_t::replace);
}

[[noreturn]] void type_error(std::string_view field, const Node& n, std::string_view expected) {
  throw ReadError("invalid type for field `" + std::string(field) + "`: " + describe(n) + ", expected " +
                  std::string(expected));
}

bool is_null(const Node& n) { return n.kind == Node::Kind::Scalar && n.scalar.is_null(); }

std::string text(std::string_view field, const Node& n) {
  if (n.kind != Node::Kind::Scalar || !n.scalar.is_string()) type_error(field, n, "a string");
  return n.scalar.get<std::string>();
}
std::optional<std::string> opt_text(std::string_view field, const Node& n) {
  if (is_null(n)) return std::nullopt;
  return text(field, n);
}
bool boolean(std::string_view field, const Node& n) {
  if (n.kind != Node::Kind::Scalar || !n.scalar.is_boolean()) type_error(field, n, "a boolean");
  return n.scalar.get<bool>();
}
std::optional<bool> opt_boolean(std::string_view field, const Node& n) {
  if (is_null(n)) return std::nullopt;
  return boolean(field, n);
}
std::uint64_t strict_u64(std::string_view field, const Node& n) {
  if (n.kind == Node::Kind::Scalar) {
    if (n.scalar.is_number_unsigned()) return n.scalar.get<std::uint64_t>();
    if (n.scalar.is_number_integer() && n.scalar.get<std::int64_t>() >= 0)
      return static_cast<std::uint64_t>(n.scalar.get<std::int64_t>());
  }
  type_error(field, n, "u64");
}

std::uint64_t u64_text_or_number(const Node& n) {
  if (n.kind != Node::Kind::Scalar) throw ReadError("Expected string or number");
  return deserialize_string_to_u64(n.scalar);
}

// One field of a record: its written key, the further keys that fill it, and how to read it.
template <typename R>
struct Field {
  std::string_view key;
  std::array<std::string_view, 2> aliases;
  bool required;
  void (*read)(R&, const Node&);
};

template <typename R, std::size_t N>
R read_record(const Node& n, std::string_view kind, const std::array<Field<R>, N>& fields) {
  R out{};
  if (n.kind == Node::Kind::Array) {
    if (n.items.size() != N)
      throw ReadError("invalid length " + std::to_string(n.items.size()) + ", expected struct " + std::string(kind) +
                      " with " + std::to_string(N) + " elements");
    for (std::size_t i = 0; i < N; ++i) fields[i].read(out, n.items[i]);
    return out;
  }
  if (n.kind != Node::Kind::Object)
    throw ReadError("invalid type: " + describe(n) + ", expected struct " + std::string(kind));
  std::array<bool, N> seen{};
  for (const auto& [key, value] : n.members) {
    for (std::size_t i = 0; i < N; ++i) {
      const auto& f = fields[i];
      if (key != f.key && key != f.aliases[0] && key != f.aliases[1]) continue;
      if (key.empty()) continue;  // an empty alias slot matches nothing
      if (seen[i]) throw ReadError("duplicate field `" + std::string(f.key) + "`");
      seen[i] = true;
      f.read(out, value);
      break;
    }
  }
  for (std::size_t i = 0; i < N; ++i)
    if (fields[i].required && !seen[i]) throw ReadError("missing field `" + std::string(fields[i].key) + "`");
  return out;
}

template <typename R, typename ReadOne>
std::vector<R> read_list(std::string_view input, ReadOne read_one) {
  Node root = parse_text(input);
  if (root.kind != Node::Kind::Array) throw ReadError("invalid type: " + describe(root) + ", expected a sequence");
  std::vector<R> out;
  out.reserve(root.items.size());
  for (std::size_t i = 0; i < root.items.size(); ++i) {
    try {
      out.push_back(read_one(root.items[i]));
    } catch (const ReadError& e) {
      throw ReadError(std::string(e.what()) + " at element " + std::to_string(i));
    }
  }
  return out;
}

// ---- field tables -------------------------------------------------------------------------

#define NV_FIELD(R, key, a1, a2, req, expr) \
  Field<R> { key, {a1, a2}, req, [](R& r, const Node& n) { expr; } }

const std::array<Field<FuturesOrder>, 15> kOrderFields{{
    NV_FIELD(FuturesOrder, "orderId", "", "", true, r.orderId = u64_text_or_number(n)),
    NV_FIELD(FuturesOrder, "symbol", "", "", true, r.symbol = text("symbol", n)),
    NV_FIELD(FuturesOrder, "side", "", "", true, r.side = text("side", n)),
    NV_FIELD(FuturesOrder, "origQty", "", "", true, r.origQty = text("origQty", n)),
    NV_FIELD(FuturesOrder, "executedQty", "", "", false, r.executedQty = opt_text("executedQty", n)),
    NV_FIELD(FuturesOrder, "avgPrice", "", "", false, r.avgPrice = opt_text("avgPrice", n)),
    NV_FIELD(FuturesOrder, "cumQuote", "cummulativeQuoteQty", "", false, r.cumQuote = opt_text("cumQuote", n)),
    NV_FIELD(FuturesOrder, "price", "", "", true, r.price = text("price", n)),
    NV_FIELD(FuturesOrder, "time", "", "", true, r.time = strict_u64("time", n)),
    NV_FIELD(FuturesOrder, "status", "", "", true, r.status = text("status", n)),
    NV_FIELD(FuturesOrder, "type", "", "", true, r.type = text("type", n)),
    NV_FIELD(FuturesOrder, "reduceOnly", "", "", false, r.reduceOnly = opt_boolean("reduceOnly", n)),
    NV_FIELD(FuturesOrder, "closePosition", "", "", false, r.closePosition = opt_boolean("closePosition", n)),
    NV_FIELD(FuturesOrder, "positionSide", "", "", false, r.positionSide = opt_text("positionSide", n)),
    NV_FIELD(FuturesOrder, "clientOrderId", "", "", false, r.clientOrderId = opt_text("clientOrderId", n)),
}};

const std::array<Field<UserTrade>, 13> kTradeFields{{
    NV_FIELD(UserTrade, "symbol", "", "", true, r.symbol = text("symbol", n)),
    NV_FIELD(UserTrade, "id", "", "", true, r.id = strict_u64("id", n)),
    NV_FIELD(UserTrade, "orderId", "", "", true, r.orderId = strict_u64("orderId", n)),
    NV_FIELD(UserTrade, "side", "", "", false, r.side = opt_text("side", n)),
    NV_FIELD(UserTrade, "qty", "", "", true, r.qty = text("qty", n)),
    NV_FIELD(UserTrade, "price", "", "", true, r.price = text("price", n)),
    NV_FIELD(UserTrade, "quoteQty", "", "", true, r.quoteQty = text("quoteQty", n)),
    NV_FIELD(UserTrade, "commission", "", "", true, r.commission = text("commission", n)),
    NV_FIELD(UserTrade, "commissionAsset", "", "", true, r.commissionAsset = text("commissionAsset", n)),
    NV_FIELD(UserTrade, "time", "", "", true, r.time = strict_u64("time", n)),
    NV_FIELD(UserTrade, "is_buyer", "isBuyer", "buyer", false, r.is_buyer = opt_boolean("is_buyer", n)),
    NV_FIELD(UserTrade, "is_maker", "isMaker", "maker", false, r.is_maker = opt_boolean("is_maker", n)),
    NV_FIELD(UserTrade, "position_side", "positionSide", "", false, r.position_side = opt_text("position_side", n)),
}};

const std::array<Field<FuturesPositionRisk>, 6> kRiskFields{{
    NV_FIELD(FuturesPositionRisk, "symbol", "", "", true, r.symbol = text("symbol", n)),
    NV_FIELD(FuturesPositionRisk, "positionAmt", "", "", true, r.positionAmt = text("positionAmt", n)),
    NV_FIELD(FuturesPositionRisk, "positionSide", "", "", false, r.positionSide = opt_text("positionSide", n)),
    NV_FIELD(FuturesPositionRisk, "entryPrice", "", "", false, r.entryPrice = opt_text("entryPrice", n)),
    NV_FIELD(FuturesPositionRisk, "leverage", "", "", false, r.leverage = opt_text("leverage", n)),
    NV_FIELD(FuturesPositionRisk, "unRealizedProfit", "", "", false,
             r.unRealizedProfit = opt_text("unRealizedProfit", n)),
}};

const std::array<Field<BinanceCredentials>, 4> kCredentialFields{{
    NV_FIELD(BinanceCredentials, "apiKey", "", "", true, r.apiKey = text("apiKey", n)),
    NV_FIELD(BinanceCredentials, "secretKey", "", "", true, r.secretKey = text("secretKey", n)),
    NV_FIELD(BinanceCredentials, "apiSecret", "", "", true, r.apiSecret = text("apiSecret", n)),
    NV_FIELD(BinanceCredentials, "testnet", "", "", false, r.testnet = opt_boolean("testnet", n)),
}};

#undef NV_FIELD

// ---- writing -------------------------------------------------------------------------------

template <typename T>
json opt(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}
json num(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }
std::string compact(const nlohmann::ordered_json& j) {
  // Replacement instead of an exception: writing a record never fails, even on bad UTF-8.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

double parse_double(const std::optional<std::string>& s) {
  if (!s || s->empty()) return 0;
  double v = 0;
  auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
  if (ec != std::errc() || p != s->data() + s->size()) return 0;
  return v;
}

void add_to_side(double& qty, double& price, double q, double entry) {
  const double total = qty + q;
  if (total > 0) price = (price * qty + entry * q) / total;
  qty = total;
}

}  // namespace

// ---- text-or-number rule -----------------------------------------------------------------

std::uint64_t deserialize_string_to_u64(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < 0) throw ReadError("Invalid number");
    return static_cast<std::uint64_t>(v);
  }
  if (value.is_number()) throw ReadError("Invalid number");
  if (!value.is_string()) throw ReadError("Expected string or number");
  const auto& s = value.get_ref<const std::string&>();
  if (s.empty()) throw ReadError("cannot parse integer from empty string");
  std::size_t i = s[0] == '+' ? 1 : 0;
  if (i == s.size()) throw ReadError("invalid digit found in string");
  std::uint64_t out = 0;
  bool overflow = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') throw ReadError("invalid digit found in string");
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (out > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
    out = out * 10 + d;
  }
  if (overflow) throw ReadError("number too large to fit in target type");
  return out;
}

std::string UserTrade::get_side() const {
  if (side) {
    std::string s = *side;
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
  }
  return is_buyer.value_or(false) ? "BUY" : "SELL";
}

// ---- reading -------------------------------------------------------------------------------

FuturesOrder read_futures_order(const json& value) {
  return read_record(from_json(value), "FuturesOrder", kOrderFields);
}
std::vector<FuturesOrder> read_futures_orders(std::string_view input) {
  return read_list<FuturesOrder>(input, [](const Node& n) { return read_record(n, "FuturesOrder", kOrderFields); });
}
UserTrade read_user_trade(const json& value) { return read_record(from_json(value), "UserTrade", kTradeFields); }
std::vector<UserTrade> read_user_trades(std::string_view input) {
  return read_list<UserTrade>(input, [](const Node& n) { return read_record(n, "UserTrade", kTradeFields); });
}
FuturesPositionRisk read_futures_position_risk(const json& value) {
  return read_record(from_json(value), "FuturesPositionRisk", kRiskFields);
}
std::vector<FuturesPositionRisk> read_futures_position_risks(std::string_view input) {
  return read_list<FuturesPositionRisk>(
      input, [](const Node& n) { return read_record(n, "FuturesPositionRisk", kRiskFields); });
}
BinanceCredentials read_binance_credentials(const json& value) {
  return read_record(from_json(value), "BinanceCredentials", kCredentialFields);
}
BinanceCredentials read_binance_credentials(std::string_view input) {
  return read_record(parse_text(input), "BinanceCredentials", kCredentialFields);
}

// ---- writing -------------------------------------------------------------------------------

nlohmann::ordered_json to_ordered_json(const FuturesOrder& v) {
  nlohmann::ordered_json j;
  j["orderId"] = v.orderId;
  j["symbol"] = v.symbol;
  j["side"] = v.side;
  j["origQty"] = v.origQty;
  j["executedQty"] = opt(v.executedQty);
  j["avgPrice"] = opt(v.avgPrice);
  j["cumQuote"] = opt(v.cumQuote);
  j["price"] = v.price;
  j["time"] = v.time;
  j["status"] = v.status;
  j["type"] = v.type;
  j["reduceOnly"] = opt(v.reduceOnly);
  j["closePosition"] = opt(v.closePosition);
  j["positionSide"] = opt(v.positionSide);
  j["clientOrderId"] = opt(v.clientOrderId);
  return j;
}

nlohmann::ordered_json to_ordered_json(const UserTrade& v) {
  nlohmann::ordered_json j;
  j["symbol"] = v.symbol;
  j["id"] = v.id;
  j["orderId"] = v.orderId;
  j["side"] = opt(v.side);
  j["qty"] = v.qty;
  j["price"] = v.price;
  j["quoteQty"] = v.quoteQty;
  j["commission"] = v.commission;
  j["commissionAsset"] = v.commissionAsset;
  j["time"] = v.time;
  j["is_buyer"] = opt(v.is_buyer);
  j["is_maker"] = opt(v.is_maker);
  j["position_side"] = opt(v.position_side);
  return j;
}

nlohmann::ordered_json to_ordered_json(const MergedTrade& v) {
  nlohmann::ordered_json j;
  j["symbol"] = v.symbol;
  j["order_id"] = v.order_id;
  j["side"] = v.side;
  j["quantity"] = num(v.quantity);
  j["price"] = num(v.price);
  j["quote_qty"] = num(v.quote_qty);
  j["commission"] = num(v.commission);
  j["commission_asset"] = v.commission_asset;
  j["time"] = v.time;
  j["is_buyer"] = v.is_buyer;
  j["is_maker"] = v.is_maker;
  j["trade_count"] = v.trade_count;
  j["position_side"] = opt(v.position_side);
  return j;
}

nlohmann::ordered_json to_ordered_json(const FuturesSymbolPosition& v) {
  nlohmann::ordered_json j;
  j["symbol"] = v.symbol;
  j["long_qty"] = num(v.long_qty);
  j["short_qty"] = num(v.short_qty);
  j["long_entry_price"] = num(v.long_entry_price);
  j["short_entry_price"] = num(v.short_entry_price);
  return j;
}

nlohmann::ordered_json to_ordered_json(const MarketTicker& v) {
  nlohmann::ordered_json j;
  j["symbol"] = v.symbol;
  j["price"] = num(v.price);
  j["priceChange"] = num(v.priceChange);
  j["priceChangePercent"] = num(v.priceChangePercent);
  j["volume"] = num(v.volume);
  j["timestamp"] = v.timestamp;
  j["change"] = num(v.change);
  j["changePercent"] = num(v.changePercent);
  j["high"] = num(v.high);
  j["low"] = num(v.low);
  return j;
}

nlohmann::ordered_json to_ordered_json(const KlineData& v) {
  nlohmann::ordered_json j;
  j["symbol"] = v.symbol;
  j["openTime"] = v.openTime;
  j["closeTime"] = v.closeTime;
  j["open"] = num(v.open);
  j["high"] = num(v.high);
  j["low"] = num(v.low);
  j["close"] = num(v.close);
  j["volume"] = num(v.volume);
  j["isClosed"] = v.isClosed;
  return j;
}

nlohmann::ordered_json to_ordered_json(const BinanceCredentials& v) {
  nlohmann::ordered_json j;
  j["apiKey"] = v.apiKey;
  j["secretKey"] = v.secretKey;
  j["apiSecret"] = v.apiSecret;
  j["testnet"] = opt(v.testnet);
  return j;
}

std::string to_json(const FuturesOrder& v) { return compact(to_ordered_json(v)); }
std::string to_json(const UserTrade& v) { return compact(to_ordered_json(v)); }
std::string to_json(const MergedTrade& v) { return compact(to_ordered_json(v)); }
std::string to_json(const FuturesSymbolPosition& v) { return compact(to_ordered_json(v)); }
std::string to_json(const MarketTicker& v) { return compact(to_ordered_json(v)); }
std::string to_json(const KlineData& v) { return compact(to_ordered_json(v)); }
std::string to_json(const BinanceCredentials& v) { return compact(to_ordered_json(v)); }

// ---- producer rules ---------------------------------------------------------------------

std::vector<FuturesSymbolPosition> aggregate_positions(const std::vector<FuturesPositionRisk>& rows) {
  std::vector<FuturesSymbolPosition> out;
  for (const auto& row : rows) {
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.symbol == row.symbol; });
    if (it == out.end()) {
      out.push_back(FuturesSymbolPosition{row.symbol});
      it = out.end() - 1;
    }
    const double amount = parse_double(row.positionAmt);
    const double entry = parse_double(row.entryPrice);
    std::string side = row.positionSide.value_or("");
    std::transform(side.begin(), side.end(), side.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool to_short = side == "short" || (side != "long" && amount < 0);
    if (to_short)
      add_to_side(it->short_qty, it->short_entry_price, std::fabs(amount), entry);
    else
      add_to_side(it->long_qty, it->long_entry_price, std::fabs(amount), entry);
  }
  return out;
}

std::string format_utc_timestamp(std::int64_t unix_nanos) {
  std::int64_t secs = unix_nanos / 1'000'000'000;
  std::int64_t nanos = unix_nanos % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  if (nanos != 0) {
    char frac[16];
    if (nanos % 1'000'000 == 0)
      std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1'000'000));
    else if (nanos % 1'000 == 0)
      std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1'000));
    else
      std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    out += frac;
  }
  out += 'Z';
  return out;
}

std::optional<KlineData> kline_from_rest_row(const std::string& symbol, const json& row, std::int64_t now_ms) {
  if (!row.is_array() || row.size() < 12) return std::nullopt;
  auto time_at = [&](std::size_t i) -> std::int64_t {
    const auto& v = row[i];
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
      return static_cast<std::int64_t>(v.get<std::uint64_t>());
    return 0;
  };
  auto price_at = [&](std::size_t i) -> double {
    const auto& v = row[i];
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
  k.isClosed = k.closeTime < now_ms;
  return k;
}

}  // namespace norvane::types
