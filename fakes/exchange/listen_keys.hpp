#pragma once
// ListenKeys: the exchange's listen-key endpoints on a FakeExchange, and the user-stream pushes.
//
// Contract:
// - install() adds POST/PUT/DELETE /fapi/v1/listenKey (signed; futures keep-alive and close need
//   `listenKey`) and /api/v3/userDataStream (key-only). A create answers {"listenKey": <60
//   letters and digits>}; keep-alive and close of a key that is unknown, closed or expired answer
//   400 -1125 "This listenKey does not exist.". Keep-alive counts and last-seen times are kept
//   per key (server clock).
// - expire(key) pushes {"e":"listenKeyExpired",...} on the key's open user streams, closes them
//   and makes the key unknown.
// - push_fill(fill) pushes the order update then the account update (futures) or the execution
//   report then the account position (spot) on every open user stream of the fill's API key, and
//   answers how many streams it reached. The order book can call it from its fill listener.
// - All members are thread-safe.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "exchange/fake_exchange.hpp"

namespace norvane::fakes {

struct ListenKeyInfo {
  std::string api_key;
  Market market = Market::futures;
  bool open = true;
  unsigned keepalives = 0;
  std::int64_t created_ms = 0;
  std::int64_t last_seen_ms = 0;
};

struct FillPush {
  std::string api_key;
  Market market = Market::futures;
  std::string symbol = "BTCUSDT";
  std::int64_t order_id = 1;
  std::string side = "BUY";
  std::string status = "FILLED";
  std::string quantity = "0.010";
  std::string price = "97000.0";
  std::string position_side = "BOTH";
  std::string client_order_id = "norvane-test";
};

class ListenKeys {
 public:
  explicit ListenKeys(FakeExchange& exchange) : exchange_(exchange) {}
  void install();

  [[nodiscard]] std::optional<ListenKeyInfo> info(const std::string& key) const;
  [[nodiscard]] std::vector<std::string> keys() const;
  void expire(const std::string& key);
  std::size_t push_fill(const FillPush& fill);

 private:
  Response create(const ExchangeCall& call);
  Response touch(const ExchangeCall& call, bool close);
  std::vector<std::uint64_t> streams_of(const std::string& key) const;

  FakeExchange& exchange_;
  mutable std::mutex mu_;
  std::map<std::string, ListenKeyInfo> keys_;
  std::uint64_t counter_ = 0;
};

}  // namespace norvane::fakes
