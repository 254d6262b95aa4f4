/*
 * Registers the control routes on the fake exchange's own HTTP server and turns their JSON or
 * query arguments into calls on the exchange, its price simulation, its streams and its account
 * book. Nothing is stored here: the lambdas capture plain pointers into the exchange, so it has to
 * outlive them. Handlers that read a JSON body run inside guarded, which turns a thrown exception
 * into a 400 answer; the positions read uses guarded_read to the same end. The remaining routes
 * take the raw request and build their answers directly.
 */
#include "exchange/control.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "exchange/account_book.hpp"

namespace norvane::fakes {
namespace {

using nlohmann::json;

// Without an argument the body is {"ok":true}; a handler with a result passes an object or array
// that replaces it.
Response ok(json body = json{{"ok", true}}) { return Response::json(200, body.dump()); }
Response bad(const std::string& what) { return Response::json(400, json{{"error", what}}.dump()); }

// Adapts a handler that takes JSON to the server's Handler type. An empty body becomes an empty
// object, so missing fields show up as at() throwing or value() falling back, just as they do for
// "{}".
template <class F>
Handler guarded(F f) {
  return [f](const Request& req) -> Response {
    try {
      // Parse errors, absent fields and wrong types throw from here too, so handlers need no
      // checks of their own for them.
      return f(req.body.empty() ? json::object() : json::parse(req.body));
    } catch (const BookError& e) {
      // This clause stands ahead of the general one so that a refusal by the book keeps its
      // exchange code in the answer.
      return Response::json(400, json{{"error", e.what()}, {"code", e.code()}}.dump());
    } catch (const std::exception& e) {
      return bad(e.what());
    }
  };
}

// A read whose arguments come in the query: {"name": value} of the named parameters present.
template <class F>
Handler guarded_read(std::vector<std::string> names, F f) {
  return [names = std::move(names), f](const Request& req) -> Response {
    // Query values enter as JSON strings, so f has to read them with get<std::string>(). An absent
    // parameter gets no entry, and the at() that asks for it ends in a 400.
    json args = json::object();
    for (const auto& n : names)
      if (auto v = req.query_param(n)) args[n] = *v;
    try {
      return f(args);
    } catch (const std::exception& e) {
      return bad(e.what());
    }
  };
}

// Matches the lower-case names exactly. A missing field throws from at() and another name throws
// below, so call this inside a guarded handler, which answers both with 400.
Market market_of(const json& b) {
  const auto m = b.at("market").get<std::string>();
  if (m == "futures") return Market::futures;
  if (m == "spot") return Market::spot;
  throw std::invalid_argument("market must be futures or spot");
}

}  // namespace

// Needs a fully constructed exchange, because accounts() dereferences a book that the exchange's
// constructor creates.
void install_control(FakeExchange& exchange) {
  auto& server = exchange.server();
  FakeExchange* fx = &exchange;
  const std::string p = kControlPrefix;

  // The three forms are tried in the order hold, banMs, plain answer, and the first that applies
  // returns. A body with both "hold": true and banMs is therefore a hold.
  server.route("POST", p + "enqueue", guarded([fx](const json& b) {
                 const auto method = b.at("method").get<std::string>();
                 const auto path = b.at("path").get<std::string>();
                 if (b.value("hold", false)) {
                   fx->enqueue(method, path, Response::hold());
                   return ok();
                 }
                 if (b.contains("banMs")) {
                   const auto ban_ms = b.at("banMs").get<std::int64_t>();
                   if (ban_ms <= 0) throw std::invalid_argument("banMs must be above 0");
                   // Scripted answers have no market field, so the path decides which market's ban
                   // wording is used.
                   const Market market = market_of_path(path);
                   // The answer is built when the request comes, not now, so the ban counts from
                   // then. Enqueued at clock 1000 with banMs 2000 and requested at 5000, it says
                   // banned until 7000.
                   fx->enqueue(method, path, Response::made_by([fx, market, ban_ms](const Request&) {
                                 // Retry-After is in whole seconds, rounded up so that it does not
                                 // end before the ban: 1 ms gives 1, 1500 gives 2 and 2000 gives
                                 // 2.
                                 return banned_answer(market, fx->now_ms() + ban_ms,
                                                      static_cast<unsigned>((ban_ms + 999) / 1000));
                               }));
                   return ok();
                 }
                 Response r;
                 r.status = b.value("status", 200u);
                 r.body = b.value("body", std::string());
                 // Header values must be JSON strings. A number throws here, before the enqueue
                 // below, so a refused body leaves nothing scripted.
                 if (b.contains("headers"))
                   for (const auto& [k, v] : b["headers"].items()) r.headers.emplace_back(k, v.get<std::string>());
                 r.delay = std::chrono::milliseconds(b.value("delayMs", 0));
                 const auto fault = b.value("fault", std::string());
                 if (fault == "drop") r.fault = Response::Fault::drop;
                 if (fault == "close_after_headers") r.fault = Response::Fault::close_after_headers;
                 fx->enqueue(method, path, std::move(r));
                 return ok();
               }));
  server.route("DELETE", p + "enqueue", [fx](const Request&) {
    fx->server().clear_scripts();
    return ok();
  });
  server.route("POST", p + "release", guarded([fx](const json& b) {
                 fx->server().release(b.at("method").get<std::string>(), b.at("path").get<std::string>());
                 return ok();
               }));
  // The prefix is captured by value because p is a local that is gone once install_control
  // returns.
  server.route("GET", p + "requests", [fx, p](const Request&) {
    json out = json::array();
    for (const auto& r : fx->requests()) {
      // True when the path begins with the prefix; this keeps a test's own polling out of the log
      // it reads.
      if (r.path.rfind(p, 0) == 0) continue;
      json headers = json::array();
      // Pairs in an array, not an object, keep repeated header names and their order.
      for (const auto& [k, v] : r.headers) headers.push_back({k, v});
      json entry = {{"method", r.method}, {"path", r.path}, {"query", r.query}, {"headers", headers}, {"body", r.body}};
      entry["sequence"] = r.sequence;
      entry["receivedMs"] = r.received_ms;
      // Looked up separately from the request list, so a request may be listed before its answer
      // is kept; the three answer fields are then null.
      const auto answer = fx->answer_to(r.sequence);
      // Both arms are wrapped in json because the conditional operator needs one common type for a
      // number and null.
      entry["answerStatus"] = answer ? json(answer->status) : json(nullptr);
      entry["answerBody"] = answer ? json(answer->body) : json(nullptr);
      entry["answerUsedWeight"] = answer ? json(answer->used_weight) : json(nullptr);
      out.push_back(std::move(entry));
    }
    return ok(out);
  });
  server.route("DELETE", p + "requests", [fx](const Request&) {
    fx->clear_requests();
    return ok();
  });
  // Fields combine in the order offset, freeze, advance, unfreeze.
  // {"freezeMs":1000,"advanceMs":500} answers nowMs 1500; adding "unfreeze":true drops the frozen
  // clock together with that advance.
  server.route("POST", p + "time", guarded([fx](const json& b) {
                 if (b.contains("offsetMs")) fx->set_time_offset_ms(b["offsetMs"].get<std::int64_t>());
                 if (b.contains("freezeMs")) fx->freeze_time(b["freezeMs"].get<std::int64_t>());
                 if (b.contains("advanceMs")) fx->advance_time(b["advanceMs"].get<std::int64_t>());
                 if (b.value("unfreeze", false)) fx->unfreeze_time();
                 return ok(json{{"nowMs", fx->now_ms()}});
               }));
  server.route("POST", p + "price", guarded([fx](const json& b) {
                 const auto symbol = b.at("symbol").get<std::string>();
                 auto& sim = fx->market_sim();
                 // Brings the simulation up to the server clock first, so the factor applies to
                 // the current price and not to an older one.
                 sim.advance(fx->now_ms());
                 if (!sim.has_symbol(symbol)) throw std::invalid_argument("unknown symbol");
                 if (b.contains("hold")) sim.hold_price(symbol, b.at("hold").get<bool>());
                 // move_price reports a refused factor by returning false, which becomes a 400
                 // here.
                 if (b.contains("factor") && !sim.move_price(symbol, b.at("factor").get<double>()))
                   throw std::invalid_argument("factor not above 0");
                 return ok(json{{"price", sim.price(symbol).value_or(0.0)}});
               }));
  server.route("GET", p + "streams", [fx](const Request&) {
    json out = json::array();
    for (const auto& c : fx->streams().connections())
      out.push_back({{"id", c.id},
                     {"path", c.path},
                     {"streams", c.streams},
                     {"open", c.open},
                     {"pings", c.pings},
                     {"pongs", c.pongs},
                     {"texts", c.texts}});
    return ok(out);
  });
  server.route("POST", p + "streams/push", guarded([fx](const json& b) {
                 const auto id = b.value("connectionId", std::uint64_t{0});
                 const auto kind = b.value("kind", std::string("text"));
                 // "json" wins over "text" when both are given, and is sent in its serialized
                 // form.
                 std::string text = b.contains("json") ? b["json"].dump() : b.value("text", std::string());
                 auto& s = fx->streams();
                 std::size_t n = 0;
                 // One branch runs, so moving text in each is fine. For "close" the text is the
                 // reason, sent with code 1000, normal closure; "drop" does not use it.
                 if (kind == "text") n = s.push_text(id, std::move(text));
                 else if (kind == "binary") n = s.push_binary(id, std::move(text));
                 else if (kind == "ping") n = s.push_ping(id, std::move(text));
                 else if (kind == "pong") n = s.push_pong(id, std::move(text));
                 else if (kind == "close") n = s.send_close(id, 1000, std::move(text));
                 else if (kind == "drop") n = s.drop(id);
                 else return bad("unknown kind");
                 return ok(json{{"queued", n}});
               }));
  server.route("POST", p + "streams/handshake", guarded([fx](const json& b) {
                 Handshake h;
                 // Status 101 is the successful WebSocket upgrade, so an otherwise empty body
                 // scripts an ordinary handshake.
                 h.status = b.value("status", 101u);
                 h.body = b.value("body", std::string());
                 h.delay = std::chrono::milliseconds(b.value("delayMs", 0));
                 h.hold = b.value("hold", false);
                 // By default the handshake is queued for one use; "once": false makes it the
                 // default instead.
                 if (b.value("once", true)) fx->streams().enqueue_handshake(std::move(h));
                 else fx->streams().set_default_handshake(std::move(h));
                 return ok();
               }));
  server.route("GET", p + "orders", [fx](const Request& req) {
    const auto key = req.query_param("apiKey");
    // This route is not wrapped in guarded, so it checks its arguments itself and returns the 400
    // answers directly.
    if (!key || key->empty()) return bad("apiKey is required");
    const auto market_name = req.query_param("market").value_or("futures");
    if (market_name != "futures" && market_name != "spot") return bad("market is futures or spot");
    const Market market = market_name == "spot" ? Market::spot : Market::futures;
    json out = json::array();
    // order_record yields JSON text. It is parsed again so that the array holds objects and not
    // quoted strings.
    for (const auto& order : fx->accounts().open_orders(*key, market, req.query_param("symbol")))
      out.push_back(json::parse(AccountBook::order_record(market, order)));
    return ok(out);
  });
  server.route("POST", p + "streams/pings", guarded([fx](const json& b) {
                 fx->streams().set_answer_pings(b.at("answer").get<bool>());
                 return ok();
               }));

  AccountBook* book = &exchange.accounts();
  server.route("POST", p + "accounts/order", guarded([book](const json& b) {
                 const Market market = market_of(b);
                 NewOrder order;
                 order.symbol = b.at("symbol").get<std::string>();
                 order.side = b.at("side").get<std::string>();
                 order.price = b.at("price").get<double>();
                 order.quantity = b.at("quantity").get<double>();
                 order.position_side = b.value("positionSide", std::string());
                 const BookOrder placed = book->place(b.at("apiKey").get<std::string>(), market, order);
                 // The record is already JSON text, so it goes out as it is instead of through
                 // ok(), which would serialize it a second time.
                 return Response::json(200, AccountBook::order_record(market, placed));
               }));
  server.route("POST", p + "accounts/position", guarded([book](const json& b) {
                 book->set_position(b.at("apiKey").get<std::string>(), b.at("symbol").get<std::string>(),
                                    b.at("positionSide").get<std::string>(), b.at("amount").get<double>(),
                                    b.at("entryPrice").get<double>());
                 return ok();
               }));
  server.route("GET", p + "accounts/positions", guarded_read({"apiKey"}, [book](const json& b) {
                 json out = json::array();
                 for (const auto& pos : book->positions(b.at("apiKey").get<std::string>()))
                   out.push_back({{"symbol", pos.symbol},
                                  {"positionSide", pos.position_side},
                                  {"amount", pos.amount},
                                  {"entryPrice", pos.entry_price}});
                 return ok(out);
               }));
  server.route("POST", p + "accounts/fill", guarded([book](const json& b) {
                 const Market market = market_of(b);
                 // Quantity and price fall back to 0.0, so leaving one out and sending 0 mean the
                 // same to the book.
                 const BookOrder filled =
                     book->fill(b.at("apiKey").get<std::string>(), market, b.at("orderId").get<std::uint64_t>(),
                                b.value("quantity", 0.0), b.value("price", 0.0));
                 return Response::json(200, AccountBook::order_record(market, filled));
               }));
  server.route("POST", p + "accounts/dual", guarded([book](const json& b) {
                 book->set_dual_side(b.at("apiKey").get<std::string>(), b.at("dual").get<bool>());
                 return ok();
               }));
  server.route("POST", p + "accounts/balance", guarded([book](const json& b) {
                 book->set_balance(b.at("apiKey").get<std::string>(), market_of(b), b.at("asset").get<std::string>(),
                                   b.at("free").get<double>(), b.value("locked", 0.0));
                 return ok();
               }));
}

}  // namespace norvane::fakes
