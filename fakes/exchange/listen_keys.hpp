#pragma once
// ListenKeys: the exchange's listen-key endpoints and user streams on a FakeExchange.
//
// Contract:
// - install() adds POST/PUT/DELETE /fapi/v1/listenKey (signed; futures keep-alive and close need
//   `listenKey`) and /api/v3/userDataStream (key-only). A create answers {"listenKey": <60
//   letters and digits>}; keep-alive and close of a key that is unknown, closed, expired or of
//   another API key answer 400 -1125 "This listenKey does not exist.". Keep-alive counts and
//   last-seen times are kept per key (server clock). A close also closes the key's open streams.
// - install() also takes the user-stream upgrades: /private/ws/<key> (futures) and /ws/<key>
//   (spot) are accepted only for an open key of that market, else refused with 400 -1125; and it
//   hooks the account book, so every fill of the book is pushed (push_fill).
// - expire(key) pushes {"e":"listenKeyExpired",...} on the key's open user streams, closes them
//   and makes the key unknown.
// - push_fill(fill) pushes the order update then the account update (futures) or the execution
//   report then the account position (spot) on every open user stream of the fill's API key and
//   market, and answers how many streams it reached.
// - install_user_stream_control() adds the fake_exchange program's control routes:
//     POST /__fake/user-streams/fill   {"apiKey", "market"?, "symbol"?, "orderId"?, "side"?,
//                                       "status"?, "quantity"?, "price"?, "positionSide"?,
//                                       "clientOrderId"?}                  -> {"reached": n}
//     POST /__fake/user-streams/expire {"listenKey"? (absent: every key)}  -> {"expired": n}
//     GET  /__fake/user-streams/keys   -> [{"listenKey","apiKey","market","open","keepalives",
//                                           "createdMs","lastSeenMs"}]
// - All members are thread-safe. The object must outlive its FakeExchange's traffic or be
//   destroyed first (it unhooks itself).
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
  std::string quantity = "0.010";  // this fill's quantity ("l")
  std::string price = "97000.0";
  std::string cumulative;  // "z"; empty: quantity
  std::string original;    // "q"; empty: cumulative
  std::string position_side = "BOTH";
  std::string client_order_id = "norvane-test";
  // The account update's position ("pa", "ep"): the position after the fill. Empty: the fill's
  // own quantity (negative for a sell) at its price, for a push with no book behind it.
  std::string position_amount;
  std::string position_entry;
};

class ListenKeys {
 public:
  explicit ListenKeys(FakeExchange& exchange) : exchange_(exchange) {}
  ~ListenKeys();
  ListenKeys(const ListenKeys&) = delete;
  ListenKeys& operator=(const ListenKeys&) = delete;
  void install();

  [[nodiscard]] std::optional<ListenKeyInfo> info(const std::string& key) const;
  [[nodiscard]] std::vector<std::string> keys() const;
  void expire(const std::string& key);
  std::size_t push_fill(const FillPush& fill);

 private:
  Response create(const ExchangeCall& call);
  Response touch(const ExchangeCall& call, bool close);
  std::vector<std::uint64_t> streams_of(const std::string& key) const;
  std::optional<Handshake> gate(const std::string& path) const;

  FakeExchange& exchange_;
  mutable std::mutex mu_;
  std::map<std::string, ListenKeyInfo> keys_;
  std::uint64_t counter_ = 0;
  std::optional<std::uint64_t> fill_listener_;
};

void install_user_stream_control(FakeExchange& exchange, ListenKeys& keys);

}  // namespace norvane::fakes
