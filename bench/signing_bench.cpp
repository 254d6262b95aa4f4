// Cost of signing a typical order query, and of one signed round trip through the fake exchange
// over a kept-alive loopback connection (the fake's verification and weight counting included).
#include <benchmark/benchmark.h>

#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/hmac.hpp"
#include "exchange/fake_exchange.hpp"

namespace {

// The round trip both registers this key with the fake and signs with it; the two uses must stay
// the same string for the signature to verify.
const std::string kSecret = "2b55e1572659d7a124a4d21b1e638941d57e0a0a95c9d2969da6608b1a6bf6a3";
const std::string kQuery =
    "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.002&price=64250.10&timeInForce=GTC&positionSide=LONG&"
    "newClientOrderId=grid-1-BTCUSDT-buy-000042&timestamp=1797313546236&recvWindow=5000";

void BM_SignOrderQuery(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(norvane::fakes::hmac_sha256_hex(kSecret, kQuery));
  // Counts the query's bytes alone, so the reported rate leaves out the key.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kQuery.size()));
}
BENCHMARK(BM_SignOrderQuery);

void BM_FakeExchangeSignedRoundTrip(benchmark::State& state) {
  namespace http = boost::beast::http;
  norvane::fakes::FakeExchange exchange;
  exchange.add_api_key("bench-key", kSecret);
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), exchange.port()});
  // Kept across iterations because a read may leave bytes past the current message in it, and they
  // belong to the next response on this connection.
  boost::beast::flat_buffer buffer;

  for (auto _ : state) {
    // Building and signing the request is left out of the measured time. The timestamp is taken
    // anew in each round, so a long run does not drift out of the 5000 ms window.
    state.PauseTiming();
    std::string query = "symbol=BTCUSDT&timestamp=" + std::to_string(exchange.now_ms()) + "&recvWindow=5000";
    // The signature covers the query exactly as it is sent and is appended after it.
    std::string target = std::string(norvane::fakes::kFuturesTestSignedPath) + "?" + query +
                         "&signature=" + norvane::fakes::hmac_sha256_hex(kSecret, query);
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set("X-MBX-APIKEY", "bench-key");
    state.ResumeTiming();

    http::write(socket, req);
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    // SkipWithError does not leave the loop by itself, so the break is needed.
    if (res.result_int() != 200) {
      state.SkipWithError(("unexpected status " + std::to_string(res.result_int())).c_str());
      break;
    }
  }
}
// Part of the work happens on the fake's side while this thread waits on the socket, so wall time
// is measured instead of this thread's CPU time.
BENCHMARK(BM_FakeExchangeSignedRoundTrip)->UseRealTime();

}  // namespace
