#pragma once
// The e-mail commands: send_email_alert, send_email_to_admin, send_email_with_attachment and
// send_email_with_two_attachments, each one operation of the e-mail service in AppState.
//
// Contract:
// - Every argument is a required text, bounded (subject kMaxSubjectBytes, message
//   kMaxMessageBytes, each Base64 attachment kMaxAttachmentBytes); an attachment name is 1 to 100
//   of A-Z a-z 0-9 . _ - and never starts with a dot. Oversized or ill-formed values are argument
//   errors naming the key, never the value.
// - The attachment commands send only to the logged-in user's own address (compared without
//   case and surrounding blanks): "Attachments can only be sent to the logged-in user's e-mail
//   address" otherwise, also without a session; nothing is sent then.
// - send_email_alert sends only while a user is logged in ("Email can only be sent for a
//   logged-in user" otherwise) and only to that user's own address or the operator's address
//   (the e-mail service's ADMIN_EMAIL), compared the same way: "Email can only be sent to the
//   logged-in user's e-mail address or the operator's address" otherwise; nothing is sent then.
//   The page's new-user notice therefore reaches the operator when its operator address is
//   ADMIN_EMAIL.
// - Logs carry subjects, recipients and sizes, never a message body or an attachment.
// - Answers: "Email sent successfully", "Admin email sent successfully", "Email sent successfully
//   (with 2 attachments)"; without a service the not-configured texts; a failed send
//   "Email sending error: {}" / "Admin email sending error: {}" with the service's text.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "dispatch/dispatcher.hpp"
#include "platform/runtime.hpp"

namespace norvane::history {

inline constexpr std::size_t kMaxSubjectBytes = 1024;
inline constexpr std::size_t kMaxMessageBytes = std::size_t{256} * 1024;
inline constexpr std::size_t kMaxAttachmentBytes = std::size_t{8} * 1024 * 1024;

// The logged-in user's e-mail address; nullopt without a session.
using SessionEmail = std::function<platform::Task<std::optional<std::string>>()>;

void register_email_commands(dispatch::CommandDispatcher& dispatcher, SessionEmail session_email);

}  // namespace norvane::history
