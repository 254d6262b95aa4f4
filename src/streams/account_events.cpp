/*
 * Turns one text frame of an account's user-data stream into named events for the application. The
 * entry function parses the frame, reads its kind from "e" and picks the spot or futures branch by
 * market type. Helpers there build flat payloads through tolerant field readers, so a missing or
 * mistyped field becomes a default instead of an exception. Fill reports go to the callback first,
 * then payload events go out, with emit failures caught and logged one by one. Nothing is kept
 * between frames; the clock, handle and callback come from the caller.
 */
#include "streams/account_events.hpp"

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/decimal.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"

namespace norvane::streams {
namespace {

using Json = nlohmann::json;

// Built on first call and shared afterwards, so it does not depend on the initialization order of
// other translation units.
const log::Logger& logger() {
  static const log::Logger l("norvane::binance");
  return l;
}

// A value of another JSON type counts as missing: {"q": 1.5} read with fallback "0" gives "0", not
// "1.5". On a non-object, find returns end(), so the fallback comes back there too.
std::string text_field(const Json& obj, const char* key, const char* fallback) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

std::int64_t int_field(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  // The unsigned test must come first, because is_number_integer is also true for unsigned values
  // and a large one would then turn negative. 9223372036854775807 is kept, 9223372036854775808
  // gives 0.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

// The pointer borrows from obj and is valid only while obj lives unchanged. Null covers both an
// absent key and a wrong type, so callers need a single test.
const Json* object_member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_object() ? &*it : nullptr;
}

const Json* array_member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_array() ? &*it : nullptr;
}

// Each payload reads the clock for itself, so two events of one frame may carry different
// timestamps.
std::int64_t now_ms(const platform::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch()).count();
}

// Pass-through events: nothing depends on them having been heard.
void pass_through(const std::shared_ptr<dispatch::AppHandle>& app, const char* event, const Json& payload) {
  dispatch::emit_quietly(app, event, payload);
}

// Payload events: a refused emit is logged and the frame goes on.
template <class Log>
void emit_logged(const std::shared_ptr<dispatch::AppHandle>& app, const char* event, const Json& payload,
                 Log on_failure) {
  try {
    // The handle is dereferenced untested, so callers must hold a non-null one; the entry function
    // checks app before it calls the helpers that lead here.
    app->emit(event, payload);
  } catch (const std::exception& e) {
    on_failure(e.what());
  }
}

// The order object of a futures update or a spot execution report; spot adds its two keys.
Json order_payload(const Json& o, bool spot, const platform::Clock& clock) {
  // Amounts stay text, so "0.00100000" goes out digit for digit. Spot sets "BOTH" without looking
  // at "ps". Each key is present with a fixed type, which the typed reads in log_cancel_block and
  // order_events rely on.
  Json p = {{"symbol", text_field(o, "s", "")},
            {"orderId", int_field(o, "i")},
            {"side", text_field(o, "S", "")},
            {"orderType", text_field(o, "o", "")},
            {"orderStatus", text_field(o, "X", "")},
            {"executionType", text_field(o, "x", "")},
            {"originalQuantity", text_field(o, "q", "0")},
            {"price", text_field(o, "p", "0")},
            {"cumulativeFilledQty", text_field(o, "z", "0")},
            {"lastFilledQty", text_field(o, "l", "0")},
            {"lastFilledPrice", text_field(o, "L", "0")},
            {"positionSide", spot ? std::string("BOTH") : text_field(o, "ps", "BOTH")},
            {"transactionTime", int_field(o, "T")},
            {"timestamp", now_ms(clock)}};
  // Futures payloads lack these two keys altogether rather than holding empty values.
  if (spot) {
    p["clientOrderId"] = text_field(o, "c", "");
    p["marketType"] = "spot";
  }
  return p;
}

// Expects a payload built by order_payload: operator[] on a const Json must not be given a missing
// key.
void log_cancel_block(const Json& p) {
  const auto status = p["orderStatus"].get<std::string>();
  if (status != "CANCELED" && status != "EXPIRED") return;
  logger().warn("🗑️🗑️🗑️ CANCELED/EXPIRED EVENT DETECTED 🗑️🗑️🗑️");
  logger().warn("🗑️ Symbol: {} | Side: {} | Status: {} | OrderId: {}", p["symbol"].get<std::string>(),
                p["side"].get<std::string>(), status, p["orderId"].get<std::int64_t>());
  logger().warn("🗑️🗑️🗑️🗑️🗑️🗑️🗑️🗑️🗑️🗑️🗑️🗑️");
}

