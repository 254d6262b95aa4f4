/*
 * Sends mail by posting JSON to a relay's HTTP endpoint. EmailConfig supplies the endpoint and an
 * optional admin address, and EmailService::create pairs it with an HTTP client and a clock. Plain
 * mails are posted once; mails with attachments go through send_with_retries, which makes several
 * attempts. A send that returns normally was accepted by the relay with a success status, and a
 * failed one throws EmailError.
 */
#include "mail/email_service.hpp"

#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/log.hpp"
#include "platform/settings.hpp"

namespace norvane::mail {
namespace {

using platform::Task;

const log::Logger& logger() {
  static const log::Logger l("norvane::email_service");
  return l;
}

// Counts the first try too, so a failing send makes 3 posts with 2 pauses between them.
constexpr int kAttempts = 3;

nlohmann::json message(const std::string& to, const std::string& subject, const std::string& body) {
  // An untyped object: its keys come out in ascending order, as the relay has always received them.
  return nlohmann::json{{"to", to}, {"subject", subject}, {"body", body}, {"isHtml", false}};
}

// Compact output. Bytes that are not valid UTF-8 are replaced instead of making dump throw, so an
// odd character in a subject or file name does not stop the mail.
std::string dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

platform::Headers json_headers() { return platform::Headers{{"Content-Type", "application/json"}}; }

}  // namespace

// Strips all trailing slashes so that one joins base and path: a base ending in "//" still gives
// ".../api/email?op=send".
std::string EmailConfig::endpoint_for(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return fmt::format("{}/api/email?op=send", base);
}

EmailConfig EmailConfig::from_env() {
  EmailConfig c;
  c.api_url = endpoint_for(settings::account_api_base());
  // An unset variable leaves the address as it was. One that is set but empty is stored, and
  // send_to_admin treats it like a missing one.
  if (const char* admin = std::getenv("ADMIN_EMAIL")) c.admin_email = admin;
  return c;
}

std::shared_ptr<EmailService> EmailService::create(EmailConfig config, std::shared_ptr<platform::Clock> clock) {
  std::shared_ptr<platform::HttpClient> http;
  try {
    platform::HttpConfig hc;
    hc.request_timeout = std::chrono::seconds(60);
    hc.connect_timeout = std::chrono::seconds(30);
    hc.ca_bundle = settings::env("NORVANE_CA_BUNDLE").value_or("");
    http = platform::HttpClient::create(hc);
  } catch (const std::exception&) {
    // When the configured client cannot be built, a default one takes its place, and the timeouts
    // and CA bundle set above do not apply to it. If that fails as well, the exception reaches the
    // caller.
    http = platform::HttpClient::create();
  }
  return std::make_shared<EmailService>(std::move(config), std::move(http), std::move(clock));
}

// One attempt only. The strings are taken by value so that they live in the coroutine's frame
// while the post is pending.
Task<void> EmailService::send_email(std::string to, std::string subject, std::string body) const {
  logger().info("📧 Email gönderiliyor (API): {} -> {}", subject, to);
  platform::HttpResponse r;
  try {
    r = co_await http_->post(config_.api_url, dump(message(to, subject, body)), json_headers());
  } catch (const platform::HttpError& e) {
    throw EmailError("Failed to send email request to API", e.what());
  }
  if (r.ok()) {
    logger().info("✅ Email başarıyla gönderildi (API): {}", to);
    co_return;
  }
  // A reply that did not arrive whole is left out, so the error text then ends after its colon
  // instead of quoting a fragment.
  const std::string text = r.body_complete() ? r.body : std::string();
  logger().error("❌ Email API hatası: {}", text);
  throw EmailError(fmt::format("Email API error: {}", text));
}

Task<void> EmailService::send_to_admin(std::string subject, std::string body) const {
  if (!config_.admin_email || config_.admin_email->empty()) {
    // A mail nobody will receive is a failure the caller must see, not a success.
    logger().warn("⚠️ Admin email tanımlı değil, email gönderilmedi");
    throw EmailError(std::string(kAdminEmailMissing));
  }
  logger().info("📧 Admin email gönderiliyor: {}", subject);
  // A failure in here passes straight to the caller, so the success line below is logged only for
  // a mail the relay accepted.
  co_await send_email(*config_.admin_email, std::move(subject), std::move(body));
  logger().info("✅ Admin email başarıyla gönderildi");
}

Task<void> EmailService::send_email_with_attachment(std::string to, std::string subject, std::string body,
                                                    std::string attachment_base64, std::string attachment_name) const {
  logger().info("📧 Email gönderiliyor (ekli - API): {} -> {}", subject, to);
  logger().info("📧 API URL: {}", config_.api_url);
  // The length of the base64 text, about a third more than the file: 3,000 bytes give 4,000.
  logger().info("📧 Attachment size: {} bytes", attachment_base64.size());
  auto m = message(to, subject, body);
  // json::array is spelled out so that the braces yield a list holding one object; the relay gets
  // a list for one attachment just as for two.
  m["attachments"] = nlohmann::json::array({{{"filename", attachment_name}, {"content", attachment_base64}}});
  // `to` can be moved because message() has already copied it into `m`.
  co_await send_with_retries(std::move(to), dump(m), "ekli", "ekli");
}

Task<void> EmailService::send_email_with_two_attachments(std::string to, std::string subject, std::string body,
                                                         std::string first_base64, std::string first_name,
                                                         std::string second_base64, std::string second_name) const {
  logger().info("📧 Email gönderiliyor (2 ekli - API): {} -> {}", subject, to);
  logger().info("📧 API URL: {}", config_.api_url);
  logger().info("📧 Attachment 1 size: {} bytes", first_base64.size());
  logger().info("📧 Attachment 2 size: {} bytes", second_base64.size());
  auto m = message(to, subject, body);
  m["attachments"] = nlohmann::json::array(
      {{{"filename", first_name}, {"content", first_base64}}, {{"filename", second_name}, {"content", second_base64}}});
  co_await send_with_retries(std::move(to), dump(m), "2 ekli", "2 ekli");
}

// Posts the same serialised body until a reply has a success status. Any other status and any
// HttpError lead to another attempt; other exceptions end the send at once. kind_log and
// status_kind only word the log and error texts.
Task<void> EmailService::send_with_retries(std::string to, std::string body_json, const char* kind_log,
                                           const char* status_kind) const {
  std::string last_error;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    std::string error;
    try {
      auto r = co_await http_->post(config_.api_url, body_json, json_headers());
      if (r.ok()) {
        logger().info("✅ Email başarıyla gönderildi ({} - API): {} (deneme {}/{})", kind_log, to, attempt, kAttempts);
        co_return;
      }
      const std::string text = r.body_complete() ? r.body : std::string();
      error = fmt::format("Email API hatası ({}): Status {} - {}", status_kind, platform::status_with_reason(r.status),
                          text);
    } catch (const platform::HttpError& e) {
      error = fmt::format("Email API bağlantı hatası: {}", e.what());
    }
    logger().warn("⚠️ {} (deneme {}/{})", error, attempt, kAttempts);
    // Only the last attempt's error reaches the caller; earlier ones are found in the log.
    last_error = std::move(error);
    // The pause stands after the handler because co_await is not allowed inside a catch block,
    // which is why the error is carried out in a string. No pause follows the last attempt.
    if (attempt < kAttempts) co_await platform::sleep_for(std::chrono::seconds(2), clock_);
  }
  logger().error("❌ Email gönderilemedi (tüm denemeler başarısız): {}", last_error);
  throw EmailError(last_error);
}

}  // namespace norvane::mail
