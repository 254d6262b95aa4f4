// Cost of the strict JSON reader against nlohmann's plain parser on an open-orders answer, of
// reading that answer into records, and of one sanitised log record (the disabled-level path too).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/json.hpp"
#include "platform/log.hpp"

namespace {

namespace json = norvane::json;

// Holds only part of each order: the generated answer also has keys without a member here, such as
// avgPrice and stopPrice, so reading includes passing over those.
struct OpenOrder {
  std::string symbol;
  std::uint64_t order_id = 0;
  std::string client_order_id;
  json::Decimal price;
  json::Decimal orig_qty;
  json::Decimal executed_qty;
  std::string status;
  std::string side;
  std::string position_side;
  bool reduce_only = false;
  std::int64_t time = 0;
  std::int64_t update_time = 0;
  // Ties each JSON key to its member. The keys must match the spelling in open_orders(), for
  // example orderId for order_id.
  static constexpr auto json_fields() {
    return std::tuple{json::field("symbol", &OpenOrder::symbol),
                      json::field("orderId", &OpenOrder::order_id),
                      json::field("clientOrderId", &OpenOrder::client_order_id),
                      json::field("price", &OpenOrder::price),
                      json::field("origQty", &OpenOrder::orig_qty),
                      json::field("executedQty", &OpenOrder::executed_qty),
                      json::field("status", &OpenOrder::status),
                      json::field("side", &OpenOrder::side),
                      json::field("positionSide", &OpenOrder::position_side),
                      json::field("reduceOnly", &OpenOrder::reduce_only),
                      json::field("time", &OpenOrder::time),
                      json::field("updateTime", &OpenOrder::update_time)};
  }
};

// Builds a JSON array of n orders that differ only in clientOrderId and orderId; n = 0 gives "[]".
// Prices and quantities are quoted strings, while ids and times are bare numbers.
std::string open_orders(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    // The order id is beyond 32 bits, so the sum is done in a 64-bit type and needs a 64-bit
    // member to hold it.
    s += R"({"avgPrice":"0","clientOrderId":"grid-1-BTCUSDT-buy-)" + std::to_string(i) +
         R"(","cumQuote":"0","executedQty":"0","orderId":)" + std::to_string(8389765000000 + i) +
         R"(,"origQty":"0.002","origType":"LIMIT","price":"64250.10","reduceOnly":false,"side":"BUY",)"
         R"("positionSide":"LONG","status":"NEW","stopPrice":"0","closePosition":false,"symbol":"BTCUSDT",)"
         R"("time":1797313546236,"timeInForce":"GTC","type":"LIMIT","updateTime":1797313546236})";
  }
  return s + "]";
}

// Built once at program start, so no benchmark times its construction and both parsers get the
// same bytes.
const std::string kAnswer = open_orders(200);

void BM_PlainParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(kAnswer));
  // Total bytes over all iterations, from which the library derives throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAnswer.size()));
}
BENCHMARK(BM_PlainParse);

void BM_StrictParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(kAnswer));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAnswer.size()));
}
BENCHMARK(BM_StrictParse);

void BM_ReadRecords(benchmark::State& state) {
  // Parsed outside the loop, so only the conversion from value tree to records is timed.
  const json::Value v = json::parse(kAnswer);
  for (auto _ : state) benchmark::DoNotOptimize(json::from_value<std::vector<OpenOrder>>(v));
}
BENCHMARK(BM_ReadRecords);

void BM_WriteRecords(benchmark::State& state) {
  // Parsing and conversion are done before the loop, which times the writing alone.
  const auto orders = json::read<std::vector<OpenOrder>>(kAnswer);
  for (auto _ : state) benchmark::DoNotOptimize(json::to_string(orders));
}
BENCHMARK(BM_WriteRecords);

void BM_LogDisabled(benchmark::State& state) {
  const norvane::log::Logger l("norvane::bench");
  // The arguments are handed over unformatted, so the call site builds no string. This times the
  // disabled path only while debug is off for this logger; nothing here switches it on.
  for (auto _ : state) l.debug("order {} at {}", 42, "64250.10");
}
BENCHMARK(BM_LogDisabled);

void BM_Sanitize(benchmark::State& state) {
  // Both secrets are registered before timing starts. The message contains neither, so the loop
  // measures a record in which these two are searched for but not found.
  norvane::log::add_secret("vmPLEP7gr2FT1KVMc9BdGHoEl7iYO1ncxt0AvVooNUSi1anPtm13s5Jv54oqMd1P");
  norvane::log::add_secret("NhqMdurVZNhDcYAxH3XZu3Mcz5G0HFvS2l1XCnSvHtJF41MWplbaD0D1H7pFTf7v");
  const std::string msg = "✅ Order placed: BTCUSDT BUY 0.002 @ 64250.10 (clientOrderId grid-1-BTCUSDT-buy-000042)";
  for (auto _ : state) benchmark::DoNotOptimize(norvane::log::sanitize(msg));
}
BENCHMARK(BM_Sanitize);

}  // namespace
