#pragma once
// FakeAccountService: the account service's HTTP interface on 127.0.0.1, for tests and for
// end-to-end runs through the fake_account program.
//
// Contract:
// - Routes are keyed by method, path and the `op` query parameter ("/api/user?op=update-status"
//   is method "POST", path "/api/user", op "update-status"); add_route() adds or replaces one.
//   Built in: POST /api/email?op=send, POST /api/user?op=update-status, and the logins of the
//   users added with add_user: POST /api/user?op=login ({userCode, password} -> success, isAllowed,
//   user {UserCode, UserName, Email}, token, refreshToken), POST /api/auth?op=login ({username,
//   password} -> data {access_token, refresh_token, expires_in, user {user_code, user_name, email,
//   is_api_key, is_allowed, is_active}}) and POST /api/auth?op=refresh ({refresh_token} -> data
//   {access_token, expires_in}; an unknown refresh token answers 401 with code
//   "REFRESH_TOKEN_EXPIRED"). User codes match case-insensitively; a wrong password answers 401.
//   Every login issues fresh random tokens. A login with `validateOnly` true is a credential
//   check: {success, isValid, isInactive}, no tokens; a user not approved (set_user_approved)
//   is refused logins with 403 and checks as inactive.
//   GET /api/user?op=info&userCode= (code or user name): the PascalCase record {UserCode,
//   UserName, Email, IsActive, IsUser, MachineId (from the latest status reports), IsApiKey},
//   404 when unknown; with checkOnly=true {exists, userCode, isApiKey}; with startupData=true
//   {success, data {passwordHash (hash-shaped, see password_hash_of), isApiKey}}.
//   POST /api/user?op=update: needs the user's latest access token (Bearer or Cookie); sets the
//   password and, with "&userCode=" in the query, the e-mail. POST /api/user?op=register adds a
//   user (409 "User name already exists" / "Email already exists") and answers {token,
//   refreshToken, expiresIn}. GET /api/user?op=check-unique&field=UserName|Email&value=
//   answers {isUnique}. A status report with `hasApiKey` sets the user's IsApiKey.
// - On-chain sources with fixed figures and CORS headers: GET /fng/ (30 daily fear-and-greed
//   points), GET /futures/data/takerlongshortRatio and /futures/data/globalLongShortAccountRatio
//   (24 points each), POST /rpc (eth_gasPrice), GET /charts (DeFi TVL); POST /__fake/onchain?down=1
//   makes them all answer 503 (down=0 mends them).
// - News search, GET /rss/search?q={BASE}+crypto: a small RSS feed naming BASE, with one item whose
//   title, source and link are hostile (markup, a javascript: link), for text-only rendering.
// - Device sync, /api/sync?op=...&deviceId=: every operation needs an access token the service
//   issued (Bearer; each login keeps its own, so a desktop and a phone can both be signed in); a device belongs to the
//   user whose token first wrote it, and another user's token gets 403. POST push stores the JSON object body as the
//   device's document; POST sendOpportunityPush records {opportunity}; POST delete (optional userCode, which must be
//   the token's user) forgets the device; POST migrateUserDevice moves the document to the body's newDeviceId; GET
//   pollCommands answers {success, commands [{cmd, payload, cmdId}]} and empties the queue. The phone's side: POST
//   queueCommand ({cmd, payload, cmdId?}, to an existing device) queues a command and answers data {cmdId}; GET read
//   answers data = the document.
// - Per-user documents, /api/user?op=norvane-settings|norvane-assets&userCode=:
//   only with a token issued to that user (401 otherwise). POST {settings|assets: text}
//   stores the text; GET answers {success, <key>: the text or null}.
//   GET /api/user?op=grid-sessions&userCode= answers {success, sessions: <the stored list as
//   JSON text, "[]" when none>}; POST with the same query stores the body's `sessions` (JSON
//   text of a list, or a list). Both need the user's latest access token as Bearer (401 else);
//   their answers and the OPTIONS preflight carry CORS headers for the page's origin.
// - Control: GET /__fake/requests answers the request log as [{method, path, op, userCode,
//   sequence, and for a mail to and subject}] (control requests, headers and other bodies left
//   out); DELETE /__fake/requests empties it.
// - Replies are JSON objects {"success": bool, "data": ..., "message"/"error": text}; a body that
//   is not the JSON object a route expects gets 400 with success false.
// - Scripted answers (enqueue) for a route come first, one each, in order; with them a test
//   sets the status, body and delay of the next answers, or drops the connection.
// - Every request is recorded with its headers and body. All members are thread-safe.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/loopback_server.hpp"

