#include "exchange/listen_keys.hpp"

#include <nlohmann/json.hpp>

namespace norvane::fakes {
namespace {

Response json_answer(const nlohmann::json& body) {
  Response r;
  r.body = body.dump();
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

Response unknown_key() { return exchange_error(400, -1125, "This listenKey does not exist."); }

std::string path_key(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

}  // namespace

void ListenKeys::install() {
  for (const char* path : {"/fapi/v1/listenKey", "/api/v3/userDataStream"}) {
    const Security security = std::string(path).rfind("/fapi", 0) == 0 ? Security::signed_request : Security::api_key;
    exchange_.add_endpoint({"POST", path, security, 1, {}, [this](const ExchangeCall& c) { return create(c); }});
    exchange_.add_endpoint({"PUT", path, security, 1, {}, [this](const ExchangeCall& c) { return touch(c, false); }});
    exchange_.add_endpoint({"DELETE", path, security, 1, {}, [this](const ExchangeCall& c) { return touch(c, true); }});
  }
}

Response ListenKeys::create(const ExchangeCall& call) {
  std::lock_guard lock(mu_);
  std::string key = "nk";
  const std::string n = std::to_string(++counter_);
  key += std::string(58 - n.size(), 'x') + n;
  keys_[key] = ListenKeyInfo{call.api_key, call.market, true, 0, call.server_time_ms, call.server_time_ms};
  return json_answer({{"listenKey", key}});
}

Response ListenKeys::touch(const ExchangeCall& call, bool close) {
  const auto key = call.param("listenKey");
  if (!key)
    return exchange_error(400, -1102, "Mandatory parameter 'listenKey' was not sent, was empty/null, or malformed.");
  std::lock_guard lock(mu_);
  auto it = keys_.find(*key);
  if (it == keys_.end() || !it->second.open || it->second.api_key != call.api_key) return unknown_key();
  if (close) {
    it->second.open = false;
  } else {
    ++it->second.keepalives;
    it->second.last_seen_ms = call.server_time_ms;
  }
  return json_answer(nlohmann::json::object());
}

std::optional<ListenKeyInfo> ListenKeys::info(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = keys_.find(key);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> ListenKeys::keys() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [k, v] : keys_) out.push_back(k);
  return out;
}

std::vector<std::uint64_t> ListenKeys::streams_of(const std::string& key) const {
  std::vector<std::uint64_t> out;
  for (const auto& c : exchange_.streams().connections())
    if (c.open && path_key(c.path) == key) out.push_back(c.id);
  return out;
}

void ListenKeys::expire(const std::string& key) {
  {
    std::lock_guard lock(mu_);
    auto it = keys_.find(key);
    if (it == keys_.end()) return;
    keys_.erase(it);
  }
  const nlohmann::json frame = {{"e", "listenKeyExpired"}, {"E", exchange_.now_ms()}, {"listenKey", key}};
  for (auto id : streams_of(key)) {
    exchange_.streams().push_text(id, frame.dump());
    exchange_.streams().send_close(id);
  }
}

std::size_t ListenKeys::push_fill(const FillPush& fill) {
  std::vector<std::string> keys;
  {
    std::lock_guard lock(mu_);
    for (const auto& [k, v] : keys_)
      if (v.open && v.api_key == fill.api_key && v.market == fill.market) keys.push_back(k);
  }
  const std::int64_t now = exchange_.now_ms();
  nlohmann::json order, account;
  if (fill.market == Market::futures) {
    order = {{"e", "ORDER_TRADE_UPDATE"},
             {"E", now},
             {"T", now},
             {"o",
              {{"s", fill.symbol},
               {"c", fill.client_order_id},
               {"S", fill.side},
               {"o", "LIMIT"},
               {"q", fill.quantity},
               {"p", fill.price},
               {"x", "TRADE"},
               {"X", fill.status},
               {"i", fill.order_id},
               {"l", fill.quantity},
               {"z", fill.quantity},
               {"L", fill.price},
               {"T", now},
               {"ps", fill.position_side}}}};
    account = {{"e", "ACCOUNT_UPDATE"},
               {"E", now},
               {"T", now},
               {"a",
                {{"m", "ORDER"},
                 {"B", nlohmann::json::array({{{"a", "USDT"}, {"wb", "1000"}, {"cw", "1000"}, {"bc", "0"}}})},
                 {"P", nlohmann::json::array({{{"s", fill.symbol},
                                               {"pa", fill.side == "SELL" ? "-" + fill.quantity : fill.quantity},
                                               {"ep", fill.price},
                                               {"up", "0"},
                                               {"ps", fill.position_side}}})}}}};
  } else {
    order = {{"e", "executionReport"},    {"E", now},           {"s", fill.symbol},
             {"c", fill.client_order_id}, {"S", fill.side},     {"o", "LIMIT"},
             {"q", fill.quantity},        {"p", fill.price},    {"x", "TRADE"},
             {"X", fill.status},          {"i", fill.order_id}, {"l", fill.quantity},
             {"z", fill.quantity},        {"L", fill.price},    {"T", now}};
    account = {{"e", "outboundAccountPosition"},
               {"E", now},
               {"u", now},
               {"B", nlohmann::json::array({{{"a", "USDT"}, {"f", "1000"}, {"l", "0"}}})}};
  }
  std::size_t reached = 0;
  for (const auto& key : keys)
    for (auto id : streams_of(key)) {
      exchange_.streams().push_text(id, order.dump());
      exchange_.streams().push_text(id, account.dump());
      ++reached;
    }
  return reached;
}

}  // namespace norvane::fakes
