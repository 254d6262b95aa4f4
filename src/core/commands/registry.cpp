#include "core/commands/registry.hpp"

#include "accounts/account_commands.hpp"
#include "accounts/auth_token.hpp"
#include "core/commands/app_update_commands.hpp"
#include "core/first_run.hpp"
#include "core/shutdown.hpp"
#include "core/system_commands.hpp"
#include "core/updater.hpp"
#include "core/wake_lock.hpp"
#include "core/window_commands.hpp"
#include "exchange/exchange_commands.hpp"
#include "grid/grid_commands.hpp"
#include "history/discovery_commands.hpp"
#include "history/email_commands.hpp"
#include "history/export_commands.hpp"
#include "history/order_history_commands.hpp"
#include "history/read_commands.hpp"
#include "history/stats_commands.hpp"
#include "history/trade_history_commands.hpp"
#include "market/market_commands.hpp"
#include "market/reader_window.hpp"
#include "orders/order_change_commands.hpp"
#include "orders/order_commands.hpp"
#include "remote/remote_commands.hpp"
#include "shell/config.hpp"
#include "shell/save_answers.hpp"
#include "shell/shell.hpp"
#include "streams/stream_commands.hpp"
#include "trading/program_keys.hpp"
#include "trading/trading_commands.hpp"

namespace norvane::core {

namespace {
// The first-run flag lives under the shell's configuration directory; the identifier comes from
// the configuration compiled into the binary and is read on first use, not at registration.
first_run::ConfigDirResolver embedded_config_dir() {
  return [] {
    static const first_run::ConfigDirResolver resolve =
        first_run::shell_config_dir_resolver(shell::load_embedded_shell_config().identifier);
    return resolve();
  };
}
// Exports may always write inside the download folder, the one the page's own file operations
// may use; elsewhere only where the save dialog answered.
history::ExportRoot download_folder() {
  return [] {
    static const std::filesystem::path dir =
        shell::default_app_dirs(shell::load_embedded_shell_config().identifier).download;
    return dir;
  };
}

// The stored session's address; none without a readable session.
platform::Task<std::optional<std::string>> session_email() {
  std::optional<std::string> email;
  try {
    if (auto token = auth::AuthManager::load_token()) email = token->email;
  } catch (const auth::AuthError&) {
    email.reset();
  }
  co_return email;
}
}  // namespace

void register_all_commands(dispatch::CommandDispatcher& dispatcher, const CommandServices& services) {
  register_system_commands(dispatcher);
  if (services.windows) register_window_commands(dispatcher, services.windows);
  if (services.shutdown) register_shutdown_commands(dispatcher, services.shutdown);
  register_wake_lock_commands(dispatcher);
  register_first_run_commands(dispatcher, embedded_config_dir());
  // Without the shutdown environment the self-update has no exit road and does not end the program.
  register_update_commands(
      dispatcher, [] { return updater::UpdaterConfig::from_env(); },
      services.shutdown ? exit_road(services.shutdown) : ExitRoad{});
  accounts::register_accounts_commands(dispatcher);
  binance::register_exchange_commands(dispatcher);
  market::register_market_commands(dispatcher);
  if (services.windows) market::register_reader_commands(dispatcher, services.windows);
  streams::register_streams_commands(dispatcher, trading::program_key_source);
  trading::register_trading_commands(dispatcher, trading::program_key_source);
  orders::register_order_commands(dispatcher, trading::program_key_source);
  orders::register_order_change_commands(dispatcher, trading::program_key_source);
  history::register_history_commands(dispatcher, trading::program_key_source);
  history::register_order_history_commands(dispatcher, trading::program_key_source);
  remote::register_remote_commands(dispatcher, services.windows);
  history::register_stats_commands(dispatcher, trading::program_key_source);
  history::register_export_commands(dispatcher, trading::program_key_source, download_folder(),
                                    [] { return shell::save_answers(); });
  history::register_email_commands(dispatcher, session_email);
  grid::register_grid_commands(dispatcher);
  history::register_read_commands(dispatcher, trading::program_key_source);
  history::register_discovery_commands(dispatcher, trading::program_key_source);
}

}  // namespace norvane::core
