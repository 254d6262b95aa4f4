// 2,000 signed GET requests against one fake exchange on loopback, side by side: through our
// exchange client (signing recipe, weight reading, pooled connection) and, as the floor, one curl
// process fetching 2,000 pre-signed URLs over one kept-alive connection. Each reports the client's
// CPU time per request and p50/p99 latency. The fake exchange runs in a forked child, so the CPU
// figures hold the client's work only.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "exchange/binance_client.hpp"
#include "exchange/fake_exchange.hpp"
#include "exchange/request_context.hpp"
#include "platform/crypto.hpp"

namespace {

using namespace norvane;
// Shared by both benchmarks as the number of requests sent and by report() as the divisor, so each
// side must complete exactly this many per iteration or its CPU figure is wrong.
constexpr int kRequests = 2000;
const std::string kKey = "bench-key-8c1f0e7a";
const std::string kSecret = "2b55e1572659d7a124a4d21b1e638941d57e0a0a95c9d2969da6608b1a6bf6a3";

// The fake exchange in a child process; its port is read from a pipe, closing our end stops it.
struct ForkedExchange {
  pid_t pid = -1;
  unsigned short port = 0;
  int stop_fd = -1;

  // The parent returns from here only once the fake is ready: the child writes its port after the
  // key and endpoint are registered, and the parent blocks on that read.
  ForkedExchange() {
    int port_pipe[2], stop_pipe[2];
    if (pipe(port_pipe) != 0 || pipe(stop_pipe) != 0) throw std::runtime_error("pipe failed");
    pid = fork();
    if (pid == 0) {
      close(port_pipe[0]);
      // If the child kept its copy of this write end, its own read below would never see end of
      // file and it could not stop.
      close(stop_pipe[1]);
      {
        // The inner block makes the fake's destructor run before _exit, which would skip it.
        fakes::FakeExchange exchange(0, 2);
        exchange.add_api_key(kKey, kSecret);
        // Weightless, so the client's throttle (which rightly slows down above 1200 weight a
        // minute) does not enter a measurement of the request path itself.
        exchange.add_endpoint({"GET",
                               fakes::kFuturesTestSignedPath,
                               fakes::Security::signed_request,
                               0,
                               {},
                               [](const fakes::ExchangeCall&) { return fakes::Response::json(200, "[]"); }});
        unsigned short p = exchange.port();
        (void)!write(port_pipe[1], &p, sizeof p);
        char c;
        while (read(stop_pipe[0], &c, 1) > 0) {
        }
      }
      // Ends the child here, so it never returns into the benchmark and does not flush stdio
      // buffers copied from the parent.
      _exit(0);
    }
    // With the parent's write end closed, a child that dies early gives a short read and the
    // exception below instead of a wait without end.
    close(port_pipe[1]);
    close(stop_pipe[0]);
    stop_fd = stop_pipe[1];
    if (read(port_pipe[0], &port, sizeof port) != sizeof port) throw std::runtime_error("no port from the fake");
    close(port_pipe[0]);
  }
  ~ForkedExchange() {
    // Must come before waitpid: the child leaves its read loop only at end of file, so the reverse
    // order would deadlock.
    close(stop_fd);
    waitpid(pid, nullptr, 0);
  }
  [[nodiscard]] std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

// Needs at least one latency. The index is truncated: for 2,000 values p50 is element 999 (from
// 999.5) and p99 element 1979 (from 1979.01).
void report(benchmark::State& state, double cpu_s, std::vector<double> latencies_us) {
  std::sort(latencies_us.begin(), latencies_us.end());
  const auto at = [&](double q) { return latencies_us[static_cast<std::size_t>(q * (latencies_us.size() - 1))]; };
  state.counters["cpu_us_per_req"] = cpu_s * 1e6 / kRequests;
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

void BM_ClientSignedGet(benchmark::State& state) {
  // Declared before the runtime, so the fork happens before its threads start and the fake
  // outlives the client.
  ForkedExchange fake;
  platform::Runtime runtime(2);
  auto exchange_state = binance::make_exchange_state(platform::default_clock(),
                                                     binance::RestEndpoints{fake.base_url(), fake.base_url(), ""});
  binance::BinanceClient client(exchange_state);
  const types::BinanceCredentials keys{kKey, kSecret, kSecret, false};
  runtime.block_on(client.set_credentials(keys));
  const binance::RequestContext context{keys, "futures"};
  binance::SignedRequest request;
  request.endpoint = "norvaneTest";
  request.params = {{"symbol", "BTCUSDT"}};
  (void)runtime.block_on(client.send_signed(context, request));  // connection up before measuring

  for (auto _ : state) {
    std::vector<double> latencies;
    latencies.reserve(kRequests);
    // RUSAGE_SELF sums all threads of this process, so work on the runtime's threads counts too.
    const double cpu0 = cpu_seconds(RUSAGE_SELF);
    // Context and request are copied into the coroutine's frame; the client and the vector are
    // references, valid because block_on waits for the end.
    runtime.block_on([](binance::BinanceClient& c, binance::RequestContext ctx, binance::SignedRequest r,
                        std::vector<double>& out) -> platform::Task<void> {
      for (int i = 0; i < kRequests; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        (void)co_await c.send_signed(ctx, r);
        out.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
      }
    }(client, context, request, latencies));
    report(state, cpu_seconds(RUSAGE_SELF) - cpu0, std::move(latencies));
  }
}
// One iteration already holds the whole run of requests, so the library must not choose a count of
// its own.
BENCHMARK(BM_ClientSignedGet)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CurlFloorSignedGet(benchmark::State& state) {
  ForkedExchange fake;
  for (auto _ : state) {
    const std::string config_path = "/tmp/norvane-curl-floor-" + std::to_string(getpid()) + ".cfg";
    {
      // The stream's scope ends before curl starts, so the file is flushed and closed when curl
      // reads it.
      std::ofstream cfg(config_path);
      cfg << "silent\nheader = \"X-MBX-APIKEY: " << kKey << "\"\nwrite-out = \"%{time_total}\\n\"\n";
      const auto now_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
      for (int i = 0; i < kRequests; ++i) {
        // All URLs share one timestamp, taken before the file is written; the wide recvWindow
        // leaves room for the last ones to be sent later.
        const std::string query = "symbol=BTCUSDT&timestamp=" + std::to_string(now_ms) + "&recvWindow=60000";
        // The signature covers the exact query text, so it is appended after it. Each URL gets its
        // own output line, which keeps response bodies out of the timings on stdout.
        cfg << "url = \"" << fake.base_url() << fakes::kFuturesTestSignedPath << "?" << query
            << "&signature=" << crypto::hmac_sha256_hex(kSecret, query) << "\"\noutput = /dev/null\n";
      }
    }
    // RUSAGE_CHILDREN counts only children already waited for. The fake is still running, so its
    // CPU stays out, while pclose below reaps the shell and curl before the second reading.
    const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
    FILE* out = popen(("curl -K " + config_path).c_str(), "r");
    if (out == nullptr) {
      state.SkipWithError("curl could not be started");
      return;
    }
    std::vector<double> latencies;
    // curl prints seconds, so 0.00012 becomes 120 microseconds.
    double seconds = 0;
    while (std::fscanf(out, "%lf", &seconds) == 1) latencies.push_back(seconds * 1e6);
    pclose(out);
    std::remove(config_path.c_str());
    if (latencies.size() != static_cast<std::size_t>(kRequests)) {
      state.SkipWithError("curl did not fetch every URL");
      return;
    }
    report(state, cpu_seconds(RUSAGE_CHILDREN) - cpu0, std::move(latencies));
  }
}
BENCHMARK(BM_CurlFloorSignedGet)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
