/*
 * Answers requests that cancel, amend, replace or fill orders in the account book. Each handler
 * checks its parameters in a fixed order, and the first failing check decides the error code; only
 * then does it ask the AccountBook to act. Refusals by the book arrive as BookError and are turned
 * into exchange-style answers. install_order_changes binds the handlers to their paths, except
 * market_order_answer, which is called directly. Spot and futures share most handlers and are told
 * apart by the call's market.
 */
#include "exchange/order_changes.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "exchange/account_book.hpp"
#include "exchange/order_checks.hpp"

namespace norvane::fakes {
namespace {

// Accepts plain decimal text only. The limit of 41 characters is 20 digits, a point and 20 digits,
// the most that the pattern quoted by illegal_amount allows.
std::optional<double> parse_amount(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->size() > 41) return std::nullopt;
  // from_chars would also take a minus sign, an exponent, "inf" or "nan", so other characters are
  // refused first.
  for (char c : *text)
    if (!((c >= '0' && c <= '9') || c == '.')) return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  // The end check catches text that is only partly a number: "1.2.3" stops at the second point.
  if (ec != std::errc{} || ptr != text->data() + text->size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> parse_id(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  // Refuses trailing characters such as "12a", a minus sign, and numbers that do not fit 64 bits.
  if (ec != std::errc{} || ptr != text->data() + text->size()) return std::nullopt;
  return v;
}

double step_of(const std::string& text) {
  try {
    return std::stod(text);
  } catch (const std::exception&) {
    // on_step takes 0 as no grid, so a step text that is not a number lets each value through.
    return 0;
  }
}

bool on_step(double value, const std::string& step_text) {
  const double step = step_of(step_text);
  if (!(step > 0)) return true;
  const double units = value / step;
  // Binary fractions miss whole numbers slightly: 0.3 / 0.1 comes out just under 3 and must pass,
  // while 0.35 / 0.1 is 3.5 and fails.
  return std::abs(units - std::round(units)) < 1e-6;
}

Response unknown_order() { return exchange_error(400, -2011, "Unknown order sent."); }

Response record(Market market, const BookOrder& o) { return Response::json(200, AccountBook::order_record(market, o)); }

// The order's record as a cancel answers it: its own, or CANCELED while cancels change nothing.
nlohmann::json cancelled_record(AccountBook& book, const std::string& key, Market market, std::uint64_t id) {
  if (book.cancels_keep_orders()) {
    // The order must exist, which callers establish first. Only this copy is marked CANCELED; the
    // book's order stays open.
    auto o = *book.order(key, market, id);
    o.status = OrderStatus::CANCELED;
    return nlohmann::json::parse(AccountBook::order_record(market, o));
  }
  return nlohmann::json::parse(AccountBook::order_record(market, book.cancel(key, market, id)));
}

std::optional<std::uint64_t> open_order_of(AccountBook& book, const ExchangeCall& c, std::uint64_t id) {
  auto o = book.order(c.api_key, c.market, id);
  // A closed order and one of another symbol look the same as an unknown id, so the caller has one
  // answer for them.
  if (!o || !o->open() || o->symbol != c.param("symbol").value_or("")) return std::nullopt;
  return id;
}

// The symbol is checked before the id, and the id before the order's state, so an unlisted symbol
// wins over a missing orderId.
Response cancel_answer(AccountBook& book, const FakeExchange& exchange, const ExchangeCall& c) {
  if (!exchange.symbol_spec(c.market, c.param("symbol").value_or(""))) return invalid_symbol();
  const auto id = parse_id(c.param("orderId"));
  if (!id)
    return exchange_error(400, -1102, "Param 'origClientOrderId' or 'orderId' must be sent, but both were empty/null!");
  if (!open_order_of(book, c, *id)) return unknown_order();
  try {
    return Response::json(200, cancelled_record(book, c.api_key, c.market, *id).dump());
  } catch (const BookError&) {
    // The order can fill between the check above and the cancel; the caller then hears the same as
    // for an order already gone.
    return unknown_order();
  }
}

Response cancel_all_answer(AccountBook& book, const FakeExchange& exchange, const ExchangeCall& c) {
  const std::string symbol = c.param("symbol").value_or("");
  if (!exchange.symbol_spec(c.market, symbol)) return invalid_symbol();
  nlohmann::json cancelled = nlohmann::json::array();
  for (const auto& o : book.open_orders(c.api_key, c.market, symbol)) {
    try {
      cancelled.push_back(cancelled_record(book, c.api_key, c.market, o.order_id));
    } catch (const BookError&) {
      // Filled meanwhile: nothing left to cancel.
    }
  }
  // Futures answers with this fixed message however many orders were cancelled, even none. Spot
  // lists the cancelled records and refuses when there are none.
  if (c.market == Market::futures)
    return Response::json(200, R"({"code":200,"msg":"The operation of cancel all open order is done."})");
  if (cancelled.empty()) return unknown_order();
  return Response::json(200, cancelled.dump());
}

Response amend_answer(AccountBook& book, const FakeExchange& exchange, const ExchangeCall& c) {
  const std::string symbol = c.param("symbol").value_or("");
  const auto spec = exchange.symbol_spec(c.market, symbol);
  if (!spec) return invalid_symbol();
  const auto id = parse_id(c.param("orderId"));
  if (!id)
    return exchange_error(400, -1102, "Param 'origClientOrderId' or 'orderId' must be sent, but both were empty/null!");
  const auto price = parse_amount(c.param("price"));
  if (!price) return illegal_amount("price");
  const auto qty = parse_amount(c.param("quantity"));
  if (!qty) return illegal_amount("quantity");
  if (!on_step(*price, spec->tick_size)) return price_off_tick();
  if (!on_step(*qty, spec->step_size)) return over_precision();
  // Runs before the order is looked up, so a price outside the band is reported even for an order
  // that does not exist.
  if (auto refused = outside_price_band(c.market, *spec, book.price(symbol), *price)) return *refused;
  auto o = book.order(c.api_key, c.market, *id);
  // Checks only existence and symbol. Whether the order's state still allows a change is left to
  // book.amend, whose refusal is answered below.
  if (!o || o->symbol != symbol) return exchange_error(400, -2013, "Order does not exist.");
  // The side must repeat the order's own; an amend changes price and quantity, never the side.
  if (o->side != c.param("side").value_or("")) return exchange_error(400, -1117, "Invalid side.");
  try {
    return record(c.market, book.amend(c.api_key, c.market, *id, *price, *qty));
  } catch (const BookError& e) {
    return e.answer();
  }
}

Response cancel_replace_answer(AccountBook& book, const FakeExchange& exchange, const ExchangeCall& c) {
  const std::string symbol = c.param("symbol").value_or("");
  const auto spec = exchange.symbol_spec(Market::spot, symbol);
  if (!spec) return invalid_symbol();
  if (c.param("cancelReplaceMode").value_or("") != "STOP_ON_FAILURE" &&
      c.param("cancelReplaceMode").value_or("") != "ALLOW_FAILURE")
    return exchange_error(400, -1102,
                          "Mandatory parameter 'cancelReplaceMode' was not sent, was empty/null, or malformed.");
  if (c.param("type").value_or("") != "LIMIT") return exchange_error(400, -1116, "Invalid orderType.");
  // Amounts are parsed before anything is cancelled, so a malformed price or quantity leaves the
  // old order in place.
  const auto price = parse_amount(c.param("price"));
  if (!price) return illegal_amount("price");
  const auto qty = parse_amount(c.param("quantity"));
  if (!qty) return illegal_amount("quantity");
  const auto id = parse_id(c.param("cancelOrderId"));
  // A missing or unreadable cancelOrderId gets the same answer as an order that is not open, and
  // the new order is not attempted.
  if (!id || !open_order_of(book, c, *id)) {
    nlohmann::json body = {{"code", -2022},
                           {"msg", "Order cancel-replace failed."},
                           {"data",
                            {{"cancelResult", "FAILURE"},
                             {"newOrderResult", "NOT_ATTEMPTED"},
                             {"cancelResponse", {{"code", -2011}, {"msg", "Unknown order sent."}}},
                             {"newOrderResponse", nullptr}}}};
    return Response::json(400, body.dump());
  }
  // Must come before the new order is placed, and its record goes into both answers below. While
  // cancels keep orders, the old order stays open beside the new one.
  nlohmann::json cancel = cancelled_record(book, c.api_key, Market::spot, *id);
  NewOrder order{symbol, c.param("side").value_or(""), *price, *qty};
  order.client_order_id = c.param("newClientOrderId").value_or("");
  try {
    const BookOrder placed = book.place(c.api_key, Market::spot, order);
    nlohmann::json body = {
        {"cancelResult", "SUCCESS"},
        {"newOrderResult", "SUCCESS"},
        {"cancelResponse", cancel},
        {"newOrderResponse", nlohmann::json::parse(AccountBook::order_record(Market::spot, placed))}};
    return Response::json(200, body.dump());
  } catch (const BookError& e) {
    // The cancel is not undone when the new order is refused, so the answer reports SUCCESS and
    // FAILURE side by side, with the book's own code and message inside.
    nlohmann::json body = {{"code", -2021},
                           {"msg", "Order cancel-replace partially failed."},
                           {"data",
                            {{"cancelResult", "SUCCESS"},
                             {"newOrderResult", "FAILURE"},
                             {"cancelResponse", cancel},
                             {"newOrderResponse", {{"code", e.code()}, {"msg", e.what()}}}}}};
    return Response::json(400, body.dump());
  }
}

}  // namespace

Response market_order_answer(AccountBook& book, const FakeExchange& exchange, const ExchangeCall& c) {
  const bool futures = c.market == Market::futures;
  auto listed = listed_order_symbol(exchange, c);
  if (auto* r = std::get_if<Response>(&listed)) return *r;
  // Refers into listed, which therefore has to stay alive until the end of the function.
  const SymbolSpec& spec = std::get<SymbolSpec>(listed);
  const std::string symbol = c.param("symbol").value_or("");
  const std::string side = c.param("side").value_or("");
  if (c.param("price")) return exchange_error(400, -1106, "Parameter 'price' sent when not required.");
  const auto qty = parse_amount(c.param("quantity"));
  if (!qty) return illegal_amount("quantity");
  // The same fault has a different code in each market: -1111 on futures, -1013 on spot.
  if (!on_step(*qty, spec.step_size))
    return futures ? over_precision() : exchange_error(400, -1013, "Filter failure: LOT_SIZE");
  // The price is 0 because a market order carries none.
  NewOrder order{symbol, side, 0, *qty};
  if (futures) {
    order.position_side = c.param("positionSide").value_or("");
    // Has to run before the hedge mode rule below: it refuses a reduceOnly sent in that mode, and
    // its result would overwrite the flag set there.
    auto reduce = reduce_only_of(book, c);
    if (auto* r = std::get_if<Response>(&reduce)) return *r;
    order.reduce_only = std::get<bool>(reduce);
    // In hedge mode an order against the side's direction closes that side.
    const std::string& ps = order.position_side;
    // LONG with SELL and SHORT with BUY become reduce-only; LONG with BUY keeps the value from the
    // request.
    if ((ps == "LONG" && side == "SELL") || (ps == "SHORT" && side == "BUY")) order.reduce_only = true;
  } else if (c.param("positionSide") || c.param("reduceOnly")) {
    return exchange_error(400, -1104, "Not all sent parameters were read.");
  }
  try {
    return record(c.market, book.fill_at_market(c.api_key, c.market, order));
  } catch (const BookError& e) {
    return e.answer();
  }
}

void install_order_changes(FakeExchange& exchange, AccountBook& book) {
  // The endpoints copy these plain pointers and own nothing, so the book and the exchange must
  // outlive the last call to a handler.
  AccountBook* b = &book;
  const FakeExchange* ex = &exchange;
  auto route = [&](const char* method, const char* path, unsigned weight, std::vector<std::string> required,
                   Response (*answer)(AccountBook&, const FakeExchange&, const ExchangeCall&)) {
    exchange.add_endpoint({method, path, Security::signed_request, weight, std::move(required),
                           [b, ex, answer](const ExchangeCall& c) { return answer(*b, *ex, c); }});
  };
  // orderId is not among the required names here, so cancel_answer itself reports it missing, with
  // the message naming both id parameters.
  route("DELETE", "/fapi/v1/order", 1, {"symbol"}, &cancel_answer);
  route("DELETE", "/api/v3/order", 1, {"symbol"}, &cancel_answer);
  route("DELETE", "/fapi/v1/allOpenOrders", 1, {"symbol"}, &cancel_all_answer);
  route("DELETE", "/api/v3/openOrders", 1, {"symbol"}, &cancel_all_answer);
  route("PUT", "/fapi/v1/order", 1, {"symbol", "side", "orderId", "quantity", "price"}, &amend_answer);
  // The amounts and cancelOrderId are not listed as required either; the handler has its own
  // answers for them.
  route("POST", "/api/v3/order/cancelReplace", 1, {"symbol", "side", "type", "cancelReplaceMode"},
        &cancel_replace_answer);
}

}  // namespace norvane::fakes
