#pragma once
// The account stream's frame decoder: one text frame of the user-data stream in, the named
// events of the account out ("order-update", "backend-order-filled", "order-trade-update",
// "balance-update", "account-position-update", "account-update", "listen-key-expired").
//
// Contract:
// - The market type "spot" (exactly) selects the spot dialect (executionReport,
//   outboundAccountPosition); every other text the USDⓈ-M futures dialect (ORDER_TRADE_UPDATE,
//   ACCOUNT_UPDATE, listenKeyExpired, TRADE_LITE ignored).
// - Fields are copied, never re-formatted: a text field only from a JSON string, an integer only
//   from a JSON integer within the signed 64-bit range; otherwise the field's default ("0" for
//   amounts, "" for names, "BOTH" for the position side, 0 for numbers).
// - The events of one frame go out in a fixed order: an order's "order-update", then
//   "backend-order-filled" (status exactly "FILLED" only), then "order-trade-update"; an account
//   update's balances (futures: USDT only), then its positions (one event per entry), then
//   "account-update". An unknown kind emits nothing.
// - Without an application handle nothing is emitted; the frame is still parsed and logged.
// - A failed emit is logged (payload events) or ignored (pass-through events) and never stops the
//   frame's other events.
// - The only failure is a text that is not JSON: AccountMessageError, nothing emitted.
// - "timestamp" of every payload is the clock's wall time in ms.
// Stateless and reentrant.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "dispatch/app_handle.hpp"
#include "platform/clock.hpp"

namespace norvane::streams {

class AccountMessageError : public std::runtime_error {
 public:
  AccountMessageError(const std::string& message, std::string cause)
      : std::runtime_error(message), cause_(std::move(cause)) {}
  [[nodiscard]] const std::string& cause() const noexcept { return cause_; }

 private:
  std::string cause_;
};

// The log preview of a frame: the whole text up to 200 bytes, else its first 200 bytes (cut back
// to a character boundary) and "...".
[[nodiscard]] std::string frame_preview(std::string_view text);

// Told the symbol of every order update whose status is FILLED or PARTIALLY_FILLED, before any
// of the frame's events goes out (the account stream forgets the symbol's shared trade pages).
using FillHeard = std::function<void(const std::string& symbol)>;

void handle_account_websocket_message(std::string_view text, const std::shared_ptr<dispatch::AppHandle>& app,
                                      std::string_view market_type, const platform::Clock& clock,
                                      const FillHeard& fill_heard = {});

}  // namespace norvane::streams
