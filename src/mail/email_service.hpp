#pragma once
// EmailService: the native part's only way to send e-mail, as JSON requests to the account
// service's e-mail relay ("/api/email?op=send" under API_URL). It speaks no SMTP.
//
// Contract:
// - Every send is one POST of {"attachments"?, "body", "isHtml": false, "subject", "to"} (keys in
//   ascending order, content type application/json, no authorisation header or cookie); only the
//   answer's status decides: any 2xx is sent, everything else fails.
// - send_email tries once; the attachment sends try up to 3 times, 2 s apart on the injected clock.
// - Failures are EmailError with the texts of the operations below; the transport error of
//   send_email travels as cause() and is not part of what().
// - No mutable state: any number of sends may run at once from any thread.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock.hpp"
#include "platform/http.hpp"
#include "platform/runtime.hpp"

namespace norvane::mail {

inline constexpr std::string_view kAdminEmailMissing = "Admin email address is not configured";

class EmailError : public std::runtime_error {
 public:
  explicit EmailError(const std::string& text, std::string cause = {})
      : std::runtime_error(text), cause_(std::move(cause)) {}
  [[nodiscard]] const std::string& cause() const noexcept { return cause_; }

 private:
  std::string cause_;
};

struct EmailConfig {
  std::string api_url;                     // base + "/api/email?op=send"
  std::optional<std::string> admin_email;  // ADMIN_EMAIL

  // API_URL (the built-in account-service base when unset; trailing "/" removed) and ADMIN_EMAIL.
  [[nodiscard]] static EmailConfig from_env();
  // The relay endpoint under a base address, trailing "/" of the base removed.
  [[nodiscard]] static std::string endpoint_for(std::string base);
};

class EmailService {
 public:
  // Builds its own HTTP client (60 s request, 30 s connect; a default client when that fails).
  [[nodiscard]] static std::shared_ptr<EmailService> create(
      EmailConfig config, std::shared_ptr<platform::Clock> clock = platform::default_clock());

  [[nodiscard]] const EmailConfig& config() const noexcept { return config_; }

  platform::Task<void> send_email(std::string to, std::string subject, std::string body) const;
  // Fails with EmailError kAdminEmailMissing, sending nothing, when no administrator address is
  // configured (ADMIN_EMAIL unset or empty).
  platform::Task<void> send_to_admin(std::string subject, std::string body) const;
  platform::Task<void> send_email_with_attachment(std::string to, std::string subject, std::string body,
                                                  std::string attachment_base64, std::string attachment_name) const;
  platform::Task<void> send_email_with_two_attachments(std::string to, std::string subject, std::string body,
                                                       std::string first_base64, std::string first_name,
                                                       std::string second_base64, std::string second_name) const;

  EmailService(EmailConfig config, std::shared_ptr<platform::HttpClient> http, std::shared_ptr<platform::Clock> clock)
      : config_(std::move(config)), http_(std::move(http)), clock_(std::move(clock)) {}

 private:
  platform::Task<void> send_with_retries(std::string to, std::string body_json, const char* kind_log,
                                         const char* status_kind) const;

  EmailConfig config_;
  std::shared_ptr<platform::HttpClient> http_;
  std::shared_ptr<platform::Clock> clock_;
};

}  // namespace norvane::mail
