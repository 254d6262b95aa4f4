// Assembles the program: the shell configuration, the window shell, the dispatcher with every
// subsystem's commands, and the event bus between them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/commands/registry.hpp"
#include "core/setup.hpp"
#include "core/shutdown.hpp"
#include "core/startup.hpp"
#include "core/wake_lock.hpp"
#include "core/window_commands.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/event_bus.hpp"
#include "exchange/ban_keeper.hpp"
#include "exchange/binance_client.hpp"
#include "exchange/exchange_state.hpp"
#include "grid/grid_commands.hpp"
#include "mail/email_service.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"
#include "remote/vds_window.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"

int main(int argc, char** argv) {
  using namespace norvane;
  try {
    // Runs before the logger exists, so a failure here can only go to stderr; it ends the program
    // with status 101.
    core::set_startup_environment();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 101;
  }
  // Outside service mode older copies are ended first. The logger is not installed yet, hence the
  // plain printf, flushed so that the line is out before the killing starts.
  if (!core::is_service_mode()) {
    std::printf("⚡ GUI client detected. Clean-killing duplicate processes...\n");
    std::fflush(stdout);
    (void)core::kill_duplicate_processes();
  }
  // The outcome of the load is kept and logged two lines later, because the env file is read
  // before the logger is installed.
  const auto dotenv = core::load_env_file();
  core::install_logger();
  core::log_dotenv_outcome(dotenv);
  const auto& root_log = log::root_logger();
  root_log.info("🚀 Starting NORVANE application (DEV MODE)...");
  // An inhibitor never outlives the program, however the event loop ends.
  std::atexit([] { core::end_inhibitor_for_exit(); });

  // Every exchange client shares the process-wide state; its ban handler must be in place before
  // any of them can send a request.
  binance::install_ban_keeper(*binance::global_exchange_state());

  // Declared ahead of the client, shell, bus and dispatcher locals, so it is destroyed after them;
  // the close handler further down holds it by reference.
  norvane::platform::Runtime runtime;
  // Stays null when the configuration or the service cannot be built. The program then goes on
  // without mail: the exchange client gets no service and AppState receives the null pointer.
  std::shared_ptr<mail::EmailService> email_service;
  try {
    auto email_config = mail::EmailConfig::from_env();
    root_log.info("📧 Email service başlatılıyor...");
    email_service = mail::EmailService::create(std::move(email_config));
  } catch (const std::exception& e) {
    root_log.warn("⚠️ Email service başlatılamadı (SMTP yapılandırması eksik): {}", e.what());
  }
  auto binance_client = std::make_shared<binance::BinanceClient>(binance::BinanceClient::create());
  // Blocks until the service is attached, so the client is complete before AppState and the
  // commands get hold of it.
  if (email_service) runtime.block_on(binance_client->set_email_service(email_service));

  bool automation = false;
  // Starts at 1 to pass over the program name; the flag may stand at any position but must match
  // exactly.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  }

  const auto build = norvane::shell::load_embedded_shell_config_on_big_stack();
  // Two failures are told apart: the big-stack thread did not start, or it ran and produced no
  // configuration, in which case build.error carries the reason.
  if (!build.thread_started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return 101;
  }
  if (!build.config) {
    std::fprintf(stderr, "error while building the window shell configuration: %s\n", build.error.c_str());
    return 101;
  }

  // Taken before GTK strips its own options from argv.
  const auto self_handover = norvane::shell::current_process_handover(argc, argv);
  norvane::shell::init_toolkit(argc, argv);
  const auto dirs = norvane::shell::default_app_dirs(build.config->identifier);
  norvane::shell::ShellOptions options{*build.config,
                                       dirs,
                                       dirs.app_data / "webkit",
                                       dirs.app_cache / "webkit",
                                       norvane::shell::embedded_assets(),
                                       automation,
                                       norvane::shell::dev_server_url(*build.config)};
  auto shell = std::make_shared<norvane::shell::Shell>(std::move(options));
  auto windows = shell->windows();

  // Outside service mode a later start hands over to the running copy and ends before any window.
  std::unique_ptr<norvane::shell::SingleInstance> single_instance;
  if (!core::is_service_mode()) {
    // The callback owns a copy of the shell pointer, so the shell stays alive for as long as the
    // listener can still call it.
    auto claim = norvane::shell::SingleInstance::acquire(
        norvane::shell::runtime_dir_for_user(), self_handover,
        // On the listener thread: the shell carries the window requests to the GTK thread.
        [shell](norvane::shell::Handover h) {
          const auto line = norvane::shell::format_handover_line(norvane::shell::kPackageName, h.args, h.cwd);
          std::printf("%s\n", line.c_str());
          std::fflush(stdout);
          const std::string main_label(core::kMainWindow);
          shell->show_window(main_label);
          shell->focus_window(main_label);
        });
    // Primary keeps the claim in single_instance until main returns. HandedOver is a normal end
    // with status 0, Failed ends with 1, and Unavailable carries on without a claim, so nothing
    // guards against a second copy then.
    switch (claim.outcome) {
      case norvane::shell::SingleInstance::Outcome::Primary:
        single_instance = std::move(claim.primary);
        break;
      case norvane::shell::SingleInstance::Outcome::HandedOver:
        return 0;
      case norvane::shell::SingleInstance::Outcome::Failed:
        std::fprintf(stderr, "another copy is running but did not take the hand-over: %s\n", claim.error.c_str());
        return 1;
      case norvane::shell::SingleInstance::Outcome::Unavailable:
        break;
    }
  }

  auto bus = std::make_shared<norvane::dispatch::EventBus>(shell);
  std::shared_ptr<const dispatch::AppState> state;
  try {
    state =
        std::make_shared<const dispatch::AppState>(dispatch::AppState::with_services(binance_client, email_service));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to create HTTP client: %s\n", e.what());
    return 101;
  }
  // One object shared by the registered commands, the close handler and the wait after the event
  // loop, so that all three see the same shutdown.
  auto shutdown_env = std::make_shared<core::ShutdownEnv>(core::default_shutdown_env(windows));
  norvane::dispatch::CommandDispatcher dispatcher(state, bus, runtime.executor());
  // Order commands run on the executor of the exchange's REST runtime instead of the one passed to
  // the constructor.
  dispatcher.run_on(dispatch::Subsystem::orders, binance::rest_runtime().executor());
  try {
    core::register_all_commands(dispatcher, core::CommandServices{windows, shutdown_env});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "command registration failed: %s\n", e.what());
    return 1;
  }
  // Both hooks are set before open_windows, so a page finds its command handler and event path in
  // place from its first script on.
  shell->set_invoke_handler(dispatcher.invoke_handler());
  shell->set_web_event_hook([bus](const std::string&, const std::optional<std::string>&, const std::string& event,
                                  const nlohmann::json& payload) { bus->deliver_from_page(event, payload); });

  shell->open_windows();

  // Setup routine: on the GTK thread, before the first window event.
  core::start_queue_processor_task(*state, runtime);
  // A true result of set_title_now means failure. The order of the test matters: the title is
  // tried only once the window is known to exist.
  if (!shell->has_window("main") || shell->set_title_now("main", "NORVANE - Binance Grid Bot Trading Platform")) {
    std::fprintf(stderr, "setup failed: the main window is missing or refused its title\n");
    return 101;
  }
  runtime.spawn(core::awake_guard_monitor(state->awake_guard_enabled, state->awake_guard_child));
  // State and environment are held by shared pointer, the runtime by reference; that holds because
  // the event loop runs inside main, within the runtime's lifetime.
  windows->on_close_request(
      "main", [state, shutdown_env, &runtime] { core::on_main_window_close_request(*state, *shutdown_env, runtime); });
  grid::give_app_handle(*state, bus, runtime);
  core::hand_app_handle_to_exchange(*state, bus, runtime);
  // The splash window is optional, but once it is configured a failure to show or focus it ends
  // the start. Here too a true result means failure, and focus is tried only after a successful
  // show.
  if (shell->has_window("splash")) {
    if (shell->show_now("splash") || shell->focus_now("splash")) {
      std::fprintf(stderr, "setup failed: the splash window could not be shown\n");
      return 101;
    }
  }
  // The window-mode change is passed as a callable and not run here; its copy of windows keeps the
  // object alive until the sequence calls it.
  runtime.spawn(
      core::splash_sequence(windows, [windows] { return remote::apply_vds_window_mode(windows, true, true); }));
  core::subscribe_fill_events(*state, *bus, runtime);
  runtime.spawn(core::heartbeat_watchdog(state->last_heartbeat_ms));

  // Blocks the main thread until the event loop ends, so all wiring has to be done above this
  // line.
  shell->run();
  // An exit_app ends its own road (a last wait, then the process end) with the services it uses.
  core::await_exit_road(*shutdown_env, std::chrono::seconds(5));
  // The atexit handler calls this again after main returns, so the function has to bear repeated
  // calls.
  core::end_inhibitor_for_exit();
  return 0;
}
