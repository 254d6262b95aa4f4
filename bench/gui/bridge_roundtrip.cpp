// Round trip of a command that does nothing, timed from the page, beside a bare WebKit
// script-message echo in the same page and the same run.
//
// The program assembles the window shell, the dispatcher and the commands as the product does,
// then gives the main window's view one more script-message handler with reply, "benchecho",
// that answers at once with what it received: the transport alone, no dispatcher. The page runs
// warm-up calls and then rounds of 1,000 sequential awaited calls of each kind, alternating the
// order between rounds, and hands its timings back. Two more kinds place the cost: the echo of
// the bridge's own JSON text, and an unknown command name, which the dispatcher answers on the
// GTK thread without the hop to the async runtime that every async command takes.
//
// Needs a display (run it under xvfb-run) and the same environment as the program. It prints a
// table and whether the dispatcher stays within the goal; the exit status is non-zero only when
// nothing could be measured.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/database_manager.hpp"
#include "core/commands/registry.hpp"
#include "core/shutdown.hpp"
#include "core/startup.hpp"
#include "core/version.hpp"
#include "core/window_commands.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/event_bus.hpp"
#include "exchange/ban_keeper.hpp"
#include "exchange/binance_client.hpp"
#include "exchange/exchange_state.hpp"
#include "exchange/order_manager.hpp"
#include "platform/http.hpp"
#include "platform/runtime.hpp"
#include "shell/shell.hpp"

namespace {

using nlohmann::json;

constexpr int kCalls = 1000;
constexpr int kRounds = 10;
constexpr int kWarmUp = 300;
// performance.now() in WebKitGTK may be as coarse as 1 ms; calls are then timed in blocks.
constexpr int kCoarseBlock = 25;
constexpr double kGoalOverhead = 0.50;
constexpr auto kReadyTimeout = std::chrono::seconds(60);
// Time for the page's own start-up work to finish before the first timed call.
constexpr guint kSettleMs = 4000;
constexpr guint kGiveUpMs = 240000;

constexpr const char* kEchoHandler = "benchecho";

// Async function body run in the page; resolves with a JSON text of the timings.
constexpr const char* kPageBody = R"JS(
const api = window.__NORVANE__;
const echo = window.webkit.messageHandlers.benchecho;
const text = JSON.stringify({ cmd: 'get_app_version', args: {} });
const kinds = {
  invoke: () => api.core.invoke('get_app_version', {}),
  echo: (i) => echo.postMessage(i),
  echo_text: () => echo.postMessage(text).then(JSON.parse),
  unknown: () => api.core.invoke('bench_unknown_command', {}).then(
    () => { throw new Error('an unknown command was answered'); }, () => {}),
};
const version = await kinds.invoke();
if (version !== expected) throw new Error('get_app_version answered ' + JSON.stringify(version));
const back = await kinds.echo(41);
if (back !== 41) throw new Error('the echo answered ' + JSON.stringify(back));
let resolution = Infinity;
for (let k = 0; k < 20; k++) {
  const a = performance.now();
  let b = a;
  while (b === a) b = performance.now();
  resolution = Math.min(resolution, b - a);
}
const block = resolution < 0.005 ? 1 : coarseBlock;
const names = Object.keys(kinds);
for (const name of names) for (let i = 0; i < warmUp; i++) await kinds[name](i);
const out = {};
for (const name of names) out[name] = { rounds: [], blocks: [] };
for (let r = 0; r < rounds; r++) {
  const order = r % 2 === 0 ? names : names.slice().reverse();
  for (const name of order) {
    const call = kinds[name];
    const into = out[name];
    const start = performance.now();
    let mark = start;
    for (let i = 0; i < calls; i++) {
      await call(i);
      if ((i + 1) % block === 0) {
        const now = performance.now();
        into.blocks.push((now - mark) / block);
        mark = now;
      }
    }
    into.rounds.push((performance.now() - start) / calls);
  }
}
return JSON.stringify({ resolution_ms: resolution, block: block, out: out });
)JS";

struct Bench {
  std::shared_ptr<norvane::shell::Shell> shell;
  WebKitWebView* view = nullptr;
  std::chrono::steady_clock::time_point started;
  int status = 1;
};

void finish(Bench& bench, int status) {
  bench.status = status;
  bench.shell->quit();
}

norvane::platform::Task<void> close_splash(std::shared_ptr<norvane::shell::WindowControl> windows) {
  (void)co_await windows->close("splash");
}

WebKitWebView* find_view(const std::string& title) {
  WebKitWebView* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it && !found; it = it->next) {
    GtkWindow* window = GTK_WINDOW(it->data);
    const char* t = gtk_window_get_title(window);
    if (!t || title != t || !GTK_IS_BIN(window)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(toplevels);
  return found;
}

void install_echo(WebKitWebView* view) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kEchoHandler, nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::benchecho",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer) -> gboolean {
                     webkit_script_message_reply_return_value(reply, value);
                     return TRUE;
                   }),
                   nullptr);
}

