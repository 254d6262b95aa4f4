#include "streams/account_stream.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>

#include "platform/log.hpp"
#include "platform/settings.hpp"
#include "platform/websocket.hpp"
#include "streams/account_events.hpp"
#include "streams/market_stream.hpp"
#include "streams/socket_select.hpp"

namespace norvane::streams {
namespace {

namespace asio = boost::asio;
using binance::BinanceClient;
using binance::RequestContext;
using Json = nlohmann::json;
using detail::Step;
using platform::Task;

const log::Logger& logger() {
  static const log::Logger l("norvane::binance");
  return l;
}

void emit(const std::shared_ptr<dispatch::AppHandle>& app, const char* event, const Json& payload) {
  dispatch::emit_quietly(app, event, payload);
}

std::int64_t now_seconds(const platform::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
}

// What one account task carries from its connect.
struct TaskInput {
  BinanceClient client;
  std::shared_ptr<dispatch::AppHandle> app;
  RequestContext context;
  std::shared_ptr<ManagerCell> manager;
  std::uint64_t generation = 0;

  [[nodiscard]] bool stopped() const noexcept { return client.cells().account_generation.load() != generation; }
};

// An account stream's span for the shared trade pages: up while it lives.
class HeardPages {
 public:
  HeardPages(std::shared_ptr<binance::ExchangeState> state, std::string api_key, std::string market)
      : state_(std::move(state)), api_key_(std::move(api_key)), market_(std::move(market)) {
    state_->trade_pages.stream_up(api_key_, market_);
  }
  HeardPages(const HeardPages&) = delete;
  HeardPages& operator=(const HeardPages&) = delete;
  ~HeardPages() { state_->trade_pages.stream_down(api_key_, market_); }

