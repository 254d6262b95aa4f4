/*
 * Issues listen keys over HTTP, decides which user-stream upgrades may use them, and pushes
 * account frames to the websocket connections opened with them. The table keys_, guarded by mu_,
 * holds the state: create() adds an entry, touch() renews or closes it, expire() erases it, and
 * gate() and push_fill() read it. Streams are not stored with their key; streams_of() finds them
 * by the last segment of the connection's path. install() wires these methods to the exchange, so
 * a fill in the account book travels through push_fill() to the matching streams. mu_ is released
 * before each call into the exchange's streams.
 */
#include "exchange/listen_keys.hpp"

#include <nlohmann/json.hpp>

#include "exchange/account_book.hpp"
#include "exchange/control.hpp"

namespace norvane::fakes {
namespace {

Response json_answer(const nlohmann::json& body) {
  Response r;
  r.body = body.dump();
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

Response unknown_key() { return exchange_error(400, -1125, "This listenKey does not exist."); }

// Text after the last slash, so "/private/ws/abc" and "/ws/abc" both give "abc". A path without a
// slash gives an empty string.
std::string path_key(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

// The order fields both markets' order frames carry: the futures frame nests them under "o",
// the spot execution report holds them at its top level.
nlohmann::json order_fields(const FillPush& fill, std::int64_t now) {
  // The fallbacks chain, so cumulative must be settled first. With quantity 0.004, cumulative
  // 0.006 and original 0.010 the frame carries l=0.004, z=0.006, q=0.010; with original empty q
  // becomes 0.006, and with both empty all three are 0.004.
  const std::string cumulative = fill.cumulative.empty() ? fill.quantity : fill.cumulative;
  const std::string original = fill.original.empty() ? cumulative : fill.original;
  return {{"s", fill.symbol},
          {"c", fill.client_order_id},
          {"S", fill.side},
          {"o", "LIMIT"},
          {"q", original},
          {"p", fill.price},
          {"x", "TRADE"},
          {"X", fill.status},
          {"i", fill.order_id},
          {"l", fill.quantity},
          {"z", cumulative},
          {"L", fill.price},
          {"T", now}};
}

}  // namespace

// The gate and the fill listener both capture this, so they are unhooked before the members go.
// fill_listener_ is empty when install() never ran.
ListenKeys::~ListenKeys() {
  exchange_.streams().set_upgrade_gate(nullptr);
  if (fill_listener_) exchange_.accounts().remove_fill_listener(*fill_listener_);
}

// An empty result leaves the upgrade to the queued or default handshake; only a user-stream path
// with an unusable key is refused here. Other paths, such as "/market/stream", pass without a look
// at keys_.
std::optional<Handshake> ListenKeys::gate(const std::string& path) const {
  Market market = Market::futures;
  std::string key;
  if (path.rfind("/private/ws/", 0) == 0) {
    // 12 is the length of "/private/ws/", as 4 below is that of "/ws/"; both must change with
    // their prefix.
    key = path.substr(12);
  } else if (path.rfind("/ws/", 0) == 0) {
    market = Market::spot;
    key = path.substr(4);
  } else {
    return std::nullopt;
  }
  std::lock_guard lock(mu_);
  auto it = keys_.find(key);
  // A known key goes on to the queued or default handshake, so a test can still refuse it.
  if (it != keys_.end() && it->second.open && it->second.market == market) return std::nullopt;
  return Handshake::refuse(400, R"({"code":-1125,"msg":"This listenKey does not exist."})");
}

void ListenKeys::install() {
  exchange_.streams().set_upgrade_gate([this](const std::string& path) { return gate(path); });
  // The guard keeps a second install() from registering another listener, which would push each
  // fill twice.
  if (!fill_listener_)
    fill_listener_ = exchange_.accounts().on_fill([this](const BookFill& f) {
      FillPush push;
      push.api_key = f.api_key;
      push.market = f.market;
      push.symbol = f.order.symbol;
      push.order_id = static_cast<std::int64_t>(f.order.order_id);
      push.side = f.order.side;
      push.status = status_text(f.order.status);
      push.quantity = decimal_text(f.quantity);
      push.price = decimal_text(f.price);
      push.cumulative = decimal_text(f.order.executed_qty);
      push.original = decimal_text(f.order.orig_qty);
      push.position_side = f.order.position_side.empty() ? "BOTH" : f.order.position_side;
      push.client_order_id = f.order.client_order_id;
      push.position_amount = decimal_text(f.position_amount);
      push.position_entry = decimal_text(f.position_entry);
      push_fill(push);
    });
  for (const char* path : {"/fapi/v1/listenKey", "/api/v3/userDataStream"}) {
    // The path decides the check: "/fapi/v1/listenKey" starts with "/fapi" and needs a signature,
    // "/api/v3/userDataStream" needs the API key alone.
    const Security security = std::string(path).rfind("/fapi", 0) == 0 ? Security::signed_request : Security::api_key;
    exchange_.add_endpoint({"POST", path, security, 1, {}, [this](const ExchangeCall& c) { return create(c); }});
    exchange_.add_endpoint({"PUT", path, security, 1, {}, [this](const ExchangeCall& c) { return touch(c, false); }});
    exchange_.add_endpoint({"DELETE", path, security, 1, {}, [this](const ExchangeCall& c) { return touch(c, true); }});
  }
}

// Each call adds a fresh key and leaves earlier keys of the same API key open, so one account can
// hold several at once.
Response ListenKeys::create(const ExchangeCall& call) {
  std::lock_guard lock(mu_);
  std::string key = "nk";
  const std::string n = std::to_string(++counter_);
  // The counter is padded on the left to 58 characters after "nk", for 60 in all: the seventh key
  // is "nk", 57 times "x", then "7". The counter never repeats within one object, so keys don't
  // either.
  key += std::string(58 - n.size(), 'x') + n;
  keys_[key] = ListenKeyInfo{call.api_key, call.market, true, 0, call.server_time_ms, call.server_time_ms};
  return json_answer({{"listenKey", key}});
}

// Serves both keep-alive (close false) and close (close true), which share the same ownership
// checks.
Response ListenKeys::touch(const ExchangeCall& call, bool close) {
  const auto key = call.param("listenKey");
  if (!key)
    return exchange_error(400, -1102, "Mandatory parameter 'listenKey' was not sent, was empty/null, or malformed.");
  {
    std::lock_guard lock(mu_);
    auto it = keys_.find(*key);
    if (it == keys_.end() || !it->second.open || it->second.api_key != call.api_key || it->second.market != call.market)
      return unknown_key();
    if (!close) {
      ++it->second.keepalives;
      it->second.last_seen_ms = call.server_time_ms;
      return json_answer(nlohmann::json::object());
    }
    // The entry stays in keys_ marked closed, so gate() refuses later upgrades and a second close
    // gets the unknown-key answer. Marking comes before the streams are listed, and the lock ends
    // with this block so that it isn't held while calling into them.
    it->second.open = false;
  }
  for (auto id : streams_of(*key)) exchange_.streams().send_close(id);
  return json_answer(nlohmann::json::object());
}

std::optional<ListenKeyInfo> ListenKeys::info(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = keys_.find(key);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

// Ordered as text, not by creation: the tenth key ends in "x10" and sorts before the ninth, ending
// in "xx9", because "1" is below "x". Closed keys are included, expired ones are not.
std::vector<std::string> ListenKeys::keys() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [k, v] : keys_) out.push_back(k);
  return out;
}

// Works from a snapshot of the connections and never reads keys_, so it needs no lock of its own
// and still finds the streams of a key already erased.
std::vector<std::uint64_t> ListenKeys::streams_of(const std::string& key) const {
  std::vector<std::uint64_t> out;
  for (const auto& c : exchange_.streams().connections())
    if (c.open && path_key(c.path) == key) out.push_back(c.id);
  return out;
}

// A key not in keys_ is ignored without any push, so expiring twice sends one set of frames.
void ListenKeys::expire(const std::string& key) {
  {
    std::lock_guard lock(mu_);
    auto it = keys_.find(key);
    if (it == keys_.end()) return;
    // Erased before the pushes, so a client that reconnects on seeing the expiry frame is refused
    // by gate().
    keys_.erase(it);
  }
  const nlohmann::json frame = {{"e", "listenKeyExpired"}, {"E", exchange_.now_ms()}, {"listenKey", key}};
  for (auto id : streams_of(key)) {
    exchange_.streams().push_text(id, frame.dump());
    exchange_.streams().send_close(id);
  }
}

// Matching keys are copied under the lock and their streams served after it is released. A fill
// with no open key or no open stream is dropped and gives 0; nothing is kept for a later
// connection.
std::size_t ListenKeys::push_fill(const FillPush& fill) {
  std::vector<std::string> keys;
  {
    std::lock_guard lock(mu_);
    for (const auto& [k, v] : keys_)
      if (v.open && v.api_key == fill.api_key && v.market == fill.market) keys.push_back(k);
  }
  const std::int64_t now = exchange_.now_ms();
  nlohmann::json fields = order_fields(fill, now);
  nlohmann::json order, account;
  if (fill.market == Market::futures) {
    // Must be set before fields is moved into the order frame below.
    fields["ps"] = fill.position_side;
    order = {{"e", "ORDER_TRADE_UPDATE"}, {"E", now}, {"T", now}, {"o", std::move(fields)}};
    // With no position_amount, a SELL of 0.010 reports "pa" as "-0.010" and any other side as
    // "0.010". The balances are fixed text and don't follow the fill.
    account = {{"e", "ACCOUNT_UPDATE"},
               {"E", now},
               {"T", now},
               {"a",
                {{"m", "ORDER"},
                 {"B", nlohmann::json::array({{{"a", "USDT"}, {"wb", "1000"}, {"cw", "1000"}, {"bc", "0"}}})},
                 {"P", nlohmann::json::array({{{"s", fill.symbol},
                                               {"pa", !fill.position_amount.empty() ? fill.position_amount
                                                      : fill.side == "SELL"         ? "-" + fill.quantity
                                                                                    : fill.quantity},
                                               {"ep", fill.position_entry.empty() ? fill.price : fill.position_entry},
                                               {"up", "0"},
                                               {"ps", fill.position_side}}})}}}};
  } else {
    order = std::move(fields);
    order["e"] = "executionReport";
    order["E"] = now;
    account = {{"e", "outboundAccountPosition"},
               {"E", now},
               {"u", now},
               {"B", nlohmann::json::array({{{"a", "USDT"}, {"f", "1000"}, {"l", "0"}}})}};
  }
  // Counts streams, not frames: two keys with one stream each give 2, though four frames are
  // pushed.
  std::size_t reached = 0;
  for (const auto& key : keys)
    for (auto id : streams_of(key)) {
      exchange_.streams().push_text(id, order.dump());
      exchange_.streams().push_text(id, account.dump());
      ++reached;
    }
  return reached;
}

// The routes keep a plain pointer to keys, so it must outlive the requests they serve.
void install_user_stream_control(FakeExchange& exchange, ListenKeys& keys) {
  using nlohmann::json;
  const std::string p = std::string(kControlPrefix) + "user-streams/";
  // Wraps a handler so that malformed JSON, a missing required field or a wrong type becomes a 400
  // with the exception's text. An empty body counts as an empty object, which lets expire be
  // called without one.
  auto guarded = [](auto f) {
    return [f](const Request& req) -> Response {
      try {
        return Response::json(200, f(req.body.empty() ? json::object() : json::parse(req.body)).dump());
      } catch (const std::exception& e) {
        return Response::json(400, json{{"error", e.what()}}.dump());
      }
    };
  };
  ListenKeys* k = &keys;
  exchange.server().route("POST", p + "fill", guarded([k](const json& b) {
                            FillPush f;
                            // The one required field; the others keep the defaults of FillPush
                            // when absent. cumulative and original are not read from the body, so
                            // "z" and "q" equal the given quantity.
                            f.api_key = b.at("apiKey").get<std::string>();
                            const auto market = b.value("market", std::string("futures"));
                            if (market != "futures" && market != "spot") throw std::invalid_argument("unknown market");
                            f.market = market == "spot" ? Market::spot : Market::futures;
                            f.symbol = b.value("symbol", f.symbol);
                            f.order_id = b.value("orderId", f.order_id);
                            f.side = b.value("side", f.side);
                            f.status = b.value("status", f.status);
                            f.quantity = b.value("quantity", f.quantity);
                            f.price = b.value("price", f.price);
                            f.position_side = b.value("positionSide", f.position_side);
                            f.client_order_id = b.value("clientOrderId", f.client_order_id);
                            f.position_amount = b.value("positionAmount", f.position_amount);
                            f.position_entry = b.value("entryPrice", f.position_entry);
                            return json{{"reached", k->push_fill(f)}};
                          }));
  exchange.server().route("POST", p + "expire", guarded([k](const json& b) {
                            std::vector<std::string> chosen;
                            if (b.contains("listenKey")) chosen.push_back(b["listenKey"].get<std::string>());
                            else chosen = k->keys();
                            // chosen is a copy, so erasing entries from keys_ in expire() doesn't
                            // disturb this loop.
                            for (const auto& key : chosen) k->expire(key);
                            return json{{"expired", chosen.size()}};
                          }));
  exchange.server().route("GET", p + "keys", [k](const Request&) {
    json out = json::array();
    for (const auto& key : k->keys()) {
      // keys() and info() lock separately, so a key may expire between them; such a key is left
      // out of the list.
      const auto info = k->info(key);
      if (!info) continue;
      out.push_back({{"listenKey", key},
                     {"apiKey", info->api_key},
                     {"market", info->market == Market::spot ? "spot" : "futures"},
                     {"open", info->open},
                     {"keepalives", info->keepalives},
                     {"createdMs", info->created_ms},
                     {"lastSeenMs", info->last_seen_ms}});
    }
    return Response::json(200, out.dump());
  });
}

}  // namespace norvane::fakes
