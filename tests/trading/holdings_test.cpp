// Positions and balance summaries of both markets against the fake's accounts.
#include <cmath>

#include "trading/fixture.hpp"

namespace norvane::testing {
namespace {

using fakes::Market;
using fakes::NewOrder;
using fakes::Response;
using namespace std::chrono_literals;

// Runs the positions and balance-summary commands through the fixture's dispatcher and checks the
// answer together with the requests the fake recorded. A test either shapes the account book, from
// which the fake builds its answers, or queues a raw answer for one path, which is served there in
// place of the book's. Queued answers must therefore be in place before the command runs, in the
// order its requests go out. List rows are picked by symbol, not by index, and an absent symbol
// gives null, which the tests rule out before they read fields.
nlohmann::ordered_json by_symbol(const nlohmann::ordered_json& list, const std::string& symbol) {
  for (const auto& p : list)
    if (p["symbol"] == symbol) return p;
  return nullptr;
}

class Positions : public TradingFixture {};

// Rows of one symbol and side merge into one record whose entry price is weighted by quantity. For
// BTCUSDT that is (0.002 * 60000 + 0.001 * 63000) / 0.003 = 183 / 0.003 = 61000, where a plain
// mean would give 61500.
TEST_F(Positions, RowsFoldPerSymbolWithQuantityWeightedEntries) {
  fake.enqueue("GET", "/fapi/v2/positionRisk", Response::json(200, R"([
    {"symbol":"BTCUSDT","positionAmt":"0.002","entryPrice":"60000","positionSide":"LONG"},
    {"symbol":"BTCUSDT","positionAmt":"0.001","entryPrice":"63000","positionSide":"LONG"},
    {"symbol":"ETHUSDT","positionAmt":"-0.5","entryPrice":"3000","positionSide":"BOTH"},
    {"symbol":"SOLUSDT","positionAmt":"0.01","entryPrice":"100","positionSide":"Long"},
    {"symbol":"SOLUSDT","positionAmt":"-0.02","entryPrice":"110","positionSide":"SHORT"},
    {"symbol":"XRPUSDT","positionAmt":"0","entryPrice":"0.0","positionSide":"BOTH"},
    {"symbol":"DOGEUSDT","positionAmt":"10","positionSide":"BOTH"},
    {"symbol":"DOGEUSDT","positionAmt":"10","entryPrice":"0.4","positionSide":"BOTH"}])"));
  const auto list = ok("get_futures_positions", {{"userCode", "alice"}, {"marketType", "futures"}});
  ASSERT_EQ(list.size(), 5u);
  struct Row {
    const char* symbol;
    double long_qty, long_entry, short_qty, short_entry;
  };
  // ETHUSDT is a BOTH row, so the sign of its amount picks the side and -0.5 becomes a short of
  // 0.5. SOLUSDT keeps a long and a short apart and accepts "Long" in mixed case. XRPUSDT has no
  // position but still yields a record of zeros. The DOGEUSDT row without an entry price counts as
  // price 0 and keeps its weight: (10 * 0 + 10 * 0.4) / 20 = 0.2.
  for (const Row& r :
       {Row{"BTCUSDT", 0.003, 61000, 0, 0}, Row{"ETHUSDT", 0, 0, 0.5, 3000}, Row{"SOLUSDT", 0.01, 100, 0.02, 110},
        Row{"XRPUSDT", 0, 0, 0, 0}, Row{"DOGEUSDT", 20, 0.2, 0, 0}}) {
    SCOPED_TRACE(r.symbol);
    const auto p = by_symbol(list, r.symbol);
    ASSERT_FALSE(p.is_null());
    EXPECT_NEAR(p["long_qty"].get<double>(), r.long_qty, 1e-12);
    EXPECT_NEAR(p["long_entry_price"].get<double>(), r.long_entry, 1e-9);
    EXPECT_NEAR(p["short_qty"].get<double>(), r.short_qty, 1e-12);
    EXPECT_NEAR(p["short_entry_price"].get<double>(), r.short_entry, 1e-9);
  }
  const auto sent = fake.requests("GET", "/fapi/v2/positionRisk");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query_param("recvWindow"), "5000");
}

// In dual-side mode the position side of the order decides where a fill lands, so the SELL opens a
// short and does not reduce the long. The two buys of 1 at 100 and 130 average to 115.
TEST_F(Positions, HedgeFillsOfTheBookAndTheTwoSecondCacheOfOneClient) {
  book().set_dual_side(kAlice.apiKey, true);
  for (auto [side, ps, price] :
       {std::tuple{"BUY", "LONG", 100.0}, std::tuple{"BUY", "LONG", 130.0}, std::tuple{"SELL", "SHORT", 120.0}}) {
    const auto o = book().place(kAlice.apiKey, Market::futures, NewOrder{"LINKUSDT", side, price, 1, ps});
    book().fill(kAlice.apiKey, Market::futures, o.order_id);
  }
  // The reads below share this one client, because the cached answer under test has to survive
  // from one call to the next.
  binance::BinanceClient client(exchange);
  const binance::RequestContext alice{kAlice, "futures"};
  const auto first = run(client.get_futures_positions(alice));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_DOUBLE_EQ(first[0].long_qty, 2);
  EXPECT_DOUBLE_EQ(first[0].long_entry_price, 115);
  EXPECT_DOUBLE_EQ(first[0].short_qty, 1);
  EXPECT_DOUBLE_EQ(first[0].short_entry_price, 120);

  // 1900 ms is still inside the two seconds, so the answer is equal and the request count stays at
  // 1.
  advance(1900ms);
  EXPECT_EQ(run(client.get_futures_positions(alice)), first);
  EXPECT_EQ(fake.requests("GET", "/fapi/v2/positionRisk").size(), 1u);
  // Another key on the same client is not answered from alice's entry.
  (void)run(client.get_futures_positions(binance::RequestContext{kBob, "futures"}));
  EXPECT_EQ(fake.requests("GET", "/fapi/v2/positionRisk").size(), 2u);
  // Alice's first answer is now 1900 + 2000 = 3900 ms old, so her read goes out again as the third
  // request.
  advance(2s);
  (void)run(client.get_futures_positions(alice));
  EXPECT_EQ(fake.requests("GET", "/fapi/v2/positionRisk").size(), 3u);
}

// A spot balance becomes a long record named after its USDT pair. BTC turns into BTCUSDT, while
// USDT and an asset already ending in USDT keep their names. The second amount given for ETHUSDT
// counts too, so 0 and 0.5 make 0.5. The zero XRP balance is dropped, unlike the zero futures row
// above, which leaves three records.
TEST_F(Positions, SpotBalancesBecomeLongRecordsAndAFailedReadIsAnError) {
  book().set_balance(kAlice.apiKey, Market::spot, "USDT", 10);
  book().set_balance(kAlice.apiKey, Market::spot, "BTC", 0.001);
  book().set_balance(kAlice.apiKey, Market::spot, "ETHUSDT", 0, 0.5);
  book().set_balance(kAlice.apiKey, Market::spot, "XRP", 0);
  const auto list = ok("get_futures_positions", {{"userCode", "alice"}, {"marketType", "spot"}});
  ASSERT_EQ(list.size(), 3u);
  for (auto [symbol, qty] : {std::pair{"USDT", 10.0}, std::pair{"BTCUSDT", 0.001}, std::pair{"ETHUSDT", 0.5}}) {
    const auto p = by_symbol(list, symbol);
    ASSERT_FALSE(p.is_null()) << symbol;
    EXPECT_DOUBLE_EQ(p["long_qty"].get<double>(), qty);
    EXPECT_EQ(p["short_qty"], 0.0);
  }
  const auto sent = fake.requests("GET", "/api/v3/account");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query_param("recvWindow"), "10000");
  EXPECT_EQ(std::stoll(*sent[0].query_param("timestamp")), fake.now_ms());  // the spot server time

