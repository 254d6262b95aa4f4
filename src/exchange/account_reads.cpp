/*
 * Reads orders, position mode, positions and balances from the exchange, and switches the position
 * mode. An operation typically fills a SignedRequest, awaits send_signed, puts failures under its
 * own error text and passes the body on to be turned into typed records. The balance rules read a
 * missing or malformed number as 0 instead of failing. Position modes are cached in the shared
 * state and positions in the client's cells; neither cache is locked while a request is under way.
 * Balance summaries draw on several reads and fall back from one source to the next.
 */
#include "exchange/account_reads.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "exchange/ban_keeper.hpp"
#include "exchange/binance_client.hpp"
#include "exchange/ip_restriction.hpp"
#include "platform/log.hpp"

namespace norvane::binance {
namespace {

using platform::Task;
using types::FuturesOrder;

const log::Logger& logger() {
  static const log::Logger l("norvane::binance");
  return l;
}

constexpr std::chrono::seconds kPositionModeLifetime{300};
constexpr std::chrono::seconds kPositionsLifetime{2};
constexpr const char* kWalletFailed = "SAPI wallet balance call failed or not permitted";

// Accepts a text only if the whole of it is one finite number: "1.5" gives 1.5, while "1.5x"
// leaves ptr short of the end, "1e999" is out of range, and "inf" or "nan" parse but fail the
// finite test. from_chars ignores the locale, so the decimal separator is the point on every
// system.
std::optional<double> parse_decimal(std::string_view text) {
  double v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc{} || ptr != end || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Takes a JSON number or a decimal string. Any other type, an unreadable text or a non-finite
// number counts as 0, so a caller cannot tell a real zero from a bad field.
double decimal_value(const nlohmann::json& v) {
  if (v.is_number()) {
    const double d = v.get<double>();
    return std::isfinite(d) ? d : 0;
  }
  if (v.is_string()) return parse_decimal(v.get_ref<const std::string&>()).value_or(0);
  return 0;
}

// The exchange answered with a failure status (as opposed to a refusal here, a transport failure
// or a success answer whose body could not be read).
bool answered(const ExchangeError& e) { return e.status() != 0 && (e.status() < 200 || e.status() > 299); }

// send_signed's failure under an operation's own texts for its two send failures; every other
// failure as it is.
ExchangeError renamed(const ExchangeError& e, const char* send_failed, const char* retry_failed) {
  // The kind of failure is recognised by its text, so a send failure must still carry
  // send_signed's exact constant here; one reworded on the way passes through unrenamed.
  const std::string_view text = e.what();
  if (text == kSendFailedText) return e.with_text(send_failed);
  if (text == kSendRetryFailedText) return e.with_text(retry_failed);
  return e;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The fallback covers a non-object, an absent key and a value that is not a string, so a row of
// the wrong shape does not throw.
std::string text_field(const nlohmann::json& j, const char* key, std::string fallback) {
  if (j.is_object()) {
    auto it = j.find(key);
    if (it != j.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

const char* mode_name(bool dual) { return dual ? "Hedge (Dual)" : "One-way"; }

// The last price of asset + "USDT"; 0 on any failure, so the asset is left out of a valuation.
Task<double> last_price(BinanceClient& client, const std::string& asset) {
  try {
    auto http = co_await client.get_http_client();
    const std::string url =
        client.state()->endpoints.spot + "/api/v3/ticker/price?symbol=" + platform::percent_encode(asset + "USDT");
    const auto r = co_await http->get(url);
    const auto j = nlohmann::json::parse(r.text());
    // j is const, and operator[] on a const object requires the key to exist, so this check has to
    // stay ahead of the read below.
    if (!j.is_object() || !j.contains("price")) co_return 0;
    const double price = decimal_value(j["price"]);
    co_return price > 0 ? price : 0;
  } catch (const std::exception&) {
    co_return 0;
  }
}

// Prefers the wallet overview's spot figure, and prices the balances one by one only when that
// call fails or reports nothing above 0.
Task<types::FuturesAccountBalanceSummary> spot_summary(BinanceClient& client, const RequestContext& context) {
  std::optional<WalletOverview> overview;
  try {
    overview = co_await client.get_user_wallet_balances_summary(context);
  } catch (const ExchangeError&) {
    // The account's balances are valued instead.
  }
  if (overview && overview->spot > 0) co_return types::FuturesAccountBalanceSummary{overview->spot, 0, overview->spot};

  // A failure here is not caught, since no further source is left to value the account from.
  const nlohmann::json account = co_await client.get_spot_account(context);
  double total = 0;
  const auto balances = account.is_object() ? account.find("balances") : account.end();
  if (account.is_object() && balances != account.end() && balances->is_array()) {
    for (const auto& b : *balances) {
      const std::string asset = text_field(b, "asset", "");
      const double amount = decimal_of(b, "free") + decimal_of(b, "locked");
      if (!(amount > 0)) continue;
      // Stable coins count one to one. Other assets each cost a price request, made one after
      // another, so amounts up to kDustUnits are skipped. With 100 of a stable coin and 2 units of
      // an asset priced at 50, the total is 100 + 2 * 50 = 200, provided 2 is above kDustUnits.
      if (std::find(std::begin(kStableCoins), std::end(kStableCoins), asset) != std::end(kStableCoins)) {
        total += amount;
      } else if (amount > kDustUnits) {
        const double price = co_await last_price(client, asset);
        total += amount * price;
      }
    }
  }
  co_return types::FuturesAccountBalanceSummary{total, 0, total};
}

}  // namespace

// ---- pure rules -------------------------------------------------------------------------------

double decimal_of(const nlohmann::json& object, std::string_view key) {
  // Rows of unknown shape can be read without checks by the caller: a non-object, an absent key
  // and an unreadable value all come out as 0.
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  return it == object.end() ? 0 : decimal_value(*it);
}

// Amounts are kept as decimal text, so the starting values are "0" strings; they remain if the
// answer leaves those members out.
FuturesOrder order_defaults(const std::string& symbol, std::uint64_t order_id) {
  FuturesOrder o;
  o.orderId = order_id;
  o.symbol = symbol;
  o.origQty = "0";
  o.price = "0";
  return o;
}

// Sets a field only if both the key and the kind of the value fit it; anything else leaves the
// order untouched, so defaults set earlier survive. A text orderId or a numeric price, for
// instance, is ignored.
void read_order_member(FuturesOrder& o, std::string_view key, const json::Scalar& v) {
  using Kind = json::Scalar::Kind;
  if (v.kind == Kind::string) {
    const auto text = [&v](std::string& into) { into.assign(v.text); };
    // emplace marks the field as present even for an empty text, which keeps that case distinct
    // from a member that was not sent.
    const auto optional = [&v](std::optional<std::string>& into) { into.emplace(v.text); };
    if (key == "symbol") text(o.symbol);
    else if (key == "side") text(o.side);
    else if (key == "origQty") text(o.origQty);
    else if (key == "executedQty") optional(o.executedQty);
    else if (key == "avgPrice") optional(o.avgPrice);
    else if (key == "cumQuote") optional(o.cumQuote);
    else if (key == "price") text(o.price);
    else if (key == "status") text(o.status);
    else if (key == "type") text(o.type);
    else if (key == "positionSide") optional(o.positionSide);
    else if (key == "clientOrderId") optional(o.clientOrderId);
    return;
  }
  if (v.kind == Kind::unsigned_integer) {
    // orderId may use the full unsigned range, while a time above the signed 64-bit maximum is
    // dropped and the field stays as it was.
    if (key == "orderId") o.orderId = v.unsigned_integer;
    else if (key == "time" &&
             v.unsigned_integer <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      o.time = v.unsigned_integer;
    return;
  }
  // A signed time must be positive, or the cast would turn -1 into 18446744073709551615.
  if (v.kind == Kind::integer && key == "time" && v.integer > 0) o.time = static_cast<std::uint64_t>(v.integer);
}

// Starts from the requested symbol and id, which the answer's own members then overwrite. An
// answer that is not an object therefore yields an order with just those two and zero amounts, not
// an error.
FuturesOrder order_from_answer(const nlohmann::json& j, const std::string& symbol, std::uint64_t order_id) {
  FuturesOrder o = order_defaults(symbol, order_id);
  if (!j.is_object()) return o;
  for (const auto& [key, value] : j.items()) {
    if (auto scalar = json::scalar_of(value)) read_order_member(o, key, *scalar);
  }
  return o;
}

// Presents each held asset as a long position in its USDT pair: 0.5 BTC free and 0.25 BTC locked
// become long_qty 0.75 on BTCUSDT. Assets with nothing free or locked are left out.
std::vector<types::FuturesSymbolPosition> spot_positions_from_balances(const nlohmann::json& account) {
  std::vector<types::FuturesSymbolPosition> out;
  if (!account.is_object()) return out;
  auto balances = account.find("balances");
  if (balances == account.end() || !balances->is_array()) return out;
  for (const auto& b : *balances) {
    const std::string asset = text_field(b, "asset", "");
    const double total = decimal_of(b, "free") + decimal_of(b, "locked");
    if (!(total > 0)) continue;
    types::FuturesSymbolPosition p;
    // A name that already ends in USDT is kept, so USDT itself does not become USDTUSDT.
    p.symbol = asset == "USDT" || asset.ends_with("USDT") ? asset : asset + "USDT";
    p.long_qty = total;
    out.push_back(std::move(p));
  }
  return out;
}

// Uses the account's own totals first and other sources after them. With totalWalletBalance 0 and
// two assets holding 10 and 5, the wallet total is 15. A positive totalMarginBalance is taken as
// it stands, so futures_wallet matters only when that member is missing or not positive.
types::FuturesAccountBalanceSummary futures_summary(const nlohmann::json& account,
                                                    std::optional<double> futures_wallet) {
  const double wallet = decimal_of(account, "totalWalletBalance");
  const double unrealized = decimal_of(account, "totalUnrealizedProfit");
  const double margin = decimal_of(account, "totalMarginBalance");
  double sum_wallet = 0;
  double sum_margin = 0;
  if (account.is_object()) {
    auto assets = account.find("assets");
    if (assets != account.end() && assets->is_array()) {
      for (const auto& a : *assets) {
        const double wb = decimal_of(a, "walletBalance");
        const double mb = decimal_of(a, "marginBalance");
        // One positive balance is enough for a row to count, and then both of its figures are
        // added: a wallet balance of 10 beside a margin balance of -2 adds 10 to one sum and -2 to
        // the other.
        if (wb > 0 || mb > 0) {
          sum_wallet += wb;
          sum_margin += mb;
        }
      }
    }
  }
  types::FuturesAccountBalanceSummary s;
  s.total_wallet_balance = wallet > 0 ? wallet : sum_wallet;
  s.total_unrealized_profit = unrealized;
  if (margin > 0) s.total_margin_balance = margin;
  else if (futures_wallet) s.total_margin_balance = *futures_wallet + unrealized;
  else if (sum_margin > 0) s.total_margin_balance = sum_margin + unrealized;
  else s.total_margin_balance = wallet + unrealized;
  return s;
}

std::optional<WalletOverview> read_wallet_overview(const nlohmann::json& answer) {
  if (!answer.is_array()) return std::nullopt;
  WalletOverview out;
  // Tells an answer without either wallet, which gives nullopt, from one that lists a wallet with
  // balance 0, which is a valid overview. If just one of the two is listed, the other keeps its
  // initial value; if a name repeats, the last row wins.
  bool seen = false;
  // Folds only A to Z, which keeps the name comparison independent of the process locale.
  auto lower = [](std::string s) {
    for (auto& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  for (const auto& w : answer) {
    const std::string name = lower(text_field(w, "walletName", ""));
    if (name == "spot") {
      out.spot = decimal_of(w, "balance");
      seen = true;
    } else if (name == "futures") {
      out.futures = decimal_of(w, "balance");
      seen = true;
    }
  }
  if (!seen) return std::nullopt;
  return out;
}

// Tests the raw text first, which also works on a body that is not valid JSON, and then the parsed
// members. The second pass catches spellings the markers miss, such as {"code": 200} with a space
// after the colon.
bool position_mode_change_accepted(std::string_view body) {
  for (std::string_view marker : {"No need to change position side", "-4059", R"("code":200)", R"("msg":"success")"})
    if (contains(body, marker)) return true;
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  // A body that is not JSON is wrapped as a msg member, so the bare word success still passes the
  // last test.
  if (j.is_discarded()) j = nlohmann::json{{"msg", std::string(body)}};
  if (!j.is_object()) return false;
  auto code = j.find("code");
  if (code != j.end() && code->is_number_integer() && code->get<std::int64_t>() == 200) return true;
  auto msg = j.find("msg");
  return msg != j.end() && msg->is_string() && msg->get<std::string>() == "success";
}

// ---- the operations -----------------------------------------------------------------------------

Task<std::vector<FuturesOrder>> BinanceClient::get_futures_orders(const RequestContext& context,
                                                                  std::optional<std::string> symbol) {
  logger().warn("🎯🎯🎯 get_futures_orders: market_type={}, base_url={}, api_version={}", context.market_type,
                context.spot() ? state_->endpoints.spot : state_->endpoints.futures,
                context.spot() ? kSpotVersion : kFuturesVersion);
  SignedRequest r;
  r.endpoint = "openOrders";
  // With no symbol the parameter is left out, which Binance takes as a request for the open orders
  // of all symbols.
  if (symbol) r.params = {{"symbol", *symbol}};
  r.spot_time_margin_ms = 1500;
  r.heavy = true;
  r.body_limit = std::chrono::seconds(10);
  r.url_log_label = "get_futures_orders";

  // The failure is carried out of the handler because co_await is not allowed inside a catch
  // block, and the IP restriction check below has to be awaited.
  std::optional<ExchangeError> failure;
  SignedAnswer answer;
  try {
    answer = co_await send_signed(context, std::move(r));
  } catch (const ExchangeError& e) {
    failure = e;
  }
  if (failure) {
    const std::string body = failure->body();
    // The restriction check sees only bodies that came with a failure status; a transport failure
    // or a refusal made on this side is rethrown as it is.
    if (answered(*failure)) {
      const bool restricted = co_await check_and_handle_ip_restriction_error(*this, body);
      if (restricted) throw failure->with_text("IP kısıtlaması hatası: " + body);
    }
    throw *failure;
  }
  try {
    co_return json::read<std::vector<FuturesOrder>>(answer.body);
  } catch (const json::Error& e) {
    // An answer arrived but could not be read, so the error says the request may have reached the
    // exchange.
    throw ExchangeError("Failed to parse response JSON", e.what(), Reached::maybe);
  }
}

// symbol is taken by value so that the coroutine frame owns it across suspensions. context is only
// a reference, here as in the other operations, and must outlive the task.
Task<FuturesOrder> BinanceClient::get_futures_order(const RequestContext& context, std::string symbol,
                                                    std::uint64_t order_id) {
  SignedRequest r;
  r.endpoint = "order";
  // symbol is copied, not moved, because order_from_answer needs it again after the request.
  r.params = {{"symbol", symbol}, {"orderId", std::to_string(order_id)}};
  r.recv_window = 5000;
  r.retry_clock = RetryClock::futures_server_time;
  SignedAnswer answer;
  try {
    answer = co_await send_signed(context, std::move(r));
  } catch (const ExchangeError& e) {
    // Only a failure the exchange answered has a status and body to quote; the rest go through
    // renamed, which rewords the two send failures and leaves others alone.
    if (!answered(e))
      throw renamed(e, "Failed to send get order request", "Failed to send get order request with server time");
    throw e.with_text(fmt::format("Get order failed: {} {}", platform::status_with_reason(e.status()), e.body()));
  }
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(answer.body);
  } catch (const std::exception& e) {
    throw ExchangeError("Failed to parse get order response", e.what(), Reached::maybe);
  }
  co_return order_from_answer(j, symbol, order_id);
}

Task<bool> BinanceClient::get_futures_position_mode(const RequestContext& context) {
  co_await check_ban_status();
  // Spot is answered as one-way before the credentials are looked at, without a cache lookup or a
  // request.
  if (context.spot()) co_return false;
  if (!context.usable()) throw ExchangeError("API credentials not set");
  // Taken before the request and stored with the result, so the age of an entry includes the time
  // the exchange took to answer.
  const auto now = state_->clock->steady_now();
  {
    // The enclosing scope releases the lock before the request; held across send_signed, it would
    // make mode reads for other accounts wait on this one's network call.
    auto cache = co_await state_->position_modes.lock();
    auto it = cache->find(context.credentials.apiKey);
    if (it != cache->end() &&
        std::chrono::duration_cast<std::chrono::seconds>(now - it->second.second) < kPositionModeLifetime)
      co_return it->second.first;
  }
  SignedRequest r;
  r.host = Host::futures;
  r.api_version = kFuturesVersion;
  r.endpoint = "positionSide/dual";
  r.recv_window = 5000;
  r.guard = false;  // ran above, before the cache could answer
  r.retry_clock = RetryClock::futures_server_time;
  SignedAnswer answer;
  try {
    answer = co_await send_signed(context, std::move(r));
  } catch (const ExchangeError& e) {
    if (!answered(e))
      throw renamed(e, "Failed to send positionSide request", "Failed to send positionSide request (retry)");
    logger().warn("Position mode API hatası: {}", e.body());
    throw e.with_text("Position mode API request failed: " + e.body());
  }
  nlohmann::json j = nlohmann::json::parse(answer.body, nullptr, false);
  if (j.is_discarded()) throw ExchangeError("Failed to parse positionSide response", {}, Reached::maybe);
  logger().info("Position mode API response: {}", j.dump());
  const auto flag = j.is_object() ? j.find("dualSidePosition") : j.end();
  // Only a JSON true means hedge mode; a missing or non-boolean member reads as one-way. The order
  // of the tests keeps flag from being dereferenced when there is no such member.
  const bool dual = j.is_object() && flag != j.end() && flag->is_boolean() && flag->get<bool>();
  logger().info("Position mode detected: {}", mode_name(dual));
  {
    auto cache = co_await state_->position_modes.lock();
    (*cache)[context.credentials.apiKey] = {dual, now};
  }
  co_return dual;
}

Task<void> BinanceClient::set_futures_position_mode(const RequestContext& context, bool dual) {
  co_await check_ban_status();
  // Unlike the read, which has an answer for spot, a change on spot is refused.
  if (context.spot()) throw ExchangeError("Position mode cannot be changed for Spot market");
  if (!context.usable()) throw ExchangeError("API credentials not set");
  SignedRequest r;
  r.method = platform::HttpMethod::post;
  r.host = Host::futures;
  r.api_version = kFuturesVersion;
  r.endpoint = "positionSide/dual";
  r.params = {{"dualSidePosition", dual ? "true" : "false"}};
  r.recv_window = 5000;
  r.guard = false;
  r.retry_clock = RetryClock::futures_server_time;
  std::optional<ExchangeError> failure;
  SignedAnswer answer;
  try {
    answer = co_await send_signed(context, std::move(r));
  } catch (const ExchangeError& e) {
    failure = e;
  }
  // Three cases are told apart here. A failure without an answer is renamed and thrown; an
  // answered failure is thrown unless its body says the mode was already set; a success status
  // still has to be confirmed by the body. Whatever passes goes on to the cache update.
  if (failure) {
    if (!answered(*failure))
      throw renamed(*failure, "Failed to send set positionSide request",
                    "Failed to send set positionSide request (retry)");
    const std::string body = failure->body();
    // "No need to change position side": the account already is in the requested mode.
    if (!contains(body, "No need to change position side") && !contains(body, "-4059")) {
      logger().warn("Set position mode API hatası: {}", body);
      throw failure->with_text("Set position mode failed: " + body);
    }
  } else if (!position_mode_change_accepted(answer.body)) {
    throw ExchangeError::from_answer("Failed to change position mode: " + answer.body, answer.status, answer.body,
                                     &answer.headers);
  }
  // Reached after a change and also when the account already was in the requested mode, so the
  // next get_futures_position_mode finds this mode and not an entry up to 300 s old.
  auto cache = co_await state_->position_modes.lock();
  (*cache)[context.credentials.apiKey] = {dual, state_->clock->steady_now()};
}

Task<std::vector<types::FuturesSymbolPosition>> BinanceClient::get_futures_positions(const RequestContext& context) {
  // One permit for the whole read, spot derivation and clock retry included.
  auto permit = co_await state_->api_semaphore.acquire();
  co_await check_ban_status();
  logger().warn("🎯🎯🎯 get_futures_positions: market_type={}", context.market_type);
  if (context.spot()) {
    logger().warn("🎯🎯🎯 Spot market tespit edildi, get_spot_positions_from_balance çağrılıyor");
    nlohmann::json account;
    try {
      account = co_await get_spot_account(context);
    } catch (const ExchangeError& e) {
      logger().warn("⚠️ get_spot_account returned error: {}", e.what());
      // An empty list here would read as "nothing held" and every position as closed.
      throw e.with_text(std::string("Failed to get spot positions: ") + e.what());
    }
    co_return spot_positions_from_balances(account);
  }
  logger().warn("🎯🎯🎯 Futures market tespit edildi, /positionRisk endpoint'i kullanılacak");
  if (!context.usable()) throw ExchangeError("API credentials not set");

  // The cache has room for one entry, so alternating reads for two accounts replace each other's
  // result; the key keeps one account or market from being given the positions of another.
  const std::string key = context.credentials.apiKey + "_" + context.market_type;
  {
    const auto now = state_->clock->steady_now();
    auto cache = co_await cells_->positions_cache.lock();
    // The first test guards the dereference of an empty cache. The entry must then match the key
    // and be less than 2 s old; at exactly 2 s it is fetched again.
    if (*cache && std::get<0>(**cache) == key && now - std::get<2>(**cache) < kPositionsLifetime)
      co_return std::get<1>(**cache);
  }
  logger().warn("🎯🎯🎯 get_futures_positions: base_url={}, position_api_version={}", state_->endpoints.futures,
                "fapi/v2");
  SignedRequest r;
  r.endpoint = "positionRisk";
  r.api_version = "fapi/v2";
  r.recv_window = 5000;
  r.guard = false;
  r.retry_clock = RetryClock::futures_server_time;
  r.url_log_label = "get_futures_positions";
  // There is no handler here: a failure reaches the caller with send_signed's own text, and the
  // cache keeps its previous entry.
  const SignedAnswer answer = co_await send_signed(context, std::move(r));
  std::vector<types::FuturesPositionRisk> rows;
  try {
    rows = json::read<std::vector<types::FuturesPositionRisk>>(answer.body);
  } catch (const json::Error& e) {
    throw ExchangeError("Failed to parse response JSON", e.what(), Reached::maybe);
  }
  auto positions = types::aggregate_positions(rows);
  // Only a read that parsed gets this far, and its lifetime counts from this point, not from the
  // start of the request.
  auto cache = co_await cells_->positions_cache.lock();
  *cache = std::make_tuple(key, positions, state_->clock->steady_now());
  co_return positions;
}

Task<nlohmann::json> BinanceClient::get_spot_account(const RequestContext& context) {
  SignedRequest r;
  r.host = Host::spot;
  r.api_version = kSpotVersion;
  r.endpoint = "account";
  r.recv_window = 10000;
  r.time_source = TimeSource::market_server_time;
  r.fallback_margin_ms = 2000;
  // Binds the read to spot whatever market the caller's context names. The copy lives in the
  // coroutine frame, so it outlasts the awaited request.
  const RequestContext spot = context.on_market("spot");
  SignedAnswer answer;
  try {
    answer = co_await send_signed(spot, std::move(r));
  } catch (const ExchangeError& e) {
    // Both send failures get the same wording, so the text does not show whether the clock retry
    // was the one that failed.
    if (!answered(e)) throw renamed(e, "Failed to get spot account", "Failed to get spot account");
    throw e.with_text(
        fmt::format("Spot account API request failed: {} {}", platform::status_with_reason(e.status()), e.body()));
  }
  nlohmann::json j = nlohmann::json::parse(answer.body, nullptr, false);
  if (j.is_discarded()) throw ExchangeError("Failed to parse spot account response", {}, Reached::maybe);
  co_return j;
}

Task<types::FuturesAccountBalanceSummary> BinanceClient::get_futures_account_balance_summary(
    const RequestContext& context) {
  co_await check_ban_status();
  if (!context.usable()) throw ExchangeError("API credentials not set");
  const bool spot = context.spot();
  SignedRequest r;
  r.host = spot ? Host::spot : Host::futures;
  r.api_version = spot ? kSpotVersion : "fapi/v2";
  r.endpoint = "account";
  r.recv_window = spot ? 10000 : 5000;
  r.time_source = TimeSource::local_clock;
  r.spot_time_margin_ms = 2000;
  r.guard = false;
  r.retry_clock = RetryClock::futures_server_time;
  // The URL in the error text stops before the query: no timestamp, no signature.
  const std::string url =
      (spot ? state_->endpoints.spot + "/api/v3/account" : state_->endpoints.futures + "/fapi/v2/account");
  SignedAnswer answer;
  try {
    answer = co_await send_signed(context, std::move(r));
  } catch (const ExchangeError& e) {
    // Failures without an answer keep send_signed's text here; only an answered one is rewritten,
    // with its status and body passed through sanitize_api_error.
    if (!answered(e)) throw;
    throw e.with_text(sanitize_api_error(e.status(), url, std::nullopt, e.body()));
  }
  nlohmann::json account = nlohmann::json::parse(answer.body, nullptr, false);
  if (account.is_discarded()) throw ExchangeError("Failed to parse json", {}, Reached::maybe);
  if (spot) co_return co_await spot_summary(*this, context);

  // Stays empty when the wallet call fails or reports nothing above 0, because a present 0 would
  // take precedence over the summed asset margins in futures_summary.
  std::optional<double> futures_wallet;
  try {
    const auto overview = co_await get_user_wallet_balances_summary(context);
    if (overview.futures > 0) futures_wallet = overview.futures;
  } catch (const ExchangeError&) {
    // The account's own totals decide.
  }
  co_return futures_summary(account, futures_wallet);
}

Task<WalletOverview> BinanceClient::get_user_wallet_balances_summary(const RequestContext& context) {
  // The failures raised in this function share one text, and both balance summaries catch them as
  // ExchangeError and turn to another source.
  if (!context.usable()) throw ExchangeError(kWalletFailed);
  SignedRequest r;
  r.host = Host::spot;
  r.api_version = "sapi/v1";
  r.endpoint = "asset/wallet/balance";
  // Without it the exchange values the wallets in BTC, which the summaries would show as dollars.
  r.params = {{"quoteAsset", "USDT"}};
  r.recv_window = 10000;
  r.time_source = TimeSource::local_clock;
  r.spot_time_margin_ms = 2000;
  r.retry_clock = RetryClock::futures_server_time;
  const RequestContext spot = context.on_market("spot");
  SignedAnswer answer;
  try {
    answer = co_await send_signed(spot, std::move(r));
  } catch (const ExchangeError& e) {
    // The original text is kept as the error's second argument, and request_sent decides the mark:
    // maybe once the request went out, no if it did not.
    throw ExchangeError(kWalletFailed, e.what(), e.request_sent() ? Reached::maybe : Reached::no);
  }
  // With exceptions turned off, a body that is not JSON parses to a discarded value. That is not
  // an array, so it gives nullopt just like an answer without the two wallets, and one check below
  // covers both.
  const auto overview = read_wallet_overview(nlohmann::json::parse(answer.body, nullptr, false));
  if (!overview) throw ExchangeError(kWalletFailed, {}, Reached::maybe);
  logger().info("💰 SAPI Wallet Balance: Spot=${:.2f}, Futures=${:.2f}", overview->spot, overview->futures);
  co_return *overview;
}

}  // namespace norvane::binance
