#include "exchange/control.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "exchange/account_book.hpp"
#include "fakes/raw_client.hpp"

namespace norvane::fakes {
namespace {

using testing::RawClient;

TEST(FakeControl, OpenOrdersOfOneKeyMarketAndSymbol) {
  FakeExchange exchange;
  install_control(exchange);
  auto& book = exchange.accounts();
  book.set_price("BTCUSDT", 95'000);
  book.set_price("ETHUSDT", 3'500);
  const auto first = book.place("key-a", Market::futures, NewOrder{"BTCUSDT", "BUY", 60'000.1, 0.002, "", "web_1"});
  book.place("key-a", Market::futures, NewOrder{"ETHUSDT", "BUY", 3'000, 0.01});
  const auto gone = book.place("key-a", Market::futures, NewOrder{"BTCUSDT", "BUY", 61'000, 0.002});
  book.cancel("key-a", Market::futures, gone.order_id);
  book.place("key-b", Market::futures, NewOrder{"BTCUSDT", "BUY", 59'000, 0.002});
  book.set_balance("key-a", Market::spot, "USDT", 1'000);
  book.place("key-a", Market::spot, NewOrder{"BTCUSDT", "BUY", 58'000, 0.002});

  RawClient client(exchange.port());
  const auto read = [&](const std::string& query) {
    const auto r = client.send("GET", "/__fake/orders?" + query);
    EXPECT_EQ(r.response.status, 200u) << query;
    return nlohmann::json::parse(r.response.body);
  };
  const auto btc = read("apiKey=key-a&symbol=BTCUSDT");
  ASSERT_EQ(btc.size(), 1u);
  EXPECT_EQ(btc[0]["orderId"], first.order_id);
  EXPECT_EQ(btc[0]["clientOrderId"], "web_1");
  EXPECT_EQ(btc[0]["price"], "60000.1");
  EXPECT_EQ(btc[0]["status"], "NEW");
  EXPECT_EQ(read("apiKey=key-a").size(), 2u);
  EXPECT_EQ(read("apiKey=key-a&market=spot").size(), 1u);
  EXPECT_TRUE(read("apiKey=nobody").empty());

  for (const char* query : {"", "apiKey=", "apiKey=key-a&market=margin"})
    EXPECT_EQ(client.send("GET", std::string("/__fake/orders?") + query).response.status, 400u) << query;
}

}  // namespace
}  // namespace norvane::fakes