namespace norvane::fakes {

// {"success":true,"data":<data>} (plus "message" when given), status 200.
[[nodiscard]] Response account_ok(nlohmann::json data, std::string_view message = {});
// {"success":false,"error":<error>,"message":<error>} with the given status.
[[nodiscard]] Response account_error(unsigned status, std::string_view error);

class FakeAccountService {
 public:
  explicit FakeAccountService(unsigned short port = 0, std::size_t threads = 1);
  ~FakeAccountService();
  FakeAccountService(const FakeAccountService&) = delete;
  FakeAccountService& operator=(const FakeAccountService&) = delete;

  void stop();
  [[nodiscard]] unsigned short port() const;
  [[nodiscard]] std::string base_url() const;
  [[nodiscard]] LoopbackServer& server();

  void add_route(std::string method, std::string path, std::string op, Handler handler);
  void enqueue(std::string method, std::string path, std::string op, Response response);

  [[nodiscard]] std::vector<Request> requests() const;
  [[nodiscard]] std::vector<Request> requests(std::string_view method, std::string_view path,
                                              std::string_view op) const;
  void clear_requests();

  // Bodies of the e-mails accepted by op=send, in order of arrival.
  [[nodiscard]] std::vector<nlohmann::json> sent_emails() const;
  // Fields last reported by op=update-status for a user code (exact case), merged over calls.
  [[nodiscard]] std::optional<nlohmann::json> user_status(const std::string& user_code) const;
  // The address op=update-status answers as `oldIpAddress` until the user reports a new one.
  void set_user_ip(const std::string& user_code, std::string ip);

  // A user who can log in; user name and e-mail are derived from the code when empty.
  void add_user(const std::string& user_code, const std::string& password, std::string user_name = {},
                std::string email = {});
  void set_user_approved(const std::string& user_code, bool approved);
  void set_user_api_key(const std::string& user_code, bool has_key);
  [[nodiscard]] std::optional<bool> user_api_key(const std::string& user_code) const;
  [[nodiscard]] std::optional<std::string> user_password(const std::string& user_code) const;
  [[nodiscard]] std::optional<std::string> user_email(const std::string& user_code) const;
  // The text op=info&startupData=true answers as the user's password hash.
  [[nodiscard]] static std::string password_hash_of(const std::string& user_code);
  // Forgets every refresh token issued so far (they then answer REFRESH_TOKEN_EXPIRED).
  void expire_refresh_tokens();
  // Every token issued, in order (for tests that check a log holds none of them).
  [[nodiscard]] std::vector<std::string> issued_tokens() const;
  // Called with each token as it is issued, outside the service's lock.
  void on_issue(std::function<void(const std::string&)> listener);
  // The user's asset document as last saved (nullopt when none); set_asset_document replaces it.
  [[nodiscard]] std::optional<nlohmann::json> asset_document(const std::string& user_code) const;
  void set_asset_document(const std::string& user_code, const nlohmann::json& document);
  // The user's grid-sessions document as JSON text; nullopt before the first save.
  [[nodiscard]] std::optional<std::string> grid_sessions(const std::string& user_code) const;
  void set_grid_sessions(const std::string& user_code, std::string json_text);
  // The access token of the user's latest login or refresh, empty when none.
  [[nodiscard]] std::string access_token_of(const std::string& user_code) const;

  // Device sync as the service holds it.
  [[nodiscard]] std::optional<nlohmann::json> device_document(const std::string& device_id) const;
  // Lower-cased code of the device's user; nullopt for an unknown device.
  [[nodiscard]] std::optional<std::string> device_owner(const std::string& device_id) const;
  // Queues a command as the phone would, without the ownership check (tests of the executor).
  void queue_command(const std::string& device_id, nlohmann::json command);
  [[nodiscard]] std::vector<nlohmann::json> opportunity_pushes() const;
  // The document text last stored by op (norvane-settings, norvane-assets, grid-sessions).
  [[nodiscard]] std::optional<std::string> user_document(const std::string& user_code, const std::string& op) const;

 private:
  void add_onchain_sources();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvane::fakes
