#pragma once
// IP-restriction alerts: when the exchange refuses the API key for this machine's address, tell
// the web part ("ip-restriction-detected"), raise the messaging alert ("whatsapp-ip-alert") and
// e-mail the user the previous and current public address.
//
// Contract:
// - check_and_handle answers true when the text carries one of the restriction markers (compared
//   exactly, case included) after starting the alerts, false with no effect otherwise. It waits
//   only for the client's locks; the alerts run as detached tasks and their failures are logged.
// - The e-mail is plain text (the e-mail service sends it as such): 13 lines joined by line
//   feeds, no markup and no entities. An address is shown only when it is valid IPv4 text (else
//   "Bilinmiyor"), so nothing from outside reaches the text but dotted digits. At most one e-mail
//   goes out per (old, new) address pair per hour, so a poll failing every 30 s cannot flood the
//   user's inbox; a send that fails frees its pair for the next try.
// - Events need the client's application handle; the e-mail needs its e-mail service and the
//   user's stored address. Either may be missing; the rest still happens.
// Thread-safety: an IpRestrictionAlerts may be used from any number of tasks at once.
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/runtime.hpp"

namespace norvane::binance {

class BinanceClient;

inline constexpr const char* kIpChangeSubject = "⚠️ NorVane - IP Address Change Notification";
inline constexpr const char* kUnknownAddress = "Bilinmiyor";

// True when text holds "-2014", "-2015", "IP_NOT_WHITELISTED", "IP_RESTRICTED", "IP_NOT_ALLOWED"
// or "IP_WHITELIST_REQUIRED".
[[nodiscard]] bool is_ip_restriction_error(std::string_view text);

// Dotted-quad IPv4 text: four decimal parts 0 to 255, no sign, no leading zero, nothing else.
[[nodiscard]] bool is_ipv4_text(std::string_view text);

// The 13-line plain-text e-mail body for the two addresses as stored (empty when none).
[[nodiscard]] std::string ip_change_email_body(std::string_view old_ip, std::string_view new_ip);

class IpRestrictionAlerts {
 public:
  // phone_number: the messaging alert's target, digits with the country code, no plus sign.
  IpRestrictionAlerts(std::shared_ptr<platform::Clock> clock, std::string phone_number);

  platform::Task<bool> check_and_handle(BinanceClient& client, std::string error_text);

  // The process-wide alerts: default clock, phone number from NORVANE_ALERT_PHONE (empty when
  // unset).
  [[nodiscard]] static IpRestrictionAlerts& process_wide();

  struct Shared;

 private:
  std::shared_ptr<platform::Clock> clock_;
  std::string phone_number_;
  std::shared_ptr<Shared> shared_;
};

// check_and_handle of the process-wide alerts.
platform::Task<bool> check_and_handle_ip_restriction_error(BinanceClient& client, std::string error_text);

}  // namespace norvane::binance
