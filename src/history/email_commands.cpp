/*
 * Connects four dispatcher commands to the mail service held in the application state. Each
 * handler reads and bounds its arguments, logs the subject, fetches the service and awaits one
 * send; the three that take a recipient from the caller check it just before that send. A refusal
 * is thrown as an exception, so reaching the send means that the earlier checks have passed. A
 * mail error becomes a command error, thrown only after the catch block has ended.
 */
#include "history/email_commands.hpp"

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "dispatch/app_state.hpp"
#include "mail/email_service.hpp"
#include "platform/log.hpp"

namespace norvane::history {
namespace {

using dispatch::CommandContext;
using dispatch::CommandError;
using platform::Task;

const log::Logger& logger() {
  static const log::Logger l("norvane::history");
  return l;
}

constexpr const char* kNotConfigured = "Email service not configured (SMTP settings missing)";
constexpr const char* kNotConfiguredApi =
    "Email service not configured. Backend API connection must be checked. Check API_URL environment variable.";
constexpr const char* kNotOwnAddress = "Attachments can only be sent to the logged-in user's e-mail address";
constexpr const char* kAlertNoSession = "Email can only be sent for a logged-in user";
constexpr const char* kAlertRecipient =
    "Email can only be sent to the logged-in user's e-mail address or the operator's address";

// The limit counts bytes, not characters: in UTF-8 an "ä" uses up two. A text of exactly max_bytes
// still passes.
std::string text_arg(const CommandContext& ctx, const char* key, std::size_t max_bytes) {
  auto v = ctx.args.required<std::string>(key);
  if (v.size() > max_bytes)
    throw dispatch::ArgumentError(
        dispatch::invalid_args_text(ctx.name, key, fmt::format("expected at most {} bytes", max_bytes)));
  return v;
}

std::string attachment_name_arg(const CommandContext& ctx, const char* key) {
  auto v = ctx.args.required<std::string>(key);
  // The empty test must stand first, because front() on an empty string is undefined. In the loop
  // ok can only fall to false, so one bad character decides: "fills_1.xlsx" passes, "a/b.xlsx"
  // fails at the slash.
  bool ok = !v.empty() && v.size() <= 100 && v.front() != '.';
  for (const char c : v)
    ok = ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == '-');
  if (!ok)
    throw dispatch::ArgumentError(
        dispatch::invalid_args_text(ctx.name, key, "expected 1 to 100 of A-Z a-z 0-9 . _ - not starting with a dot"));
  return v;
}

// Gives the form in which two addresses are compared; it is not used for sending. Only outer
// blanks and ASCII capitals change. A blank input gives an empty string, which callers must rule
// out before comparing, since two empty strings are equal.
std::string normalised_address(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  std::string out = s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A missing lookup function, a missing session and a blank session address all end in the same
// refusal. The blank test is needed because a blank recipient would otherwise equal it. The
// parameters are references kept across a suspension, so the caller must await the task at once,
// while its own frame holds the strings.
Task<void> require_own_address(const SessionEmail& session_email, const std::string& to) {
  std::optional<std::string> own;
  if (session_email) own = co_await session_email();
  if (!own || normalised_address(*own).empty() || normalised_address(*own) != normalised_address(to)) {
    logger().warn("📧 attachment mail refused: the recipient is not the logged-in user's address");
    throw CommandError(kNotOwnAddress);
  }
}

// A plain e-mail goes out only while a user is logged in, and only to that user's own address or
// to the operator's (ADMIN_EMAIL), so the page cannot relay mail to anyone else.
Task<void> require_alert_recipient(const SessionEmail& session_email, const mail::EmailService& service,
                                   const std::string& to) {
  std::optional<std::string> own;
  if (session_email) own = co_await session_email();
  if (!own) {
    logger().warn("📧 e-mail refused: no user is logged in");
    throw CommandError(kAlertNoSession);
  }
  const auto recipient = normalised_address(to);
  const auto& admin = service.config().admin_email;
  // The recipient must be non-empty in both tests, or a blank argument would match a blank session
  // or operator address. An unset operator address simply makes to_operator false.
  const bool to_own = !recipient.empty() && normalised_address(*own) == recipient;
  const bool to_operator = !recipient.empty() && admin && normalised_address(*admin) == recipient;
  if (!to_own && !to_operator) {
    logger().warn("📧 e-mail refused: the recipient is neither the logged-in user's nor the operator's address");
    throw CommandError(kAlertRecipient);
  }
}

struct Message {
  std::string to;
  std::string subject;
  std::string message;
};

// The reading order decides which error a call with several bad arguments reports: recipient, then
// subject, then message. Without with_recipient, "to" stays empty and toEmail is not looked at.
Message read_message(const CommandContext& ctx, bool with_recipient) {
  Message m;
  if (with_recipient) m.to = text_arg(ctx, "toEmail", 320);
  m.subject = text_arg(ctx, "subject", kMaxSubjectBytes);
  m.message = text_arg(ctx, "message", kMaxMessageBytes);
  return m;
}

Task<json::Value> send_email_alert_cmd(SessionEmail session_email, CommandContext ctx) {
  Message m = read_message(ctx, true);
  logger().info("📧 send_email_alert called: {} -> {}", m.subject, m.to);
  // This copy of the shared pointer keeps the service alive until the send has finished, even if
  // the state lets go of its own.
  const auto service = ctx.state ? ctx.state->email_service : nullptr;
  if (!service) throw CommandError(kNotConfigured);
  co_await require_alert_recipient(session_email, *service, m.to);
  std::optional<std::string> failure;
  try {
    co_await service->send_email(std::move(m.to), std::move(m.subject), std::move(m.message));
  } catch (const mail::EmailError& e) {
    // The text is copied because what() belongs to the exception, which may be gone after the
    // handler. Other exception types pass through unchanged.
    failure = e.what();
  }
  if (failure) throw CommandError(fmt::format("Email sending error: {}", *failure));
  co_return json::Value("Email sent successfully");
}

// No session is asked for, because the caller cannot name a recipient: toEmail is not read, and
// the service method gets only the subject and the text.
Task<json::Value> send_email_to_admin_cmd(CommandContext ctx) {
  Message m = read_message(ctx, false);
  logger().info("📧 send_email_to_admin called: {}", m.subject);
  const auto service = ctx.state ? ctx.state->email_service : nullptr;
  if (!service) throw CommandError(kNotConfigured);
  std::optional<std::string> failure;
  try {
    co_await service->send_to_admin(std::move(m.subject), std::move(m.message));
  } catch (const mail::EmailError& e) {
    failure = e.what();
  }
  if (failure) throw CommandError(fmt::format("Admin email sending error: {}", *failure));
  co_return json::Value("Admin email sent successfully");
}

// The attachment commands' mail service; without one, the configuration error, logged.
std::shared_ptr<mail::EmailService> attachment_service(const CommandContext& ctx) {
  auto service = ctx.state ? ctx.state->email_service : nullptr;
  if (!service) {
    logger().error("❌ {}", kNotConfiguredApi);
    throw CommandError(kNotConfiguredApi);
  }
  return service;
}

Task<json::Value> send_email_with_attachment_cmd(SessionEmail session_email, CommandContext ctx) {
  Message m = read_message(ctx, true);
  // The bound applies to the Base64 text. Four characters carry three bytes, so 8 MiB of text
  // holds at most 6 MiB of file.
  auto content = text_arg(ctx, "attachmentBase64", kMaxAttachmentBytes);
  auto name = attachment_name_arg(ctx, "attachmentName");
  logger().info("📧 send_email_with_attachment called: {} -> {}", m.subject, m.to);
  const auto service = attachment_service(ctx);
  co_await require_own_address(session_email, m.to);
  std::optional<std::string> failure;
  try {
    co_await service->send_email_with_attachment(std::move(m.to), std::move(m.subject), std::move(m.message),
                                                 std::move(content), std::move(name));
  } catch (const mail::EmailError& e) {
    failure = fmt::format("Email sending error: {}", e.what());
  }
  if (failure) {
    logger().error("❌ {}", *failure);
    throw CommandError(*failure);
  }
  co_return json::Value("Email sent successfully");
}

Task<json::Value> send_email_with_two_attachments_cmd(SessionEmail session_email, CommandContext ctx) {
  Message m = read_message(ctx, true);
  auto first = text_arg(ctx, "attachment1Base64", kMaxAttachmentBytes);
  auto first_name = attachment_name_arg(ctx, "attachment1Name");
  auto second = text_arg(ctx, "attachment2Base64", kMaxAttachmentBytes);
  auto second_name = attachment_name_arg(ctx, "attachment2Name");
  logger().info("📧 send_email_with_two_attachments called: {} -> {}", m.subject, m.to);
  const auto service = attachment_service(ctx);
  co_await require_own_address(session_email, m.to);
  std::optional<std::string> failure;
  try {
    co_await service->send_email_with_two_attachments(std::move(m.to), std::move(m.subject), std::move(m.message),
                                                      std::move(first), std::move(first_name), std::move(second),
                                                      std::move(second_name));
  } catch (const mail::EmailError& e) {
    failure = fmt::format("Email sending error: {}", e.what());
  }
  if (failure) {
    logger().error("❌ {}", *failure);
    throw CommandError(*failure);
  }
  co_return json::Value("Email sent successfully (with 2 attachments)");
}

}  // namespace

// The lambdas are plain functions that return the coroutine's task, not coroutines themselves, and
// they pass session_email by copy. A running command therefore owns its lookup and does not depend
// on the lambda's captures.
void register_email_commands(dispatch::CommandDispatcher& dispatcher, SessionEmail session_email) {
  dispatcher.add_async("send_email_alert", [session_email](CommandContext ctx) {
    return send_email_alert_cmd(session_email, std::move(ctx));
  });
  dispatcher.add_async("send_email_to_admin", send_email_to_admin_cmd);
  dispatcher.add_async("send_email_with_attachment", [session_email](CommandContext ctx) {
    return send_email_with_attachment_cmd(session_email, std::move(ctx));
  });
  dispatcher.add_async("send_email_with_two_attachments", [session_email](CommandContext ctx) {
    return send_email_with_two_attachments_cmd(session_email, std::move(ctx));
  });
}

}  // namespace norvane::history