// The order road shared by both dialects: order-update, the fill, then the whole message.
void order_events(const std::shared_ptr<dispatch::AppHandle>& app, const Json& message, const Json* order, bool spot,
                  const platform::Clock& clock) {
  // A futures message without an "o" object skips the order's own events, yet the whole message is
  // still passed on below.
  if (order) {
    Json p = order_payload(*order, spot, clock);
    logger().info("{} {} {} {} @ status={} execution={}",
                  spot ? "📤 Emitting spot order-update event:" : "📤 Emitting order-update event:",
                  p["symbol"].get<std::string>(), p["side"].get<std::string>(), p["orderId"].get<std::int64_t>(),
                  p["orderStatus"].get<std::string>(), p["executionType"].get<std::string>());
    log_cancel_block(p);
    const bool filled = p["orderStatus"] == "FILLED";
    emit_logged(app, "order-update", p, [spot](const std::string& e) {
      logger().error("{} {}", spot ? "❌ spot order-update event emit FAILED:" : "❌ order-update event emit FAILED:", e);
    });
    // Listeners get the raw order with the exchange's short keys, not the renamed payload.
    // PARTIALLY_FILLED does not count here, though tell_fill reports it.
    if (filled) pass_through(app, "backend-order-filled", *order);
  }
  pass_through(app, "order-trade-update", message);
}

// A fill of the order (whole or part) is told before the frame's events go out.
void tell_fill(const FillHeard& fill_heard, const Json* order) {
  // An omitted callback is an empty std::function, and calling that would throw
  // std::bad_function_call.
  if (!fill_heard || !order) return;
  const std::string status = text_field(*order, "X", "");
  const std::string symbol = text_field(*order, "s", "");
  if ((status == "FILLED" || status == "PARTIALLY_FILLED") && !symbol.empty()) fill_heard(symbol);
}

void futures_account_update(const std::shared_ptr<dispatch::AppHandle>& app, const Json& message,
                            const platform::Clock& clock) {
  // Without an "a" object both lists are skipped, but "account-update" still goes out at the end.
  if (const Json* a = object_member(message, "a")) {
    if (const Json* balances = array_member(*a, "B"))
      for (const auto& b : *balances) {
        // Entries that are not objects are dropped here. Of BNB and USDT entries, only the USDT
        // one yields an event.
        if (!b.is_object() || text_field(b, "a", "") != "USDT") continue;
        const std::string wallet = text_field(b, "wb", "0");
        logger().info("📤 Emitting balance-update event: {} balance={}", "USDT", wallet);
        emit_logged(app, "balance-update",
                    Json{{"asset", "USDT"},
                         {"walletBalance", wallet},
                         {"crossWalletBalance", text_field(b, "cw", "0")},
                         {"timestamp", now_ms(clock)}},
                    [](const std::string& e) { logger().error("❌ balance-update event emit FAILED: {}", e); });
      }
    if (const Json* positions = array_member(*a, "P"))
      for (const auto& entry : *positions) {
        // Unlike a balance, a malformed position still yields an event, filled with defaults. The
        // conditional produces a temporary, which the const reference keeps alive for this
        // iteration. Zero amounts are not filtered out.
        const Json& e = entry.is_object() ? entry : Json::object();
        Json p = {{"symbol", text_field(e, "s", "")},          {"positionAmount", text_field(e, "pa", "0")},
                  {"entryPrice", text_field(e, "ep", "0")},    {"positionSide", text_field(e, "ps", "BOTH")},
                  {"unrealizedPnl", text_field(e, "up", "0")}, {"timestamp", now_ms(clock)}};
        logger().info("📤 Emitting account-position-update event: {} amount={} pnl={}", p["symbol"].get<std::string>(),
                      p["positionAmount"].get<std::string>(), p["unrealizedPnl"].get<std::string>());
        emit_logged(app, "account-position-update", p, [](const std::string& err) {
          logger().error("❌ account-position-update event emit FAILED: {}", err);
        });
      }
  }
  pass_through(app, "account-update", message);
}

void spot_account_position(const std::shared_ptr<dispatch::AppHandle>& app, const Json& message,
                           const platform::Clock& clock) {
  const Json* balances = array_member(message, "B");
  // Spot has no whole-message event to follow, so a frame without the "B" array emits nothing.
  if (!balances) return;
  for (const auto& entry : *balances) {
    const Json& b = entry.is_object() ? entry : Json::object();
    const std::string asset = text_field(b, "a", "");
    const std::string free = text_field(b, "f", "0");
    const std::string locked = text_field(b, "l", "0");
    // Only the total passes through double; free and locked go out as received. Text that does not
    // parse counts as 0: free "1.5" and locked "0.25" sum to 1.75, while free "x" would leave
    // 0.25.
    const double sum = platform::parse_decimal(free).value_or(0.0) + platform::parse_decimal(locked).value_or(0.0);
    const std::string total = platform::shortest_decimal(sum);
    logger().info("📤 Emitting spot balance-update event: {} free={} locked={} total={}", asset, free, locked, total);
    // Both wallet fields carry the same total, and no asset is filtered out, unlike the futures
    // branch.
    emit_logged(app, "balance-update",
                Json{{"asset", asset},
                     {"walletBalance", total},
                     {"crossWalletBalance", total},
                     {"free", free},
                     {"locked", locked},
                     {"timestamp", now_ms(clock)}},
                [&asset](const std::string& e) {
                  // Capturing asset by reference works because emit_logged calls the handler
                  // before it returns.
                  logger().error("❌ spot balance-update event emit FAILED for {}: {}", asset, e);
                });
  }
}

}  // namespace

