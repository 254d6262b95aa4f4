#pragma once
// The account-service proxies: five device-sync commands (/api/sync) and four per-user
// document commands (/api/user). They pass the caller's JSON text through unread and answer
// "Success", the answer body, or an error text.
//
// Contract:
// - Every request goes through auth::send_service_request: the configured base (API_URL, read at
//   each call), the proxies' shared client, and Authorization "Bearer <token>" (the prefix not
//   doubled). The sync commands carry the session token as the document commands do: the
//   service binds device documents and command queues to the token's user.
// - Arguments are checked before anything is sent, with errors that name the kind, never the
//   value: "Invalid device id" (1 to 64 of A-Z a-z 0-9 _ -), "Invalid user code", "Token is
//   empty", "Token is too long", "Token holds a line break", "Unsupported push operation" (the
//   custom push takes only the operations in kCustomPushOps), "Document is too large"
//   (kMaxDocumentBytes). Every query value is percent-encoded.
// - No answer: the command's transport text ("Proxy push failed: {cause}", ...). A status outside
//   2xx: "API returned error: {status reason} - {body}", logged at error level (but for the poll).
// - load_qiro_assets_proxy answers the `assets` member: a text as it is, any other JSON value as
//   compact JSON; an answer without it answers "" and a body that is no JSON fails with
//   "Failed to parse response: {cause}".
#include <array>
#include <cstddef>
#include <string_view>

#include "dispatch/dispatcher.hpp"

namespace norvane::remote {

inline constexpr std::array<std::string_view, 1> kCustomPushOps{"sendOpportunityPush"};
inline constexpr std::size_t kMaxDocumentBytes = 8U << 20U;
inline constexpr std::size_t kMaxTokenBytes = 8192;

[[nodiscard]] bool valid_device_id(std::string_view id) noexcept;

void register_account_proxy_commands(dispatch::CommandDispatcher& dispatcher);

}  // namespace norvane::remote
