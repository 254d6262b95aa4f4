#pragma once
// The fake exchange's order list: GET fapi/v1/allOrders and api/v3/allOrders, every order of the
// account's symbol (open, filled, canceled, expired) from the account book.
// - symbol is required (-1102); limit defaults to 500 and must be 1 to 1000 (-1130).
// - The time window: startTime up to endTime when both are given (-1127 when wider than 7 days
//   on futures, 24 hours on spot); from startTime, or up to endTime, 7 days on futures and 24
//   hours on spot when only one is given; without either, the last 7 days on futures and
//   everything on spot. Both ends are inclusive.
// - With orderId the orders of that id and above, by id, the first `limit` of them; the time
//   window then does not apply.
// - With startTime the oldest `limit` orders of the window are answered, otherwise the newest;
//   either way oldest first (by time, then id), each as the order endpoints write it.
#include "exchange/fake_exchange.hpp"

namespace norvane::fakes {

class AccountBook;

void install_order_list(FakeExchange& exchange, AccountBook& book);

// GET fapi/v1/income: the account's futures fills as income records, a REALIZED_PNL record for
// every fill with a realized profit and a COMMISSION record (negative) for every fill with a
// commission, each at the fill's time with the fill's symbol. incomeType and symbol filter;
// startTime and endTime are inclusive bounds; limit defaults to 100 and must be 1 to 1000. With
// startTime the oldest `limit` records are answered, otherwise the newest; oldest first.
void install_income_history(FakeExchange& exchange, AccountBook& book);

}  // namespace norvane::fakes