  // The queued failure replaces the book's answer for one read. The error must surface with the
  // prefix of each layer, since an empty list would look like an account that holds nothing.
  fake.enqueue("GET", "/api/v3/account", Response::json(500, "boom"));
  EXPECT_EQ(error("get_futures_positions", {{"userCode", "alice"}, {"marketType", "spot"}}),
            "Failed to get futures positions: Failed to get spot positions: Spot account API request failed: "
            "500 Internal Server Error boom");
}

// A -2015 refusal has two effects: an event for the page and a failed command. The event carries
// the inner error without the command's own prefix, and its timestamp comes from the manual clock,
// so it can be compared exactly.
TEST_F(Positions, ARefusedKeyTellsThePageAndStillFails) {
  const std::string body = R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})";
  fake.enqueue("GET", "/fapi/v2/positionRisk", Response::json(401, body));
  EXPECT_EQ(error("get_futures_positions", {{"userCode", "alice"}}),
            "Failed to get futures positions: API request failed: " + body);
  ASSERT_EQ(events->count("ip-restriction-detected"), 1u);
  const auto payload = events->events("ip-restriction-detected")[0].payload;
  EXPECT_EQ(payload["error"], "API request failed: " + body);
  EXPECT_EQ(payload["timestamp"], now_ms());
}

