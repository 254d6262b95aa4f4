/*
 * Assembles the shared handles an AppState carries. with_services starts from with_defaults, so
 * the heartbeat counter, window manager cell and awake guard are set up the same way in both, and
 * then adds the database, credentials, order queue, exchange and mail clients and HTTP client. The
 * cells made here are held by shared pointers, so a copied AppState works on the same objects.
 */
#include "core/app_state.hpp"

#include <chrono>

#include "accounts/database_manager.hpp"
#include "accounts/vault.hpp"
#include "exchange/order_manager.hpp"
#include "platform/http.hpp"

namespace norvane::core {

std::atomic<bool> IS_VDS_MODE_ACTIVE{false};

WindowManagerState WindowManagerState::create() {
  return WindowManagerState{std::make_shared<platform::AsyncCell<std::shared_ptr<WindowManager>>>()};
}

// Assigns no database, exchange client or mail service; code that needs them must be given a state
// from with_services.
AppState AppState::with_defaults() {
  AppState s;
  s.last_heartbeat_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
  s.window_manager = std::make_shared<platform::AsyncCell<WindowManagerState>>(WindowManagerState::create());
  s.awake_guard_enabled = std::make_shared<platform::AsyncCell<bool>>(true);
  s.awake_guard_child = std::make_shared<platform::AsyncCell<std::shared_ptr<AwakeGuardChild>>>();
  return s;
}

AppState AppState::with_services(std::shared_ptr<binance::BinanceClient> binance_client,
                                 std::shared_ptr<history::EmailService> email_service) {
  AppState s = with_defaults();
  s.database = std::make_shared<platform::AsyncCell<database::DatabaseManager>>();
  s.credential_manager = std::make_shared<platform::AsyncCell<credential_manager::CredentialManagerService>>();
  s.binance_client = std::move(binance_client);
  // The setup routine gives the queue its application handle.
  s.order_manager = std::make_shared<platform::AsyncCell<order_manager::OrderManager>>();
  s.email_service = std::move(email_service);
  platform::HttpConfig http;
  http.cookie_store = true;
  http.request_timeout = std::chrono::seconds(12);
  s.http_client = platform::HttpClient::create(http);
  return s;
}

}  // namespace norvane::core
