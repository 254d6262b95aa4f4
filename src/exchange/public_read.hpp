#pragma once
// One unsigned GET to the exchange's REST interface, for the reads that need no keys (exchange
// information, tickers, klines): the shared HTTP client, the weight header, the ban hand-over of a
// failure answer and the JSON parse, each failure an ExchangeError under the read's own texts.
//
// Contract: the caller checks the ban status first (some reads answer from a cache before
// sending) and builds the URL from settings and checked parameters only.
#include <string>

#include "exchange/binance_client.hpp"
#include "platform/json.hpp"
#include "platform/runtime.hpp"

namespace norvane::binance {

// The texts a failed read names itself by.
struct PublicReadTexts {
  // Nothing answered: ExchangeError(send_failed, transport error, reached). Null: the transport
  // error's own text, with no cause.
  const char* send_failed;
  // A non-2xx answer: "<request_failed>: <status with reason> <body>", with the answer's fields.
  const char* request_failed;
  // The body is not JSON: ExchangeError(parse_failed, parser error, maybe). Null: the parser's own
  // text, with no cause.
  const char* parse_failed;
};

// The parsed body of a 2xx answer to GET url.
[[nodiscard]] platform::Task<json::Value> public_get(BinanceClient& client, std::string url, PublicReadTexts texts);

}  // namespace norvane::binance