std::string frame_preview(std::string_view text) {
  constexpr std::size_t kPreview = 200;
  if (text.size() <= kPreview) return std::string(text);
  // Index 200 is the first byte dropped. If it is a UTF-8 continuation byte (10xxxxxx), the cut
  // moves back to the character's lead byte: a three-byte character at 199 to 201 moves it to 199.
  // The text is longer than 200 bytes here, so the index is in range.
  std::size_t cut = kPreview;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

void handle_account_websocket_message(std::string_view text, const std::shared_ptr<dispatch::AppHandle>& app,
                                      std::string_view market_type, const platform::Clock& clock,
                                      const FillHeard& fill_heard) {
  // Made before parsing, so that a frame which is not JSON still shows up in the log.
  const std::string preview = frame_preview(text);
  logger().warn("📨 Account WebSocket mesajı alındı ({} bytes): {}", text.size(), preview);
  Json message;
  try {
    message = norvane::json::parse(text);
  } catch (const std::exception& e) {
    // The parser's own text is kept in cause() only; what() stays the general sentence.
    throw AccountMessageError("Failed to parse account WebSocket message", e.what());
  }
  const bool spot = market_type == "spot";
  const auto kind_it = message.is_object() ? message.find("e") : message.end();
  // The order of the tests matters: the iterator may be dereferenced only once it is known not to
  // be end(). Valid JSON such as [1], {} or {"e": 5} ends here with a warning, not an exception.
  if (!message.is_object() || kind_it == message.end() || !kind_it->is_string()) {
    logger().warn("{} {}",
                  spot ? "⚠️ Spot Account WebSocket mesajında 'e' (event type) field bulunamadı. Mesaj:"
                       : "⚠️ Account WebSocket mesajında 'e' (event type) field bulunamadı. Mesaj:",
                  preview);
    return;
  }
  const std::string kind = kind_it->get<std::string>();

  if (spot) {
    if (kind == "executionReport") {
      logger().info("🎯 Spot executionReport event işleniyor...");
      logger().info("📦 RAW SPOT ORDER DATA: {}", message.dump());
      // A spot report is itself the order, so the message serves as both. The fill is told outside
      // the app test and so reaches the callback even without a handle.
      tell_fill(fill_heard, &message);
      if (app) order_events(app, message, &message, true, clock);
    } else if (kind == "outboundAccountPosition") {
      logger().info("🔍 Spot account position event tespit edildi");
      if (app) spot_account_position(app, message, clock);
    } else {
      logger().warn("⚠️ Unknown spot account event type: {}", kind);
    }
    // Keeps the dialects apart: a spot frame of kind "ORDER_TRADE_UPDATE" is logged as unknown and
    // never reaches the futures branches.
    return;
  }

  logger().warn("🔍 Event type tespit edildi: {}", kind);
  if (kind == "ORDER_TRADE_UPDATE") {
    logger().info("🎯 ORDER_TRADE_UPDATE event işleniyor...");
    logger().info("📦 RAW ORDER DATA: {}", message.dump());
    // object_member may answer null here; tell_fill and order_events both accept that.
    tell_fill(fill_heard, object_member(message, "o"));
    if (app) order_events(app, message, object_member(message, "o"), false, clock);
  } else if (kind == "ACCOUNT_UPDATE") {
    if (app) futures_account_update(app, message, clock);
  } else if (kind == "listenKeyExpired") {
    logger().warn("Listen key expired");
    // Only announces the expiry, with an empty object as payload; no key is renewed here.
    pass_through(app, "listen-key-expired", Json::object());
  } else if (kind == "TRADE_LITE") {
    // Has its own branch so that this known kind is logged at debug level instead of as an unknown
    // type.
    logger().debug("ℹ️ TRADE_LITE event received (ignored)");
  } else {
    logger().warn("⚠️ Unknown account event type: {}", kind);
  }
}

}  // namespace norvane::streams
