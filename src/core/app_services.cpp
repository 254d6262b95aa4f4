// AppState::with_services lives with the assembly, not with the state: it builds the services of
// the subsystems above the command road, which the road itself must not link.
#include <chrono>

#include "accounts/database_manager.hpp"
#include "accounts/vault.hpp"
#include "dispatch/app_state.hpp"
#include "exchange/order_manager.hpp"
#include "grid/grid_commands.hpp"
#include "platform/http.hpp"

namespace norvane::dispatch {

AppState AppState::with_services(std::shared_ptr<binance::BinanceClient> binance_client,
                                 std::shared_ptr<mail::EmailService> email_service) {
  AppState s = with_defaults();
  s.database = std::make_shared<platform::AsyncCell<database::DatabaseManager>>();
  s.credential_manager = std::make_shared<platform::AsyncCell<credential_manager::CredentialManagerService>>();
  s.binance_client = std::move(binance_client);
  // The setup routine gives the queue its application handle.
  s.order_manager = std::make_shared<platform::AsyncCell<order_manager::OrderManager>>();
  s.email_service = std::move(email_service);
  s.grid_engine = grid::make_engine_cell();
  platform::HttpConfig http;
  http.cookie_store = true;
  http.request_timeout = std::chrono::seconds(12);
  s.http_client = platform::HttpClient::create(http);
  return s;
}

}  // namespace norvane::dispatch
