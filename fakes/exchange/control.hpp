#pragma once
// The fake_exchange program's control interface: JSON over HTTP on the fake's own port (loopback
// only), under the prefix kControlPrefix, exposing the scripting the in-process fake offers to
// end-to-end tests. Control requests are left out of the request log it answers.
//
//   POST   /__fake/enqueue          {"method","path","status"?,"body"?,"headers"?:{name:value},
//                                    "delayMs"?,"fault"?:"drop"|"close_after_headers"}   -> {"ok":true}
//                                    or {"method","path","hold":true}: the next such request waits,
//                                    unanswered and not yet seen by the exchange (an order stays in
//                                    the book), until /__fake/release; it is then answered as usual
//                                    or {"method","path","banMs"}: the next such request is answered
//                                    418 -1003, banned until its arrival (server clock) + banMs
//   DELETE /__fake/enqueue          forgets every scripted answer not yet used (and releases given
//                                    before a request was held)                           -> {"ok":true}
//   POST   /__fake/release          {"method","path"} lets the oldest held request of them go on
//                                    (or the next one to be held pass at once)            -> {"ok":true}
//   GET    /__fake/requests         -> [{"method","path","query","headers":[[n,v]..],"body","sequence",
//                                        "receivedMs" (system clock at arrival, ms since the epoch),
//                                        "answerStatus","answerBody" (its first 4 KiB),
//                                        "answerUsedWeight" (the X-MBX-USED-WEIGHT-1M it sent)}];
//                                        all null while unanswered or for a dropped connection
//   DELETE /__fake/requests         clears the log                                        -> {"ok":true}
//   POST   /__fake/time             {"offsetMs"} | {"freezeMs"} | {"advanceMs"} | {"unfreeze":true}
//                                                                                         -> {"nowMs"}
//   GET    /__fake/streams          -> [{"id","path","streams","open","pings","pongs","texts"}]
//   POST   /__fake/streams/push     {"connectionId"? (0 or absent: every open connection),
//                                    "kind":"text"|"binary"|"ping"|"pong"|"close"|"drop",
//                                    "text"? (or "json": any value, sent as its text)}     -> {"queued":n}
//   POST   /__fake/streams/handshake {"status"?,"body"?,"delayMs"?,"hold"?,"once"?}        -> {"ok":true}
//   POST   /__fake/streams/pings    {"answer":bool}                                       -> {"ok":true}
//   POST   /__fake/price            {"symbol","factor"?,"hold"?}  moves the symbol's simulated
//                                    price now by the factor (1.02: 2 % up); "hold": true keeps
//                                    it there, moved only by a factor, until "hold": false
//                                                                          -> {"price": the new price}
//   GET    /__fake/orders?apiKey=K[&market=futures|spot][&symbol=S]
//                                    the key's open orders, oldest first, as the exchange's order
//                                    records                                              -> [{...}]
// Scripting the accounts (exchange/account_book.hpp), each call naming the account's API key and,
// where it matters, its "market" ("futures" or "spot"):
//   POST   /__fake/accounts/order    {"apiKey","market","symbol","side","price","quantity",
//                                    "positionSide"?}                 -> the order's exchange record
//   POST   /__fake/accounts/fill     {"apiKey","market","orderId","quantity"? (0: the rest),
//                                    "price"? (0: its own)}  fills an open order as the price
//                                    would (the fill goes out on the user streams)
//                                                                   -> the order's exchange record
//   POST   /__fake/accounts/position {"apiKey","symbol","positionSide","amount","entryPrice"}
//                                                                                         -> {"ok":true}
//   GET    /__fake/accounts/positions?apiKey=        -> [{"symbol","positionSide","amount","entryPrice"}]
//   POST   /__fake/accounts/dual     {"apiKey","dual"}                                    -> {"ok":true}
//   POST   /__fake/accounts/balance  {"apiKey","market","asset","free","locked"?}         -> {"ok":true}
// Refusals of the book answer 400 with {"error": "...", "code": <the exchange's code>}.
// Malformed control bodies answer 400 with {"error": "..."}.
#include "exchange/fake_exchange.hpp"

namespace norvane::fakes {

inline constexpr const char* kControlPrefix = "/__fake/";

void install_control(FakeExchange& exchange);

}  // namespace norvane::fakes
