#pragma once
// AppState: the one shared state object of the native part. The start-up sequence builds it
// once, fills in the long-lived services, and then shares it read-only
// (std::shared_ptr<const AppState>) with the dispatcher and the setup routine; it lives until
// the process ends.
//
// Contract:
//  - Every field is a shared handle. The handles never change after start-up (hence the const
//    sharing); the services behind them do. Nothing locks the state as a whole: each mutable
//    service sits in its own platform::AsyncCell and is locked for one operation at a time.
//  - A task or listener that outlives its call copies the handles it needs; nothing keeps a
//    reference to the whole state beyond a call.
//  - A null service handle means that service was not built into this process. Handlers of a
//    service never see it null in the running program (start-up builds it); `email_service`
//    is the one that is legitimately absent (no e-mail configuration at start).
//  - `last_heartbeat_ms` is read and written without a lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/sync.hpp"

// Services of other subsystems, completed by their owners.
namespace norvane::database {
class DatabaseManager;  // the account-service client
}
namespace norvane::credential_manager {
class CredentialManagerService;  // the credential vault; holds no data of its own
}
namespace norvane::grid {
class GridBotEngine;
}
namespace norvane::binance {
class BinanceClient;  // the long-lived exchange client, thread-safe on its own (no outer lock)
}
namespace norvane::order_manager {
class OrderManager;  // the request queue and ban keeper
}
namespace norvane::mail {
class EmailService;
}
namespace norvane::platform {
class HttpClient;
}
namespace norvane::core {
// The running idle and sleep inhibitor child of the awake guard; defined by the wake lock.
class AwakeGuardChild;
}  // namespace norvane::core

namespace norvane::dispatch {

// A window manager nobody builds; the slot stays empty for the life of the program.
class WindowManager;

struct WindowManagerState {
  std::shared_ptr<platform::AsyncCell<std::shared_ptr<WindowManager>>> manager;

  // The holder with its slot empty.
  [[nodiscard]] static WindowManagerState create();
};

struct AppState {
  // Locked by the account-service commands and by the shutdown paths that mark the user inactive.
  std::shared_ptr<platform::AsyncCell<database::DatabaseManager>> database;
  std::shared_ptr<platform::AsyncCell<credential_manager::CredentialManagerService>> credential_manager;
  std::shared_ptr<platform::AsyncCell<grid::GridBotEngine>> grid_engine;
  std::shared_ptr<binance::BinanceClient> binance_client;
  std::shared_ptr<platform::AsyncCell<order_manager::OrderManager>> order_manager;
  // Decided at start and never changed: null without an e-mail configuration.
  std::shared_ptr<mail::EmailService> email_service;
  // General-purpose client: cookie store on, whole-request time-out 12 s.
  std::shared_ptr<platform::HttpClient> http_client;
  // The page's last heartbeat in ms since the epoch; 0 until the first one.
  std::shared_ptr<std::atomic<std::uint64_t>> last_heartbeat_ms;
  std::shared_ptr<platform::AsyncCell<WindowManagerState>> window_manager;
  // The awake guard is wanted; true at start.
  std::shared_ptr<platform::AsyncCell<bool>> awake_guard_enabled;
  // Empty while no inhibitor runs.
  std::shared_ptr<platform::AsyncCell<std::shared_ptr<core::AwakeGuardChild>>> awake_guard_child;

  // The state with every field this layer owns at its start value (heartbeat 0, awake guard
  // wanted, no inhibitor, empty window-manager slot) and every service handle null, for the
  // start-up sequence to fill in before it shares the state.
  [[nodiscard]] static AppState with_defaults();

  // with_defaults plus the services the program starts with (defined by the assembly layer, which
  // links those services; see app_services.cpp): an empty account-service client and
  // request queue, the given exchange client and e-mail service (may be null), and the commands'
  // HTTP client (cookie store, 12 s per request). Throws platform::HttpError when the HTTP client
  // cannot be made.
  [[nodiscard]] static AppState with_services(std::shared_ptr<binance::BinanceClient> binance_client,
                                              std::shared_ptr<mail::EmailService> email_service);
};

// True while the main window is in VDS mode; set and cleared by apply_vds_window_mode, read
// with plain atomic loads by the splash sequence and the heartbeat watchdog.
extern std::atomic<bool> IS_VDS_MODE_ACTIVE;  // NOLINT(readability-identifier-naming): a fixed project-wide name

}  // namespace norvane::dispatch