class Balances : public TradingFixture {
 protected:
  nlohmann::ordered_json summary(const char* market) {
    return ok("get_futures_account_balance_summary", {{"userCode", "alice"}, {"marketType", market}});
  }
  // Collects the keys in the order they arrive, so a reordered, extra or missing field fails even
  // when the three amounts are right.
  static void expect(const nlohmann::ordered_json& s, double wallet, double unrealized, double margin) {
    std::vector<std::string> keys_seen;
    for (const auto& [k, v] : s.items()) keys_seen.push_back(k);
    EXPECT_EQ(keys_seen,
              (std::vector<std::string>{"total_wallet_balance", "total_unrealized_profit", "total_margin_balance"}));
    EXPECT_NEAR(s["total_wallet_balance"].get<double>(), wallet, 1e-9);
    EXPECT_NEAR(s["total_unrealized_profit"].get<double>(), unrealized, 1e-9);
    EXPECT_NEAR(s["total_margin_balance"].get<double>(), margin, 1e-9);
  }
  // Queues one overview answer. The balances are spliced in unquoted, so both arguments have to be
  // valid JSON numbers.
  void wallet_overview(const std::string& spot, const std::string& futures) {
    fake.enqueue("GET", "/sapi/v1/asset/wallet/balance",
                 Response::json(200, R"([{"walletName":"Spot","balance":)" + spot +
                                         R"(},{"walletName":"FUTURES","balance":)" + futures + "}]"));
  }
};

// Two bought at 100 and priced at 90 lose (90 - 100) * 2 = -20, so the margin is 1000 - 20 = 980.
// The overview is requested even though the account already reports a margin.
TEST_F(Balances, FuturesTotalsFromTheBookAndTheMarginFallbackChain) {
  book().set_balance(kAlice.apiKey, Market::futures, "USDT", 1000);
  const auto o = book().place(kAlice.apiKey, Market::futures, NewOrder{"BTCUSDT", "BUY", 100, 2});
  book().fill(kAlice.apiKey, Market::futures, o.order_id);
  book().set_price("BTCUSDT", 90);
  expect(summary("futures"), 1000, -20, 980);
  // The wallet overview is asked for in USDT.
  const auto overview = fake.requests("GET", "/sapi/v1/asset/wallet/balance");
  ASSERT_EQ(overview.size(), 1u);
  EXPECT_EQ(overview[0].query_param("quoteAsset"), "USDT");

  struct Case {
    std::string account;
    std::optional<std::string> futures_wallet;
    double wallet, unrealized, margin;
  };
  // A zero margin falls back to the overview's futures wallet plus unrealized profit: 100 - 5 =
  // 95, not 90 - 5. Without an overview the assets are summed: wallet 30 + 50 = 80, margin 40 + 60
  // + 2 = 102. Plain JSON numbers read like strings. In the last case the unreadable profit counts
  // as 0 and no assets are listed, so the margin is the wallet, 7 + 0 = 7.
  const std::vector<Case> cases = {
      {R"({"totalWalletBalance":"90","totalUnrealizedProfit":"-5","totalMarginBalance":"0"})", "100", 90, -5, 95},
      {R"({"totalWalletBalance":"0","totalUnrealizedProfit":"2","totalMarginBalance":"0",
           "assets":[{"walletBalance":"30","marginBalance":"40"},{"walletBalance":"50","marginBalance":"60"},
                     {"walletBalance":"0","marginBalance":"0"}]})",
       std::nullopt, 80, 2, 102},
      {R"({"totalWalletBalance":12.5,"totalUnrealizedProfit":1.5,"totalMarginBalance":14})", std::nullopt, 12.5, 1.5,
       14},
      {R"({"totalWalletBalance":"7","totalUnrealizedProfit":"x"})", std::nullopt, 7, 0, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    fake.enqueue("GET", "/fapi/v2/account", Response::json(200, c.account));
    // The 403 takes the overview away, which pushes the margin on to the next source in the chain.
    if (c.futures_wallet) wallet_overview("0", *c.futures_wallet);
    else fake.enqueue("GET", "/sapi/v1/asset/wallet/balance", Response::json(403, "{}"));
    expect(summary("futures"), c.wallet, c.unrealized, c.margin);
  }
}