struct Series {
  double mean_us = 0;
  double best_round_us = 0;
  double median_round_us = 0;
  double p50_us = 0;
  double p99_us = 0;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

Series summarise(const json& kind) {
  Series s;
  std::vector<double> rounds = kind.at("rounds").get<std::vector<double>>();
  std::vector<double> blocks = kind.at("blocks").get<std::vector<double>>();
  if (rounds.empty()) throw std::runtime_error("a series has no rounds");
  double sum = 0;
  for (double r : rounds) sum += r;
  s.mean_us = sum / static_cast<double>(rounds.size()) * 1000.0;
  s.best_round_us = *std::min_element(rounds.begin(), rounds.end()) * 1000.0;
  s.median_round_us = percentile(rounds, 0.5) * 1000.0;
  s.p50_us = percentile(blocks, 0.5) * 1000.0;
  s.p99_us = percentile(blocks, 0.99) * 1000.0;
  return s;
}

int report(const std::string& text) {
  const json result = json::parse(text);
  const json& out = result.at("out");
  const Series invoke = summarise(out.at("invoke"));
  const Series echo = summarise(out.at("echo"));
  const Series echo_text = summarise(out.at("echo_text"));
  const Series unknown = summarise(out.at("unknown"));
  const int block = result.at("block").get<int>();
  std::printf("page clock resolution %.3f ms; percentiles over %s\n", result.at("resolution_ms").get<double>(),
              block == 1 ? "single calls" : ("blocks of " + std::to_string(block) + " calls").c_str());
  std::printf("%d rounds x %d sequential awaited calls per kind, order alternating, after %d warm-up calls\n\n",
              kRounds, kCalls, kWarmUp);
  std::printf("%-44s %10s %10s %10s %10s %10s\n", "round trip from the page (us per call)", "mean", "best rnd",
              "median rnd", "p50", "p99");
  const auto row = [](const char* name, const Series& s) {
    std::printf("%-44s %10.1f %10.1f %10.1f %10.1f %10.1f\n", name, s.mean_us, s.best_round_us, s.median_round_us,
                s.p50_us, s.p99_us);
  };
  row("bare echo, postMessage(i)", echo);
  row("bare echo, same JSON text, parsed", echo_text);
  row("core.invoke(unknown name), no runtime hop", unknown);
  row("core.invoke('get_app_version') dispatcher", invoke);
  // Each round times every kind back to back, so the ratio within a round is the figure least
  // moved by other load on the machine; the median over rounds is the headline.
  const auto paired = [&](const char* base) {
    const auto a = out.at("invoke").at("rounds").get<std::vector<double>>();
    const auto b = out.at(base).at("rounds").get<std::vector<double>>();
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) ratios.push_back(a[i] / b[i] - 1.0);
    return percentile(ratios, 0.5);
  };
  const double overhead = paired("echo");
  const double overhead_text = paired("echo_text");
  std::printf(
      "\ndispatcher overhead over the bare echo, median of per-round ratios: %+.1f %% "
      "(ratio of means %+.1f %%)\n",
      overhead * 100.0, (invoke.mean_us / echo.mean_us - 1.0) * 100.0);
  std::printf("over the same-text echo (JSON text both ways, parsed in the page): %+.1f %% (ratio of means %+.1f %%)\n",
              overhead_text * 100.0, (invoke.mean_us / echo_text.mean_us - 1.0) * 100.0);
  std::printf("goal: less than %+.0f %% -> %s\n", kGoalOverhead * 100.0,
              overhead < kGoalOverhead ? "goal met" : "goal missed");
  std::fflush(stdout);
  return 0;
}

void on_measured(GObject* source, GAsyncResult* result, gpointer data) {
  auto& bench = *static_cast<Bench*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    std::fprintf(stderr, "bridge_roundtrip: the page could not measure: %s\n", error ? error->message : "no result");
    if (error) g_error_free(error);
    finish(bench, 1);
    return;
  }
  char* text = jsc_value_to_string(value);
  g_object_unref(value);
  int status = 1;
  try {
    status = report(text ? text : "");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bridge_roundtrip: unreadable timings from the page: %s\n", e.what());
  }
  g_free(text);
  finish(bench, status);
}

