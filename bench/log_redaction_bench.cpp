// Cost of hiding secrets in a log record: the case that used to take about 29 s (a 2 MB record
// after a 1 MB key was registered) and an ordinary record with the usual handful of secrets.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/log.hpp"

namespace {

void BM_HugeRecordAfterHugeKey(benchmark::State& state) {
  const std::string key(1'000'000, 'a');
  norvane::log::add_secret(key);
  const std::string record(2'000'000, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(norvane::log::redact_secrets(record));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record.size()));
  norvane::log::remove_secret(key);
}
BENCHMARK(BM_HugeRecordAfterHugeKey)->Unit(benchmark::kMillisecond);

void BM_OrdinaryRecord(benchmark::State& state) {
  const std::vector<std::string> secrets = {"vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A",
                                            "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j",
                                            "tok-3f1c9a", "proxy-pass-77"};
  for (const auto& s : secrets) norvane::log::add_secret(s);
  const std::string record =
      "✅ order placed: symbol=BTCUSDT side=BUY price=64250.10 qty=0.002 clientOrderId=grid-1-BTCUSDT-buy-000042";
  for (auto _ : state) benchmark::DoNotOptimize(norvane::log::sanitize(record));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record.size()));
  for (const auto& s : secrets) norvane::log::remove_secret(s);
}
BENCHMARK(BM_OrdinaryRecord);

}  // namespace
