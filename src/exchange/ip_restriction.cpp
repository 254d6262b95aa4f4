/*
 * Spots exchange errors that point to an IP restriction and starts up to three alerts for them.
 * check_and_handle tests the text first, then takes the application handle's lock to start the two
 * event tasks, and after releasing it takes the e-mail service's lock to gather the addresses and
 * start the mail. The hourly gate in Shared links the caller and the mail task: the caller
 * reserves an address pair before the task starts, and the task gives it back if sending fails.
 */
#include "exchange/ip_restriction.hpp"

#include <array>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "exchange/binance_client.hpp"
#include "mail/email_service.hpp"
#include "platform/log.hpp"
#include "platform/settings.hpp"

namespace norvane::binance {
namespace {

using platform::Task;

constexpr auto kEmailEvery = std::chrono::hours(1);

const log::Logger& logger() {
  static const log::Logger l("norvane::binance");
  return l;
}

// Each task runs on its own strand, so a slow one doesn't hold up the others. The trailing
// auto&&... lets one completion handler serve both Task<void> and tasks that yield a value.
template <class T>
void spawn_detached(const platform::Executor& ex, Task<T> task) {
  boost::asio::co_spawn(boost::asio::make_strand(ex), std::move(task), [](std::exception_ptr e, auto&&...) {
    if (e) platform::detail::report_detached_failure(e);
  });
}

// Payloads are built outside the coroutines: GCC 12 miscompiles braced initializer lists there.
nlohmann::json whatsapp_payload(const std::string& phone, const std::string& error) {
  return {{"phoneNumber", phone}, {"errorMessage", fmt::format("Binance API IP Kısıtlaması: {}", error)}};
}
nlohmann::json restriction_payload(const std::string& error, std::int64_t now_ms) {
  return {{"error", error}, {"timestamp", now_ms}};
}

// Handle and payload are taken by value, so the task owns them after the caller has released its
// lock. A standard exception from emit is logged here and doesn't reach the other alerts.
Task<void> send_whatsapp_alert(std::shared_ptr<dispatch::AppHandle> handle, nlohmann::json payload) {
  try {
    handle->emit("whatsapp-ip-alert", payload);
    logger().info("✅ WhatsApp IP bildirimi gönderildi");
  } catch (const std::exception& e) {
    logger().error("❌ WhatsApp bildirimi gönderilemedi: {}", e.what());
  }
  co_return;
}

Task<void> send_web_alert(std::shared_ptr<dispatch::AppHandle> handle, nlohmann::json payload) {
  try {
    handle->emit("ip-restriction-detected", payload);
    logger().info("✅ Frontend ip-restriction-detected eventi gönderildi");
  } catch (const std::exception& e) {
    logger().error("❌ Frontend ip-restriction-detected eventi gönderilemedi: {}", e.what());
  }
  co_return;
}

std::string shown_address(const std::optional<std::string>& stored) {
  if (stored && is_ipv4_text(*stored)) return *stored;
  return kUnknownAddress;
}

}  // namespace

// The per-pair e-mail gate, shared with the sending tasks.
struct IpRestrictionAlerts::Shared {
  // A plain mutex is enough because reserve and release never suspend while holding it.
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, platform::Clock::steady_time> last_sent;

  // Reserves the pair for an hour from now unless it was reserved within the last hour.
  bool reserve(const std::pair<std::string, std::string>& pair, platform::Clock::steady_time now) {
    std::lock_guard lock(mutex);
    const auto it = last_sent.find(pair);
    // A pair reserved at minute 0 is refused at minute 59 and accepted at minute 60, which starts
    // a new hour. A refused call leaves the stored time alone, so repeated errors don't extend the
    // wait.
    if (it != last_sent.end() && now - it->second < kEmailEvery) return false;
    last_sent[pair] = now;
    return true;
  }
  // Erases the entry only if it still carries the caller's own time. If a send fails after more
  // than an hour and another task has reserved the pair meanwhile, the newer reservation survives.
  void release(const std::pair<std::string, std::string>& pair, platform::Clock::steady_time reserved_at) {
    std::lock_guard lock(mutex);
    const auto it = last_sent.find(pair);
    if (it != last_sent.end() && it->second == reserved_at) last_sent.erase(it);
  }
};

namespace {

// Shares ownership of the gate, so release works even if the IpRestrictionAlerts that started the
// task is gone.
Task<void> send_ip_email(std::shared_ptr<mail::EmailService> service, std::shared_ptr<IpRestrictionAlerts::Shared> gate,
                         std::pair<std::string, std::string> pair, platform::Clock::steady_time reserved_at,
                         std::string to, std::string body) {
  try {
    co_await service->send_email(to, kIpChangeSubject, std::move(body));
    logger().info("✅ IP değişikliği e-postası gönderildi: {}", to);
  } catch (const std::exception& e) {
    gate->release(pair, reserved_at);
    logger().error("❌ IP değişikliği e-postası gönderilemedi: {}", e.what());
  }
}

}  // namespace

// A marker may stand anywhere in the text, so a whole response body such as {"code":-2015} can be
// passed in unparsed.
bool is_ip_restriction_error(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kMarkers = {
      "-2014", "-2015", "IP_NOT_WHITELISTED", "IP_RESTRICTED", "IP_NOT_ALLOWED", "IP_WHITELIST_REQUIRED"};
  for (auto marker : kMarkers)
    if (text.find(marker) != std::string_view::npos) return true;
  return false;
}

// Reads one decimal part per pass and succeeds only if the text ends right after the fourth.
// "1.2.3" ends with parts at 3 and fails; "1.2.3.4." fails because a dot follows the fourth part;
// empty text fails on its first part with no digits.
bool is_ipv4_text(std::string_view text) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    unsigned value = 0;
    // Stopping after three digits keeps value at 999 or less, so it can't overflow. In
    // "1234.0.0.1" the fourth digit is then met where a dot is required and the text is refused.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    const std::size_t digits = i - start;
    // A lone "0" passes, but "01" is refused for its leading zero and "256" for its value.
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    ++parts;
    if (i == text.size()) return parts == 4;
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
}