void measure(Bench& bench) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "calls", g_variant_new_int32(kCalls));
  g_variant_builder_add(&args, "{sv}", "rounds", g_variant_new_int32(kRounds));
  g_variant_builder_add(&args, "{sv}", "warmUp", g_variant_new_int32(kWarmUp));
  g_variant_builder_add(&args, "{sv}", "coarseBlock", g_variant_new_int32(kCoarseBlock));
  g_variant_builder_add(&args, "{sv}", "expected",
                        g_variant_new_string(std::string(norvane::core::kAppVersion).c_str()));
  webkit_web_view_call_async_javascript_function(bench.view, kPageBody, -1, g_variant_builder_end(&args), nullptr,
                                                 "norvane-bench://roundtrip", nullptr, on_measured, &bench);
}

void poll_ready(Bench& bench);

void on_ready_answer(GObject* source, GAsyncResult* result, gpointer data) {
  auto& bench = *static_cast<Bench*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  const bool ready = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  if (ready) {
    g_timeout_add(
        kSettleMs,
        +[](gpointer data) -> gboolean {
          measure(*static_cast<Bench*>(data));
          return G_SOURCE_REMOVE;
        },
        &bench);
    return;
  }
  if (std::chrono::steady_clock::now() - bench.started > kReadyTimeout) {
    std::fprintf(stderr, "bridge_roundtrip: the main page did not get the bridge within %lld s\n",
                 static_cast<long long>(kReadyTimeout.count()));
    finish(bench, 1);
    return;
  }
  g_timeout_add(
      250,
      +[](gpointer data) -> gboolean {
        poll_ready(*static_cast<Bench*>(data));
        return G_SOURCE_REMOVE;
      },
      &bench);
}

void poll_ready(Bench& bench) {
  constexpr const char* probe =
      "typeof window.__NORVANE__ === 'object' && document.readyState === 'complete' && "
      "!!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.benchecho)";
  webkit_web_view_evaluate_javascript(bench.view, probe, -1, nullptr, nullptr, nullptr, on_ready_answer, &bench);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace norvane;
  try {
    core::set_startup_environment();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  core::install_logger();
  binance::install_ban_keeper(*binance::global_exchange_state());

  platform::Runtime runtime;
  const auto build = shell::load_embedded_shell_config_on_big_stack();
  if (!build.config) {
    std::fprintf(stderr, "bridge_roundtrip: no shell configuration: %s\n", build.error.c_str());
    return 1;
  }
  std::string main_title;
  for (const auto& w : build.config->windows) {
    if (w.label == "main") main_title = w.title;
  }

  gtk_init(&argc, &argv);
  const auto dirs = shell::default_app_dirs(build.config->identifier);
  shell::ShellOptions options{
      *build.config, dirs, dirs.app_data / "webkit", dirs.app_cache / "webkit", shell::embedded_assets(), false};
  Bench bench;
  bench.shell = std::make_shared<shell::Shell>(std::move(options));

  auto bus = std::make_shared<dispatch::EventBus>(bench.shell);
  std::shared_ptr<const dispatch::AppState> state;
  try {
    state = std::make_shared<const dispatch::AppState>(dispatch::AppState::with_services(
        std::make_shared<binance::BinanceClient>(binance::BinanceClient::create()), nullptr));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bridge_roundtrip: no HTTP client: %s\n", e.what());
    return 1;
  }
  auto windows = bench.shell->windows();
  dispatch::CommandDispatcher dispatcher(state, bus, runtime.executor());
  try {
    core::register_all_commands(
        dispatcher,
        core::CommandServices{windows, std::make_shared<core::ShutdownEnv>(core::default_shutdown_env(windows))});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bridge_roundtrip: command registration failed: %s\n", e.what());
    return 1;
  }
  bench.shell->set_invoke_handler(dispatcher.invoke_handler());
  bench.shell->set_web_event_hook([bus](const std::string&, const std::optional<std::string>&, const std::string& event,
                                        const nlohmann::json& payload) { bus->deliver_from_page(event, payload); });

  bench.shell->open_windows();
  bench.view = find_view(main_title);
  if (!bench.view) {
    std::fprintf(stderr, "bridge_roundtrip: no web view for the main window \"%s\"\n", main_title.c_str());
    return 1;
  }
  // The echo handler is in place before the page's document exists, like the shell's own.
  install_echo(bench.view);
  // Timed with the main window on screen and the splash gone, as after the splash sequence.
  bench.shell->show_window("main");
  runtime.spawn(close_splash(windows));

  bench.started = std::chrono::steady_clock::now();
  poll_ready(bench);
  g_timeout_add(
      kGiveUpMs,
      +[](gpointer data) -> gboolean {
        std::fprintf(stderr, "bridge_roundtrip: gave up after %u s\n", kGiveUpMs / 1000);
        finish(*static_cast<Bench*>(data), 1);
        return G_SOURCE_REMOVE;
      },
      &bench);

  bench.shell->run();
  std::fflush(stdout);
  // Threads of the web engine and the runtime need no orderly end for a measurement.
  std::_Exit(bench.status);
}