TEST_F(Balances, SpotValueFromTheOverviewElseEveryBalanceValuedAndAFailedReadIsAnError) {
  wallet_overview("250.5", "0");
  // The overview's figure is used as it stands, so no prices are fetched. The account is still
  // read first, stamped 2000 ms behind the client's clock.
  expect(summary("spot"), 250.5, 0, 250.5);
  EXPECT_TRUE(fake.requests("GET", "/api/v3/ticker/price").empty());
  const auto account = fake.requests("GET", "/api/v3/account");
  ASSERT_EQ(account.size(), 1u);
  EXPECT_EQ(account[0].query_param("recvWindow"), "10000");
  EXPECT_EQ(std::stoll(*account[0].query_param("timestamp")), now_ms() - 2000);

  // The fake's own overview values the account as the native side would.
  for (auto [asset, amount] : {std::pair{"USDT", 10.0}, std::pair{"FDUSD", 5.0}, std::pair{"BTC", 0.00005},
                               std::pair{"XRP", 2.0}, std::pair{"ADA", 3.0}})
    book().set_balance(kAlice.apiKey, Market::spot, asset, amount);
  book().set_price("BTCUSDT", 100'000);
  book().set_price("XRPUSDT", 0.5);  // ADAUSDT has no price: its request fails and it is left out
  // BTC is worth 0.00005 * 100000 = 5 and XRP 2 * 0.5 = 1, on top of 10 USDT and 5 FDUSD.
  expect(summary("spot"), 10 + 5 + 5 + 1, 0, 21);

  fake.enqueue("GET", "/sapi/v1/asset/wallet/balance", Response::json(403, "{}"));
  // This drops the recorded requests but not the 403 queued above, without which the total would
  // be 21 again.
  fake.clear_requests();
  // The sum is 10 + 5 + 1. FDUSD counts one for one without a price request, and ADA adds nothing
  // because its price request fails.
  expect(summary("spot"), 16, 0, 16);  // the dust BTC is ignored, XRP valued at its last price
  const auto prices = fake.requests("GET", "/api/v3/ticker/price");
  ASSERT_EQ(prices.size(), 2u);
  EXPECT_EQ(prices[0].query_param("symbol"), "ADAUSDT");
  EXPECT_EQ(prices[1].query_param("symbol"), "XRPUSDT");

  // The account read that the summary values fails after the first one answered.
  fake.enqueue("GET", "/api/v3/account", Response::json(200, R"({"balances":[]})"));
  fake.enqueue("GET", "/sapi/v1/asset/wallet/balance", Response::json(403, "{}"));
  // Queued answers for a path are used in order, so this one meets the second account read. The
  // first read got an empty but valid account, so a total of 0 would mean the second failure was
  // swallowed.
  fake.enqueue("GET", "/api/v3/account", Response::json(401, R"({"code":-2015,"msg":"refused"})"));
  EXPECT_EQ(
      error("get_futures_account_balance_summary", {{"userCode", "alice"}, {"marketType", "spot"}}),
      R"(Failed to get futures account balance summary: Spot account API request failed: 401 Unauthorized {"code":-2015,"msg":"refused"})");
}

TEST_F(Balances, ErrorAnswersAreSanitisedAndBansRecorded) {
  fake.enqueue("GET", "/fapi/v2/account", fakes::banned_answer(Market::futures, now_ms() + 120'000, 120));
  // The ban answer is a 418. The text shown to the page keeps the status but must not contain the
  // signed part of the URL.
  const auto text = error("get_futures_account_balance_summary", {{"userCode", "alice"}});
  EXPECT_TRUE(text.starts_with("Failed to get futures account balance summary: API request failed. status=418"))
      << text;
  EXPECT_EQ(text.find("signature"), std::string::npos);
  EXPECT_EQ(fake.requests("GET", "/fapi/v2/account").size(), 1u);  // no retry
  // The flag lives in the exchange state shared by the clients, which is how the next command can
  // be refused without a request.
  EXPECT_TRUE(exchange->is_banned.load());
  // While the ban lasts nothing goes out.
  EXPECT_TRUE(error("get_futures_account_balance_summary", {{"userCode", "alice"}}).find("SYSTEM BANNED") !=
              std::string::npos);
  EXPECT_EQ(fake.requests("GET", "/fapi/v2/account").size(), 1u);
}

}  // namespace
}  // namespace norvane::testing
