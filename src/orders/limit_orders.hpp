#pragma once
// Good-till-cancelled LIMIT orders on the futures or spot REST interface, and the pieces every
// order placement shares: the symbol rules of an order, its rounded texts, the one request that
// sends an order and reads its answer.
//
// Every operation takes the command's RequestContext: the order is signed with its keys and goes
// to its market, whatever another command set on the shared client meanwhile. Every order goes
// through send_order, so the one query builder writes (and percent-encodes) its parameters in
// name order, the signature covers exactly what is sent, and 418/429 answers reach the ban handler
// before the failure comes back; the next guarded request is then refused without being sent.
//
// Callers hand in checked input (order_input.hpp): a symbol of letters and digits, the side
// "BUY" or "SELL", a position side LONG/SHORT/BOTH, a client order id on its pattern. The
// operations still refuse a symbol outside its pattern ("Invalid symbol") before any request.
//
// Failures are binance::ExchangeError with the operation's own text (its fields keep the
// answer's status, exchange code and body; request_sent() says whether the order may have
// arrived):
// - with_position_side: the guard's text; "Geçersiz emir miktarı veya fiyatı (Infinity/NaN veya
//   <= 0): quantity={}, price={}"; "API credentials not set"; "Order creation failed: Symbol
//   rules unavailable for {symbol}: {cause}" (nothing is sent on rules that cannot be read);
//   the refusal of zero_on_grid; "Failed to
//   send order request" / "(retry)"; "Failed to parse order response"; "Order creation failed:
//   {status reason} {body}"; a refused timestamp retry explained by explain_refusal.
// - plain: the same without the quantity/price check, the retry and the explanation, plus "Spot
//   SELL reddedildi: {} bakiyesi yetersiz (elde: {}, emir: {})" and the spot account's error.
// - smart position logic: those of the operation it hands the order to.
#include <optional>
#include <string>
#include <string_view>

#include "exchange/binance_client.hpp"
#include "exchange/request_context.hpp"
#include "exchange/symbol_rules.hpp"
#include "exchange/types.hpp"
#include "platform/json.hpp"
#include "platform/runtime.hpp"

namespace norvane::orders {

// The failure of the request that places an order (as opposed to a read made on the way to it,
// such as the symbol rules or the account): only such a failure can have left an order standing,
// and then only when request_sent() says it may have arrived. Every field of the exchange's
// failure is kept.
class OrderRequestError : public binance::ExchangeError {
 public:
  explicit OrderRequestError(const binance::ExchangeError& e) : binance::ExchangeError(e) {}
};

// A FuturesOrder from an order answer's text: binance::order_from_answer's fields (no requested
// id or symbol to fall back on) and the reduceOnly and closePosition flags. Read as strictly as
// json::parse reads (a malformed answer or a repeated key throws json::Error), without a tree.
[[nodiscard]] types::FuturesOrder order_from_placement(std::string_view body);

// The explanation of a refused timestamp retry, by the first matching marker in the body.
[[nodiscard]] std::string explain_refusal(std::string_view symbol, int status, std::string_view body);

// The four-language leverage text (-2027) naming the symbol.
[[nodiscard]] std::string leverage_text(std::string_view symbol);

// Whether a refusal's body says the timestamp was refused.
[[nodiscard]] bool timestamp_refused(std::string_view body) noexcept;

// Tick and step of the symbol on the context's market. Throws ExchangeError "Symbol rules
// unavailable for {symbol}: {cause}" when they cannot be read: an order is never sent on rules
// it did not get from the exchange.
platform::Task<binance::AssetPrecision> order_symbol_rules(binance::BinanceClient& client,
                                                           const binance::RequestContext& context, std::string symbol);

// Price and quantity on the symbol's grid, with the texts that are sent.
struct RoundedOrder {
  double price = 0;
  double quantity = 0;
  std::string price_text;
  std::string quantity_text;
};
[[nodiscard]] RoundedOrder round_order(double price, double quantity, const binance::AssetPrecision& rules);

// The refusal of an order whose price or quantity is 0 on its grid, naming the symbol and the
// step or tick ("Miktar precision yuvarlaması sonucu geçersiz (0): quantity={}, step_size={};
// quantity below one step ({step}) of {symbol}", "Fiyat precision yuvarlaması sonucu geçersiz
// (0): price={}, tick_size={}; price below one tick ({tick}) of {symbol}"); nullopt when both
// are above 0. Such an order is never sent, nor raised to the minimum notional.
[[nodiscard]] std::optional<std::string> zero_on_grid(const std::string& symbol, double price, double quantity,
                                                      double rounded_price, double rounded_quantity,
                                                      const binance::AssetPrecision& rules);
[[nodiscard]] std::optional<std::string> zero_on_grid(const std::string& symbol, double price, double quantity,
                                                      const RoundedOrder& rounded,
                                                      const binance::AssetPrecision& rules);

// Sends one order request (POST <market>/order, sorted query) and reads its answer. Transport
// failures get send_failed as text; 2xx that is not JSON fails "Failed to parse order response";
// any other status comes back as send_signed's ExchangeError (status, body, code kept). Every
// failure is thrown as OrderRequestError, and the operations below keep it one when they rename it.
platform::Task<types::FuturesOrder> send_order(binance::BinanceClient& client, const binance::RequestContext& context,
                                               binance::SignedRequest request);

// The parameters of a LIMIT GTC order before timestamp and recvWindow.
[[nodiscard]] binance::QueryParams limit_order_params(const std::string& symbol, const std::string& side,
                                                      const RoundedOrder& order);

platform::Task<types::FuturesOrder> create_futures_limit_order_with_position_side(
    binance::BinanceClient& client, const binance::RequestContext& context, std::string symbol, std::string side,
    std::optional<std::string> position_side, double quantity, double price,
    std::optional<std::string> client_order_id);

platform::Task<types::FuturesOrder> create_futures_limit_order(binance::BinanceClient& client,
                                                               const binance::RequestContext& context,
                                                               std::string symbol, std::string side, double quantity,
                                                               double price);

// side: "ALIŞ" or "BUY" (ASCII letters without regard to case) is a buy, anything else a sell.
platform::Task<types::FuturesOrder> create_futures_limit_order_with_smart_position_logic(
    binance::BinanceClient& client, const binance::RequestContext& context, std::string symbol, std::string side,
    double quantity, double price, std::optional<std::string> position_side,
    std::optional<std::string> client_order_id);

// "ALIŞ" or "BUY", ASCII letters compared without regard to case.
[[nodiscard]] bool is_buy_direction(std::string_view direction) noexcept;

}  // namespace norvane::orders
