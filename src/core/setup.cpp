#include "core/setup.hpp"

#include <chrono>

#include "platform/log.hpp"

namespace norvane::core {

namespace {

using namespace std::chrono_literals;

const log::Logger& root_log() {
  static const log::Logger logger("norvane");
  return logger;
}

}  // namespace

platform::Task<void> splash_sequence(std::shared_ptr<WindowControl> windows, VdsHook apply_vds,
                                     std::shared_ptr<platform::Clock> clock) {
  const std::string main_label(kMainWindow);
  const std::string splash_label(kSplashWindow);
  co_await platform::sleep_for(2s, clock);
  if (windows->exists(main_label)) (void)windows->show(main_label);
  co_await platform::sleep_for(4s, clock);
  if (IS_VDS_MODE_ACTIVE.load() && apply_vds) {
    try {
      co_await apply_vds();
    } catch (const std::exception&) {
    }
  }
  if (windows->exists(main_label)) (void)windows->focus(main_label);
  if (windows->exists(splash_label)) (void)windows->close(splash_label);
}

std::optional<std::string> watchdog_check(std::uint64_t last, std::int64_t now_ms) {
  if (last == 0) return std::string("⚠️ [WATCHDOG] VDS modunda henüz heartbeat alınamadı. Başlangıç kilitlenmesi şüphesi.");
  const std::uint64_t now = now_ms > 0 ? static_cast<std::uint64_t>(now_ms) : 0;
  const std::uint64_t age = now > last ? now - last : 0;
  if (age < 1'801'000) return std::nullopt;
  return "⚠️ [WATCHDOG] VDS Frontend heartbeat gecikti! Son heartbeat " + std::to_string(age / 1000) +
         " saniye önceydi.";
}

platform::Task<void> heartbeat_watchdog(std::shared_ptr<std::atomic<std::uint64_t>> last_heartbeat_ms,
                                        std::shared_ptr<platform::Clock> clock) {
  co_await platform::sleep_for(120s, clock);
  for (;;) {
    co_await platform::sleep_for(180s, clock);
    if (!IS_VDS_MODE_ACTIVE.load()) continue;
    if (auto warning = watchdog_check(last_heartbeat_ms->load(), clock->epoch_ms())) root_log().warn("{}", *warning);
  }
}

std::optional<std::int64_t> ban_sync_value(const nlohmann::json& payload) {
  const nlohmann::json* object = &payload;
  nlohmann::json parsed;
  if (payload.is_string()) {
    parsed = nlohmann::json::parse(payload.get<std::string>(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    object = &parsed;
  }
  if (!object->is_object()) return std::nullopt;
  auto it = object->find("banUntil");
  if (it == object->end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  const auto v = it->get<std::int64_t>();
  if (v >= 1 && v <= 999'999'999'999) return v * 1000;
  return v;
}

}  // namespace norvane::core