 private:
  std::shared_ptr<binance::ExchangeState> state_;
  std::string api_key_;
  std::string market_;
};

// The URL as the log may show it: the key shortened.
std::string shown_url(const std::string& url, const std::string& key) { return hide_key(url, key); }

// Sleeps d on the clock, or less when the task is stopped meanwhile (a control text arrives).
Task<void> pause(const TaskInput& in, platform::Receiver<std::string>& rx, std::chrono::milliseconds d) {
  const auto clock = in.client.state()->clock;
  const auto deadline = clock->steady_now() + d;
  while (!in.stopped() && clock->steady_now() < deadline) {
    if (rx.closed()) {
      co_await platform::sleep_until(deadline, clock);
      co_return;
    }
    // Any text ends the wait early; whether it stopped the task is the generation's to say.
    (void)co_await detail::text_before(deadline, clock, rx);
  }
}

// One connection. Answers its error for a URL or handshake failure, nullopt for every other end.
Task<std::optional<std::string>> account_websocket_task(const TaskInput& in, std::string url, std::string key,
                                                        platform::Receiver<std::string>& rx) {
  const auto clock = in.client.state()->clock;
  logger().info("🔌 Account WebSocket task başlatıldı: {}", shown_url(url, key));
  try {
    (void)settings::parse_url(url);
  } catch (const std::exception& e) {
    const std::string error = hide_key(e.what(), key);
    logger().error("❌ Failed to parse WebSocket URL: {}", error);
    co_return error;
  }

  platform::WebSocketOptions options;
  options.handshake_timeout = kHandshakeLimit;
  options.clock = clock;
  options.ca_bundle = in.client.state()->endpoints.ca_bundle;
  auto pending = co_await platform::start_connect(url, options);
  std::unique_ptr<platform::WebSocket> ws;
  {
    detail::ConnectRace race(pending, rx);
    while (!ws) {
      detail::Connecting got = co_await race.next();
      if (got.what == detail::Connect::control_closed || in.stopped()) co_return std::nullopt;
      if (got.what == detail::Connect::control) continue;  // a control text that is no stop
      if (got.what == detail::Connect::failed) {
        const std::string error = hide_key(got.text, key);
        logger().error("Failed to connect to account WebSocket: {}", error);
        co_return error;
      }
      ws = std::move(got.socket);
    }
  }

  logger().info("Account WebSocket connection established");
  // Fills may have gone by unheard while there was no stream: no trade page read before is reused.
  // From now until this connection ends every fill of this account and market is heard, so the
  // pages read meanwhile are kept longer (trade_pages.hpp).
  HeardPages heard(in.client.state(), in.context.credentials.apiKey, in.context.spot() ? "spot" : "futures");
  const FillHeard forget_fill = [state = in.client.state()](const std::string& symbol) {
    state->trade_pages.forget_symbol(symbol);
  };
  emit(in.app, "account-ws-connected", Json{{"url", url}});
  logger().info("⏳ Waiting 100ms for connection to stabilize...");
  co_await pause(in, rx, kAccountSettle);
  if (in.stopped()) co_return std::nullopt;
  logger().info("🔄 Entering WebSocket message loop...");

  auto last_activity = clock->steady_now();
  auto next_tick = last_activity;  // the first ping goes out at once
  detail::Select select(*ws, rx, clock);
  for (;;) {
    const detail::Polled next = co_await select.wait_any(next_tick);
    switch (next.step) {
      case Step::text:
        // A stopped or replaced stream delivers nothing more.
        if (in.stopped()) co_return std::nullopt;
        last_activity = clock->steady_now();
        logger().info("📨 Text message received ({} bytes)", next.text.size());
        try {
          handle_account_websocket_message(next.text, in.app, in.context.market_type, *clock, forget_fill);
        } catch (const AccountMessageError& e) {
          logger().error("Error handling account WebSocket message: {}", e.what());
        }
        continue;
      case Step::pong:
        last_activity = clock->steady_now();
        logger().info("🏓 PONG received - WebSocket is ALIVE");
        continue;
      case Step::ignored:
        last_activity = clock->steady_now();
        continue;
      case Step::close:
        emit(in.app, "account-ws-disconnected", Json{{"reason", "closed"}});
        co_return std::nullopt;
      case Step::read_error:
        logger().error("Account WebSocket error: {}", next.text);
        emit(in.app, "account-ws-disconnected", Json{{"reason", "error"}, {"error", next.text}});
        co_return std::nullopt;
      case Step::ended:
        logger().error("❌ CRITICAL: Account WebSocket stream returned None immediately!");
        logger().error("This means the WebSocket connection was closed right after opening.");
        logger().error("Possible causes: connection rejected by server, invalid listen key, or network issue");
        co_return std::nullopt;
      case Step::control_disconnect:
      case Step::control_closed:
        co_return std::nullopt;
      case Step::control_other:
        if (in.stopped()) co_return std::nullopt;
        continue;
      case Step::tick: {
        next_tick += kAccountPingPeriod;
        if (clock->steady_now() - last_activity > kAccountSilenceLimit) {
          logger().warn("⏱️ Account WebSocket timeout: no frame or pong for 90 s, reconnecting");
          emit(in.app, "account-ws-disconnected", Json{{"reason", "timeout"}});
          co_return std::nullopt;
        }
        logger().info("🏓 Sending ping to keep connection alive");
        std::string ping_error;
        try {
          co_await ws->ping();
        } catch (const platform::WebSocketError& e) {
          ping_error = e.what();
        }
        if (!ping_error.empty()) {
          logger().error("❌ Account WebSocket ping gönderimi başarısız: {}", ping_error);
          emit(in.app, "account-ws-disconnected", Json{{"reason", "ping_failed"}});
          co_return std::nullopt;
        }
        continue;
      }
      case Step::none:
        break;
    }
  }
}

// Takes the key into the slot (the previous one leaves the log's secrets) and restarts the
// keep-alive for it. Answers false, storing nothing, once the task is stopped: a stop moves the
// generation before it takes the slot, so a key stored here is always one the stop will close.
Task<bool> store_key(const TaskInput& in, const std::string& key) {
  {
    auto slot = co_await in.client.cells().listen_key.lock();
    if (in.stopped()) co_return false;
    if (slot->has_value() && **slot != key) log::remove_secret(**slot);
    log::add_secret(key);
    *slot = key;
  }
  co_await start_listen_key_keepalive(in.client, in.manager, in.context, in.app);
  co_return true;
}

// Closes a key at the exchange with the keys it was created with; a failure is only logged.
Task<void> close_key(BinanceClient client, RequestContext context, std::string key) {
  try {
    co_await close_listen_key(client, context, key);
  } catch (const binance::ExchangeError& e) {
    logger().error("Failed to close listen key: {}", hide_key(e.what(), key));
  }
  log::remove_secret(key);
}

// A key created for a stream that was stopped meanwhile: closed again at once.
Task<void> close_unused_key(const TaskInput& in, const std::string& key) {
  co_await close_key(in.client, in.context, key);
}

// Takes the key out of the slot, ends its keep-alive and closes it (the key of a task that ended).
Task<void> release_key(BinanceClient client, RequestContext context) {
  auto slot = co_await client.cells().listen_key.lock();
  if (!slot->has_value()) co_return;
  std::string key = std::move(**slot);
  slot->reset();
  co_await stop_listen_key_keepalive(client, std::nullopt);
  co_await close_key(client, std::move(context), std::move(key));
}

// The retry loop. Ends only when stopped (or cancelled by a newer connect).
Task<void> account_cycles(const TaskInput& in, platform::Receiver<std::string>& rx, std::string& last_key) {
  const auto& state = *in.client.state();
  const auto clock = state.clock;
  std::uint32_t retry_count = 0;
  for (;;) {
    if (in.stopped()) {
      logger().info("✅ Account WebSocket retry loop terminated: Manual disconnect detected.");
      co_return;
    }
    if (state.is_banned.load()) {
      const std::int64_t lift = state.ban_lift_time.load();
      const std::int64_t now = now_seconds(*clock);
      if (lift > now) {
        const std::int64_t wait = lift - now + 2;
        logger().warn("🚫 Ban aktif! Account WS reconnect döngüsü {} saniye uyuyacak (Binance'e istek ATILMAYACAK).",
                      wait);
        co_await pause(in, rx, std::chrono::seconds(wait));
        continue;
      }
      // A passed lift time: the listen-key call's guard lifts the ban ("api-ban-lifted").
      logger().info("✅ Ban süresi doldu, Account WS devam ediyor");
    }

    std::string key;
    try {
      key = co_await create_listen_key(in.client, in.context);
    } catch (const binance::ExchangeError& e) {
      logger().error("❌ Failed to create listen key for Account WS: {}. Retrying...", e.what());
    }
    if (key.empty()) {
      co_await pause(in, rx, account_backoff(retry_count));
      if (retry_count < UINT32_MAX) ++retry_count;
      continue;
    }
    const bool stored = co_await store_key(in, key);
    if (!stored) {
      co_await close_unused_key(in, key);
      continue;
    }
    last_key = key;

    const std::string base = ws_base_url(state.endpoints, in.context.market_type, "private");
    const std::string url = base + "/ws/" + key;
    const std::uint64_t attempt = std::uint64_t{retry_count} + 1;
    logger().warn("🔌 Connecting to account WebSocket (Attempt #{}): {}", attempt, shown_url(url, key));
    if (retry_count > 0) emit(in.app, "account-ws-reconnecting", Json{{"attempt", attempt}});

    const auto error = co_await account_websocket_task(in, url, key, rx);
    // Without the stream, fills go unheard: no trade page read before is reused.
    in.client.state()->trade_pages.forget_account(in.context.credentials.apiKey,
                                                  in.context.spot() ? "spot" : "futures");
    if (error) logger().error("❌ Account WebSocket connection error: {}", *error);
    else logger().info("✅ Account WebSocket connection closed cleanly.");

    emit(in.app, "account-ws-disconnected", Json{{"reason", "error_reconnecting"}, {"attempt", attempt}});
    if (in.stopped()) {
      logger().info("✅ Account WebSocket retry loop terminated: Manual disconnect detected after socket closure.");
      co_return;
    }
    const auto delay = account_backoff(retry_count);
    logger().warn("⏳ Account WebSocket disconnected. Reconnecting in {} seconds...", delay.count());
    co_await pause(in, rx, delay);
    if (retry_count < UINT32_MAX) ++retry_count;
  }
}

// The account task. ended's sender lives in this frame, so the channel closes once the task is gone.
Task<void> account_task(TaskInput in, platform::Receiver<std::string> rx, platform::Sender<int> ended) {
  std::string last_key;
  std::string failure;
  try {
    co_await account_cycles(in, rx, last_key);
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted) failure = e.what();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Cancelled by a newer connect: clear the cancellation so the clean-up below can wait.
  co_await asio::this_coro::reset_cancellation_state();
  if (!failure.empty() && !in.stopped()) {
    logger().error("❌ Account WebSocket task ended: {}", hide_key(failure, last_key));
    emit(in.app, "account-ws-disconnected", Json{{"reason", "error"}, {"error", hide_key(failure, last_key)}});
  }
  // The key itself stays: the stop closes it, or the next connect once this task has ended.
  if (!last_key.empty()) co_await stop_listen_key_keepalive(in.client, last_key);
  (void)ended;
}

}  // namespace

std::chrono::seconds account_backoff(std::uint32_t retry_count) noexcept {
  if (retry_count == 0) return std::chrono::seconds(1);
  return std::chrono::seconds(std::min<std::int64_t>(std::int64_t{1} << std::min<std::uint32_t>(retry_count, 5), 30));
}

std::uint64_t next_account_generation(const BinanceClient& client) noexcept {
  return ++client.cells().account_generation;
}

Task<void> run_account_connect(BinanceClient client, std::shared_ptr<dispatch::AppHandle> app,
                               types::BinanceCredentials credentials, std::shared_ptr<ManagerCell> manager,
                               std::uint64_t generation) {
  std::string failure;
  std::optional<RequestContext> context;
  try {
    co_await client.set_credentials(std::move(credentials));
  } catch (const binance::ExchangeError& e) {
    failure = e.what();
  }
  if (failure.empty()) {
    co_await client.set_app_handle(app);
    auto held = co_await client.get_credentials();
    if (!held) failure = "API credentials not set";
    if (held) {
      auto handle = co_await client.get_app_handle();
      std::string market_type = co_await client.get_market_type();
      auto& cells = client.cells();
      auto slot = co_await cells.account_ws_task.lock();
      if (slot->has_value()) {
        (*slot)->task.cancel();
        (void)co_await (*slot)->ended.receive();
        // Unless a stop took it already, the ended task's key is still there: closed before the
        // new task creates its own.
        co_await release_key(client, (*slot)->context);
        slot->reset();
      }
      if (cells.account_generation.load() != generation) {
        logger().info("Account WebSocket connect superseded by a later stop or connect");
        co_return;
      }
      auto [sender, receiver] = platform::make_channel<std::string>(kControlCapacity);
      auto [ended_tx, ended_rx] = platform::make_channel<int>(1);
      TaskInput input{client, std::move(handle), RequestContext{*held, std::move(market_type)}, manager, generation};
      context = input.context;
      auto task = platform::spawn_with_handle(stream_runtime().executor(),
                                              account_task(std::move(input), std::move(receiver), std::move(ended_tx)));
      {
        auto control = co_await cells.account_ws_sender.lock();
        *control = std::move(sender);
      }
      *slot = binance::AccountTaskSlot{std::move(task), std::move(ended_rx), *context};
    }
  }
  if (failure.empty()) {
    // Does nothing when the slot's key is already renewed; the task restarts it for every new key.
    if (context) co_await start_listen_key_keepalive(client, manager, *context, app);
    logger().info("Account WebSocket connection initiated");
    logger().info("✅ Account WebSocket bağlantısı başarıyla kuruldu");
    co_return;
  }
  logger().error("❌ Account WebSocket bağlantısı hatası: {}", failure);
  emit(
      app, "account-ws-error",
      Json{{"error", failure}, {"timestamp", now_seconds(*client.state()->clock)}, {"errorType", "connection_failed"}});
  emit(app, "account-ws-disconnected", Json{{"reason", "connection_error"}, {"error", failure}});
}

Task<void> disconnect_account_websocket(BinanceClient client) {
  auto& cells = client.cells();
  next_account_generation(client);
  {
    auto control = co_await cells.account_ws_sender.lock();
    if (control->has_value()) {
      // Room for 100 texts; a full or closed channel means the task is ending anyway.
      (void)(*control)->try_send(std::string("disconnect"));
      control->reset();
    }
  }
  std::optional<RequestContext> context;
  {
    auto slot = co_await cells.account_ws_task.lock();
    if (slot->has_value()) context = (*slot)->context;
  }
  auto key = co_await cells.listen_key.lock();
  if (!key->has_value()) co_return;
  const std::string taken = std::move(**key);
  key->reset();
  // No renewal of a key that is being closed.
  co_await stop_listen_key_keepalive(client, std::nullopt);
  if (!context) {
    auto held = co_await client.get_credentials();
    std::string market_type = co_await client.get_market_type();
    if (held) context = RequestContext{*held, std::move(market_type)};
  }
  if (context) {
    co_await close_key(client, *context, taken);
  } else {
    logger().error("Failed to close listen key: {}", "API credentials not set");
    log::remove_secret(taken);
  }
}

}  // namespace norvane::streams
