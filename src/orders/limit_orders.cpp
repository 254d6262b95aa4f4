/*
 * Limit orders are placed on Binance here, on the spot or the futures market. The smart entry
 * normalises direction and symbol, picks a position side from the open positions and passes the
 * order to one of the two create functions. Each of those checks its input, settles a timestamp,
 * loads the symbol's rules, rounds price and quantity to the grid, and only then builds and sends
 * the signed request. Failures of the sending step surface as OrderRequestError, while those found
 * earlier are plain ExchangeErrors, so a caller can tell whether an order request was involved.
 */
#include "orders/limit_orders.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "exchange/account_reads.hpp"
#include "exchange/exchange_info.hpp"
#include "orders/order_input.hpp"
#include "platform/decimal.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"

namespace norvane::orders {
namespace {

// A co_await never stands inside a braced initialiser or a conditional expression here: g++ 12
// mis-destroys their temporaries.

using binance::AssetPrecision;
using binance::BinanceClient;
using binance::ExchangeError;
using binance::RequestContext;
using binance::SignedRequest;
using platform::Task;
using types::FuturesOrder;

const log::Logger& logger() {
  static const log::Logger l("norvane::orders");
  return l;
}

// For logs and error texts only; the amounts in a request are written by format_amount on the
// symbol's grid.
std::string num(double v) { return platform::shortest_decimal(v); }

// A value that is not a string gives the fallback too: a number is not converted.
std::string text_or(const json::Value& j, const char* key, std::string fallback) {
  if (!j.is_object()) return fallback;
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool contains(std::string_view body, std::string_view marker) { return body.find(marker) != std::string_view::npos; }

std::string order_failed_text(int status, std::string_view body) {
  return fmt::format("Order creation failed: {} {}", platform::status_with_reason(status), body);
}

// Only for a failure of send_order: the renamed failure stays the order request's.
[[noreturn]] void throw_order_failure(const ExchangeError& e, std::string text) {
  throw OrderRequestError(e.with_text(text));
}

// "Geçersiz emir miktarı veya fiyatı ..." for a quantity or price that is not a finite number above 0.
std::optional<std::string> bad_amounts(double quantity, double price) {
  // isfinite is needed beside the comparison because infinity is above 0; NaN fails either test.
  if (std::isfinite(quantity) && quantity > 0 && std::isfinite(price) && price > 0) return std::nullopt;
  return fmt::format("Geçersiz emir miktarı veya fiyatı (Infinity/NaN veya <= 0): quantity={}, price={}", num(quantity),
                     num(price));
}

std::string zero_quantity_text(double quantity, double step) {
  return fmt::format("Miktar precision yuvarlaması sonucu geçersiz (0): quantity={}, step_size={}", num(quantity),
                     num(step));
}

std::string zero_price_text(double price, double tick) {
  return fmt::format("Fiyat precision yuvarlaması sonucu geçersiz (0): price={}, tick_size={}", num(price), num(tick));
}

// The caller must set the timestamp afterwards. timestamp_retry is off here, and the one repeat an
// order can get is written out in create_futures_limit_order_with_position_side.
SignedRequest order_request(const RequestContext& context, binance::QueryParams params, int recv_window) {
  SignedRequest r;
  r.method = platform::HttpMethod::post;
  r.endpoint = "order";
  r.params = std::move(params);
  r.recv_window = recv_window;
  r.sorted_query = true;
  r.timestamp_retry = false;
  r.send_failed_text = "Failed to send order request";
  (void)context;
  return r;
}

// Removes the text wherever it stands, not just at the end, and searches from the start again
// after each removal, so pieces that join up go as well: USDUSDTT becomes USDT and then an empty
// string.
std::string strip_usdt(std::string text) {
  for (auto at = text.find("USDT"); at != std::string::npos; at = text.find("USDT")) text.erase(at, 4);
  return text;
}

}  // namespace

// BUY matches in any ASCII case, the Turkish word only in exactly these upper-case UTF-8 bytes.
// Any other text, padded or empty ones included, answers false, which the smart entry sends as
// SELL.
bool is_buy_direction(std::string_view direction) noexcept {
  if (direction == "ALI\xC5\x9E") return true;
  if (direction.size() != 3) return false;
  auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  return up(direction[0]) == 'B' && up(direction[1]) == 'U' && up(direction[2]) == 'Y';
}

// Starts from the default order and overwrites what the answer contains, so a member the exchange
// leaves out keeps its default.
FuturesOrder order_from_placement(std::string_view body) {
  FuturesOrder o = binance::order_defaults("", 0);
  // The answer is read for these members only: no tree of its other twenty is built.
  (void)json::scan_members(body, [&o](std::string_view key, const json::Scalar& v) {
    // Booleans end here: the two known flags are stored and any other is dropped, so
    // read_order_member only sees the remaining kinds of value.
    if (v.kind == json::Scalar::Kind::boolean) {
      if (key == "reduceOnly") o.reduceOnly = v.boolean;
      else if (key == "closePosition") o.closePosition = v.boolean;
      return;
    }
    binance::read_order_member(o, key, v);
  });
  return o;
}

// The indexed placeholder {0} lets the single argument appear in all four languages.
std::string leverage_text(std::string_view symbol) {
  return fmt::format(
      "TR: Kaldıraç / Maks Pozisyon Hatası (-2027): Binance hesabınızdaki mevcut kaldıraç oranında {0} için maksimum "
      "pozisyon sınırı aşılıyor. Lütfen Binance üzerinden kaldıraç oranını düşürün (ör. 10x veya 20x) veya miktar "
      "azaltın.\n"
      "EN: Leverage / Max Position Limit Error (-2027): Maximum position limit for {0} is exceeded at your current "
      "Binance leverage. Please lower leverage on Binance (e.g. 10x or 20x) or reduce quantity.\n"
      "RU: Ошибка плеча / макс. позиции (-2027): Превышен лимит позиции для {0} при текущем плече Binance. "
      "Пожалуйста, уменьшите плечо на Binance (напр., 10x или 20x) или уменьшите количество.\n"
      "ZN: 杠杆/最大持仓限制错误 (-2027)：您当前的币安杠杆已超过 {0} 的最大持仓限制。请降低币安上的杠杆（例如 10x 或 "
      "20x）或减少数量。",
      symbol);
}

// The tests are plain substring searches and the first match wins, so their order matters: a body
// that contains both -1111 and -2027 is explained as a precision error. A body that matches none
// is returned with its status, unexplained.
std::string explain_refusal(std::string_view symbol, int status, std::string_view body) {
  if (contains(body, "-1111") || contains(body, "Precision is over the maximum"))
    return fmt::format(
        "Precision hatası: Fiyat veya miktar değeri, {} asset'i için belirlenen maksimum hassasiyet sınırını aşıyor. "
        "Lütfen değerleri daha az ondalık basamakla girin.",
        symbol);
  if (contains(body, "-4164") || contains(body, "Order's notional must be no smaller than 5"))
    return "Notional hatası: Emir nominal değeri çok küçük. Minimum $5 gereklidir. Miktar otomatik olarak düzeltildi, "
           "tekrar deneyin.";
  if (contains(body, "position side") || contains(body, "Position side"))
    return fmt::format(
        "Position side hatası: {}. Bu hata genellikle Binance hesabınızın position mode ayarları ile emir "
        "parametrelerinin uyumsuzluğundan kaynaklanır. Lütfen Binance hesabınızda position mode ayarlarını kontrol "
        "edin.",
        body);
  if (contains(body, "-2027") || contains(body, "Exceeded the maximum allowable position"))
    return leverage_text(symbol);
  return order_failed_text(status, body);
}

// Any one of the three markers is enough. A true answer makes
// create_futures_limit_order_with_position_side send the order a second time, so a marker may only
// be added here if it proves that the exchange turned the first one down.
bool timestamp_refused(std::string_view body) noexcept {
  return contains(body, "Timestamp for this request is outside of the recvWindow") || contains(body, "-1021") ||
         contains(body, "ahead of the server's time");
}

// Callers put their own prefix before this text, which gives "Order creation failed: Symbol rules
// unavailable for BTCUSDT: ..." with the cause at the end.
Task<AssetPrecision> order_symbol_rules(BinanceClient& client, const RequestContext& context, std::string symbol) {
  try {
    co_return co_await client.asset_precision_on(context.market_type, symbol);
  } catch (const ExchangeError& e) {
    throw e.with_text(fmt::format("Symbol rules unavailable for {}: {}", symbol, e.what()));
  }
}

// Returns the refusal text when rounding left nothing to order, else nullopt. Quantity is tested
// first, so it is the one reported when both are zero. The negated comparison also catches NaN,
// which a test for <= 0 would let through. With a step of 0.001, a quantity of 0.0004 rounds to 0
// and is refused here.
std::optional<std::string> zero_on_grid(const std::string& symbol, double price, double quantity, double rounded_price,
                                        double rounded_quantity, const AssetPrecision& rules) {
  if (!(rounded_quantity > 0))
    return fmt::format("{}; quantity below one step ({}) of {}", zero_quantity_text(quantity, rules.step_size),
                       num(rules.step_size), symbol);
  if (!(rounded_price > 0))
    return fmt::format("{}; price below one tick ({}) of {}", zero_price_text(price, rules.tick_size),
                       num(rules.tick_size), symbol);
  return std::nullopt;
}

// The texts are what goes to the exchange, so an amount written as "0" counts as zero even if its
// double is still slightly above it.
std::optional<std::string> zero_on_grid(const std::string& symbol, double price, double quantity,
                                        const RoundedOrder& rounded, const AssetPrecision& rules) {
  const double q = rounded.quantity_text == "0" ? 0 : rounded.quantity;
  const double p = rounded.price_text == "0" ? 0 : rounded.price;
  return zero_on_grid(symbol, price, quantity, p, q, rules);
}

// Each text is made from the rounded number with the same step, so the value that is checked and
// the value that is sent belong together.
RoundedOrder round_order(double price, double quantity, const AssetPrecision& rules) {
  RoundedOrder r;
  r.price = binance::round_to_precision(price, rules.tick_size);
  r.quantity = binance::round_to_precision(quantity, rules.step_size);
  r.price_text = binance::format_amount(r.price, rules.tick_size);
  r.quantity_text = binance::format_amount(r.quantity, rules.step_size);
  return r;
}

// Amounts go in as the prepared texts, since printing the doubles again could bring back digits
// beyond the grid. GTC leaves the order open until it is filled or cancelled.
binance::QueryParams limit_order_params(const std::string& symbol, const std::string& side, const RoundedOrder& order) {
  return {{"symbol", symbol},          {"side", side},        {"type", "LIMIT"}, {"quantity", order.quantity_text},
          {"price", order.price_text}, {"timeInForce", "GTC"}};
}

// Has two separate failure stages. If the request itself fails, the exchange's error is kept and
// only its type changes. If the answer cannot be read, the exchange has already replied and the
// order may exist, hence Reached::maybe: a caller must not take that error as proof that nothing
// was placed.
Task<FuturesOrder> send_order(BinanceClient& client, const RequestContext& context, SignedRequest request) {
  binance::SignedAnswer answer;
  try {
    answer = co_await client.send_signed(context, std::move(request));
  } catch (const ExchangeError& e) {
    throw OrderRequestError(e);
  }
  try {
    co_return order_from_placement(answer.body);
  } catch (const std::exception& e) {
    throw OrderRequestError(ExchangeError("Failed to parse order response", e.what(), binance::Reached::maybe));
  }
}

// Sends one order with an optional position side and client order id, and repeats it once if the
// exchange refuses its timestamp. Amounts, credentials and symbol are checked before the server
// time and the symbol's rules are requested, so bad input does not cost those calls.
Task<FuturesOrder> create_futures_limit_order_with_position_side(BinanceClient& client, const RequestContext& context,
                                                                 std::string symbol, std::string side,
                                                                 std::optional<std::string> position_side,
                                                                 double quantity, double price,
                                                                 std::optional<std::string> client_order_id) {
  co_await client.check_ban_status();
  if (auto bad = bad_amounts(quantity, price)) {
    logger().error("❌ {}", *bad);
    throw ExchangeError(*bad);
  }
  if (!context.usable()) throw ExchangeError("API credentials not set");
  if (!is_order_symbol(symbol)) throw ExchangeError(binance::kInvalidSymbol);
  constexpr int kRecvWindow = 5000;
  std::int64_t timestamp = 0;
  try {
    // A failed time sync does not stop the order: the local clock is used, and if the exchange
    // then refuses that timestamp, the repeat below syncs again.
    timestamp = co_await client.sync_server_time_offset();
  } catch (const ExchangeError&) {
    logger().warn("⚠️ Sunucu zamanı alınamadı, yerel zaman kullanılıyor");
    timestamp = client.state()->clock->epoch_ms();
  }
  AssetPrecision rules;
  try {
    rules = co_await order_symbol_rules(client, context, symbol);
  } catch (const ExchangeError& e) {
    throw e.with_text(std::string("Order creation failed: ") + e.what());
  }
  const RoundedOrder rounded = round_order(price, quantity, rules);
  logger().warn("📊 {} Emir Parametreleri: Price {} -> '{}' (tick: {}), Qty {} -> '{}' (step: {})", symbol, num(price),
                rounded.price_text, num(rules.tick_size), num(quantity), rounded.quantity_text, num(rules.step_size));
  // Must stay ahead of the request: an amount that rounds to zero is reported here with its step
  // or tick instead of being sent.
  if (auto zero = zero_on_grid(symbol, price, quantity, rounded, rules)) {
    logger().error("{}", *zero);
    throw ExchangeError(*zero);
  }

  binance::QueryParams params = limit_order_params(symbol, side, rounded);
  if (!context.spot()) {
    if (position_side) params.emplace_back("positionSide", *position_side);
    else logger().warn("🎯 Position side parametresi gönderilmiyor (one-way mode)");
  }
  if (client_order_id) {
    // An id that is empty after trimming is left out altogether, so the parameter is not sent
    // blank.
    const std::string id = trim_space(*client_order_id);
    if (!id.empty()) params.emplace_back("newClientOrderId", id);
  }
  SignedRequest request = order_request(context, std::move(params), kRecvWindow);
  request.timestamp = timestamp;

  // The failure is copied out of the handler because C++ does not allow co_await inside a catch
  // block, and the repeat below has to await.
  std::optional<ExchangeError> first;
  try {
    // request is passed as a copy, since the repeat needs it again.
    co_return co_await send_order(client, context, request);
  } catch (const ExchangeError& e) {
    // Without an HTTP status there is no refusal to read, and the order may have arrived, so it is
    // not repeated. The bare throw keeps the original OrderRequestError type.
    if (e.status() == 0) throw;
    first = e;
  }
  // Only a refused timestamp is worth a repeat; any other refusal ends the order here with the
  // exchange's own text.
  if (!timestamp_refused(first->body())) {
    logger().warn("❌ Binance API Emir Başarısız ({}) Status: {} - Error: {}", symbol, first->status(), first->body());
    throw_order_failure(*first, order_failed_text(first->status(), first->body()));
  }
  // One repeat on a fresh server time; its failure to come back ends the order.
  const std::int64_t server_time = co_await client.sync_server_time_offset();
  // The parameters stay as they were, client order id included, so the repeat is the same order
  // with a new time.
  request.timestamp = server_time;
  request.read_weight = false;
  request.send_failed_text = "Failed to send order request (retry)";
  try {
    co_return co_await send_order(client, context, request);
  } catch (const ExchangeError& e) {
    if (e.status() == 0) throw;
    logger().error("Order creation failed - Status: {}, Error: {}", e.status(), e.body());
    // The longer explanations are used for the repeat's refusal; the first attempt reports status
    // and body as they came.
    throw_order_failure(e, explain_refusal(symbol, e.status(), e.body()));
  }
}

// Serves both markets. On spot it checks the balance before a sale; on futures it derives the
// position side from the account's mode. Unlike the variant above it sends once, so a refused
// timestamp ends the order.
Task<FuturesOrder> create_futures_limit_order(BinanceClient& client, const RequestContext& context, std::string symbol,
                                              std::string side, double quantity, double price) {
  co_await client.check_ban_status();
  if (!context.usable()) throw ExchangeError("API credentials not set");
  if (!is_order_symbol(symbol)) throw ExchangeError(binance::kInvalidSymbol);
  const bool spot = context.spot();
  const int recv_window = spot ? 10000 : 5000;
  std::int64_t timestamp = 0;
  if (spot) {
    try {
      timestamp = co_await client.get_spot_server_time();
    } catch (const ExchangeError&) {
      // The local time is set back 2000 ms: a timestamp somewhat behind the server's is accepted
      // within the receive window, 10000 ms on spot, while one too far ahead is refused.
      timestamp = client.state()->clock->epoch_ms() - 2000;
    }
  } else {
    timestamp = client.get_timestamp_ms();
  }
  const bool sell = upper_text(side) == "SELL";
  if (spot && sell) {
    const nlohmann::json account = co_await client.get_spot_account(context);
    std::string asset = symbol;
    while (asset.ends_with("USDT")) asset.resize(asset.size() - 4);
    asset = upper_text(asset);
    // Stays 0 when the account does not list the asset, so the sale is then refused below.
    double available = 0;
    if (auto balances = account.find("balances"); balances != account.end() && balances->is_array()) {
      for (const auto& b : *balances) {
        if (upper_text(text_or(b, "asset", "")) != asset) continue;
        auto part = [&](const char* key) { return platform::parse_decimal(text_or(b, key, "")).value_or(0); };
        // The whole holding counts, including what open orders lock: 0.3 free and 0.2 locked gives
        // 0.5. A missing or unreadable part counts as 0.
        available = part("free") + part("locked");
        break;
      }
    }
    // The small margin absorbs the rounding of adding doubles: 0.7 + 0.1 gives 0.7999999999999999,
    // and without it a sale of exactly 0.8 would be refused.
    if (quantity > available + 0.000000001)
      throw ExchangeError(fmt::format("Spot SELL reddedildi: {} bakiyesi yetersiz (elde: {}, emir: {})", asset,
                                      num(available), num(quantity)));
  }
  AssetPrecision rules;
  try {
    rules = co_await order_symbol_rules(client, context, symbol);
  } catch (const ExchangeError& e) {
    throw e.with_text(std::string("Order creation failed: ") + e.what());
  }
  const RoundedOrder rounded = round_order(price, quantity, rules);
  logger().warn("📊 {} Emir Parametreleri (Standard Limit): Price {} -> '{}' (tick: {}), Qty {} -> '{}' (step: {})",
                symbol, num(price), rounded.price_text, num(rules.tick_size), num(quantity), rounded.quantity_text,
                num(rules.step_size));
  if (auto zero = zero_on_grid(symbol, price, quantity, rounded, rules)) {
    logger().error("{}", *zero);
    throw ExchangeError(*zero);
  }
  binance::QueryParams params = limit_order_params(symbol, side, rounded);
  if (!spot) {
    bool dual = false;
    try {
      dual = co_await client.get_futures_position_mode(context);
    } catch (const ExchangeError&) {
      dual = false;
    }
    if (dual) {
      // In dual mode this entry treats each order as opening or adding: BUY goes to LONG, SELL to
      // SHORT. Reducing a position by side is the smart entry's task.
      const std::string ps = upper_text(side) == "BUY" ? "LONG" : "SHORT";
      logger().info("Dual mode tespit edildi - Position side: {}", ps);
      params.emplace_back("positionSide", ps);
    }
  }
  SignedRequest request = order_request(context, std::move(params), recv_window);
  request.timestamp = timestamp;
  try {
    co_return co_await send_order(client, context, std::move(request));
  } catch (const ExchangeError& e) {
    if (e.status() == 0) throw;
    logger().error("❌ Order creation failed: status={}, error_text={}", e.status(), e.body());
    throw_order_failure(e, order_failed_text(e.status(), e.body()));
  }
}

// Chooses the position side for a futures order from what is open: an order against an open
// position goes to that position's side, otherwise it opens or adds in its own direction. Spot has
// no position sides and takes the standard path.
Task<FuturesOrder> create_futures_limit_order_with_smart_position_logic(
    BinanceClient& client, const RequestContext& context, std::string symbol, std::string side, double quantity,
    double price, std::optional<std::string> position_side, std::optional<std::string> client_order_id) {
  const bool buy = is_buy_direction(side);
  const std::string order_side = buy ? "BUY" : "SELL";
  if (context.spot())
    co_return co_await create_futures_limit_order(client, context, symbol, order_side, quantity, price);

  // The symbol may come with or without its quote: " btc " becomes BTC, full_symbol BTCUSDT and
  // base BTC.
  const std::string s = upper_text(trim_space(symbol));
  const std::string full_symbol = s.ends_with("USDT") ? s : s + "USDT";
  const std::string base = strip_usdt(s);
  std::optional<std::string> hint;
  if (position_side) {
    const std::string up = upper_text(*position_side);
    // Any other value, such as BOTH, leaves the hint empty, and the side is then chosen as if none
    // had been given.
    if (up == "LONG" || up == "SHORT") hint = up;
  }
  std::vector<types::FuturesSymbolPosition> positions;
  try {
    positions = co_await client.get_futures_positions(context);
  } catch (const ExchangeError&) {
    positions.clear();
  }
  double long_qty = 0;
  double short_qty = 0;
  for (const auto& p : positions) {
    const std::string ps = upper_text(trim_space(p.symbol));
    // Comparing without USDT lets BTC find the position listed as BTCUSDT. The first match is
    // used; with no match both quantities stay 0.
    if (ps == s || strip_usdt(ps) == base) {
      long_qty = p.long_qty;
      short_qty = p.short_qty;
      break;
    }
  }
  logger().warn("{} için mevcut pozisyonlar - LONG: {}, SHORT: {}", full_symbol, num(long_qty), num(short_qty));
  std::string chosen;
  if (!hint) {
    // A BUY while a short is open goes to SHORT, which reduces it: with 0.2 short, a BUY of 0.5
    // still gets SHORT. With no short open it goes to LONG.
    if (buy) chosen = short_qty > 0 || short_qty >= quantity ? "SHORT" : "LONG";
    else chosen = long_qty > 0 || long_qty >= quantity ? "LONG" : "SHORT";
  } else if (buy && *hint == "SHORT" && short_qty <= 0) {
    // BUY on SHORT can only reduce a short, and none is open, so the order becomes an opening
    // LONG. The branch below mirrors this for SELL.
    chosen = "LONG";
  } else if (!buy && *hint == "LONG" && long_qty <= 0) {
    chosen = "SHORT";
  } else {
    // The remaining hints fit the order: they open or add in its own direction, or reduce a
    // position that is open.
    chosen = *hint;
  }
  if (hint && chosen != *hint)
    logger().warn("⚠️ Explicit position side '{}' gecersiz (karşıt pozisyon 0). OPEN '{}' olarak duzeltildi.",
                  *hint, chosen);
  logger().warn(
      "🚀 Gönderilecek parametreler: symbol={}, side={}, position_side={}, quantity={}, price={}, "
      "client_order_id={}",
      full_symbol, order_side, chosen, num(quantity), num(price), client_order_id.value_or(""));
  // chosen is LONG or SHORT on every path above, so this call always sends a position side.
  co_return co_await create_futures_limit_order_with_position_side(client, context, full_symbol, order_side, chosen,
                                                                   quantity, price, std::move(client_order_id));
}

}  // namespace norvane::orders