std::string ip_change_email_body(std::string_view old_ip, std::string_view new_ip) {
  // Checks the addresses again although check_and_handle has already done so, since this function
  // can be called directly. The placeholder isn't IPv4 text, so it maps to itself.
  const auto shown = [](std::string_view ip) { return std::string(is_ipv4_text(ip) ? ip : kUnknownAddress); };
  const std::array<std::string, 13> lines = {
      "Hello,",
      "",
      "The IP address of the computer running NorVane has changed.",
      "",
      "Old IP Address: " + shown(old_ip),
      "New IP Address: " + shown(new_ip),
      "",
      "You need to update your Binance API whitelist settings. The bot will not be able to trade until you add the "
      "new IP address to the API whitelist.",
      "",
      "If this change was not authorized by you, please check your security settings.",
      "",
      "Best regards,",
      "NorVane Team",
  };
  std::string body;
  // Line feeds go only between lines, giving 12 for the 13 lines and none at the end.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) body += '\n';
    body += lines[i];
  }
  return body;
}

IpRestrictionAlerts::IpRestrictionAlerts(std::shared_ptr<platform::Clock> clock, std::string phone_number)
    : clock_(std::move(clock)), phone_number_(std::move(phone_number)), shared_(std::make_shared<Shared>()) {}

// Built on the first call, which is when the environment variable is read; a later change to it
// has no effect. Callers that come through here share one hourly gate.
IpRestrictionAlerts& IpRestrictionAlerts::process_wide() {
  static IpRestrictionAlerts alerts(platform::default_clock(), settings::env("NORVANE_ALERT_PHONE").value_or(""));
  return alerts;
}

Task<bool> IpRestrictionAlerts::check_and_handle(BinanceClient& client, std::string error_text) {
  if (!is_ip_restriction_error(error_text)) co_return false;
  logger().error("🚨 IP kısıtlaması hatası tespit edildi: {}", error_text);
  const auto ex = co_await boost::asio::this_coro::executor;
  auto& cells = client.cells();

  {
    auto lock = co_await cells.app_handle_mutex.lock();
    // The lock is held only while the tasks are started. They keep their own shared pointers to
    // the handle, so replacing it in the client afterwards doesn't affect them.
    if (cells.app_handle) {
      spawn_detached(ex, send_whatsapp_alert(cells.app_handle, whatsapp_payload(phone_number_, error_text)));
      spawn_detached(ex, send_web_alert(cells.app_handle, restriction_payload(error_text, clock_->epoch_ms())));
    }
  }

  {
    // The service stays locked across the address reads and until the mail task is started, but
    // not during the sending itself.
    auto service = co_await cells.email_service.lock();
    if (*service) {
      const std::string new_ip = shown_address(co_await cells.new_ip.get());
      const std::string old_ip = shown_address(co_await cells.old_ip.get());
      const auto user_email = co_await cells.user_email.get();
      // This check comes before the reservation, so a missing user address doesn't use up the
      // pair's hour.
      if (!user_email) {
        logger().warn("⚠️ IP değişikliği e-postası gönderilemedi: Kullanıcı e-posta adresi bulunamadı");
      } else {
        auto pair = std::make_pair(old_ip, new_ip);
        // The same instant goes to the gate and to the mail task, because release recognises its
        // reservation by that exact time.
        const auto now = clock_->steady_now();
        if (shared_->reserve(pair, now)) {
          spawn_detached(ex, send_ip_email(*service, shared_, std::move(pair), now, *user_email,
                                           ip_change_email_body(old_ip, new_ip)));
        } else {
          logger().info(
              "⏭️ IP değişikliği e-postası atlandı: aynı adres çifti için son bir saat içinde "
              "gönderildi");
        }
      }
    }
  }
  co_return true;
}

Task<bool> check_and_handle_ip_restriction_error(BinanceClient& client, std::string error_text) {
  co_return co_await IpRestrictionAlerts::process_wide().check_and_handle(client, std::move(error_text));
}

}  // namespace norvane::binance
