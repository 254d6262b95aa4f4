#pragma once
// The history commands against the fake exchange: the trading fixture with a request queue for
// the ban questions, fills seeded into the fake's book and a pump that moves the clocks while a
// command pauses.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "exchange/order_manager.hpp"
#include "trading/fixture.hpp"

namespace norvane::testing {

class HistoryFixture : public TradingFixture {
 protected:
  HistoryFixture() {
    auto s = *state;
    s.order_manager = std::make_shared<platform::AsyncCell<order_manager::OrderManager>>(
        order_manager::OrderManager(nullptr, queue_clock));
    state = std::make_shared<const dispatch::AppState>(std::move(s));
    dispatcher = std::make_unique<dispatch::CommandDispatcher>(state, events, rt.executor());
  }

  platform::Task<void> set_ban(std::optional<std::int64_t> end) {
    auto q = co_await state->order_manager->lock();
    co_await q->set_ban_until(end);
  }

  // The command's answer, moving the clocks by `step` whenever it sleeps.
  shell::InvokeReply pumped(const std::string& name, nlohmann::json args,
                            std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
    auto reply = start(name, std::move(args));
    while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
      if (clock->wait_for_pending(1, std::chrono::milliseconds(5))) advance(step);
    return reply.get();
  }

  void seed(fakes::Market market, const std::string& symbol, std::uint64_t order, const std::string& side, double qty,
            double price, std::int64_t age_ms, bool maker = false) {
    fakes::BookTrade t;
    t.order_id = order;
    t.symbol = symbol;
    t.side = side;
    t.qty = qty;
    t.price = price;
    t.maker = maker;
    t.time = now_ms() - age_ms;
    book().add_trade(kAlice.apiKey, market, t);
  }

  std::shared_ptr<platform::ManualClock> queue_clock = std::make_shared<platform::ManualClock>(
      std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()));
};

}  // namespace norvane::testing
