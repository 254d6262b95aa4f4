/*
 * Imitates an account service over loopback HTTP, with users, logins, device sync, saved documents
 * and a few fixed outside data sources. A request reaches Impl::dispatch through the server's
 * fallback, which answers with a queued scripted response if one matches and otherwise runs the
 * registered handler. Handlers and the public accessors share the maps in Impl under one
 * non-recursive mutex, so code that holds it must not call a helper that locks it again. Logging
 * in, registering or refreshing issues tokens; profile updates and grid sessions need the user's
 * latest access token, while sync calls and the settings and assets documents accept earlier ones
 * too.
 */
#include "account/fake_account.hpp"

#include <openssl/rand.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <variant>

namespace norvane::fakes {

namespace {
using RouteKey = std::tuple<std::string, std::string, std::string>;

// The op query parameter is part of the key: POST /api/user?op=login becomes {POST, /api/user,
// login}. A missing op counts as empty, so a route registered with an empty op does not match a
// request that carries another one.
RouteKey key_of(const Request& req) { return {req.method, req.path, req.query_param("op").value_or("")}; }

std::string lower(std::string s) {
  // The cast to unsigned char matters: tolower is undefined for negative values, which plain char
  // can hold for non-ASCII bytes.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Returns the prefix plus 36 hex digits from 18 random bytes, so an access token with "acc-" has
// 40 characters. A failing random source throws instead of yielding a predictable token.
std::string random_token(const char* prefix) {
  unsigned char bytes[18];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("RAND_bytes failed");
  static const char* hex = "0123456789abcdef";
  std::string out = prefix;
  for (unsigned char b : bytes) {
    // High half first: byte 0xA7 becomes "a7".
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// user_register and add_user fill this by position, so the first four fields must keep their
// order; the two flags then take their defaults.
struct User {
  // In the spelling given at creation; the users map holds the lower-cased form as its key.
  std::string code;
  std::string password;
  std::string name;
  std::string email;
  // When false, both logins answer 403 even with the right password, and a validateOnly check
  // reports the user as inactive.
  bool approved = true;
  bool api_key = false;
};

// What the service keeps in place of a password; the shape of a bcrypt hash, so a client that
// hands it on would show it.
std::string hash_of(const std::string& code) {
  // The result depends on the code alone, not on the password. The prefix has 29 characters, so a
  // code of 3 gets 28 x's to reach 60, and a code longer than 31 is cut.
  std::string h = "$2b$10$fakehashfakehashfakeha";
  h += code;
  h.resize(60, 'x');
  return h;
}

bool json_true(const nlohmann::json& j, const char* key) {
  // A string "true", the number 1, a missing key and a body that failed to parse all count as
  // false. The contains check must come first, since operator[] on a const object requires the key
  // to exist.
  return j.is_object() && j.contains(key) && j[key].is_boolean() && j[key].get<bool>();
}
}  // namespace

Response account_ok(nlohmann::json data, std::string_view message) {
  // Null data still appears as "data":null, while an empty message leaves its field out.
  nlohmann::json body = {{"success", true}, {"data", std::move(data)}};
  if (!message.empty()) body["message"] = message;
  return Response::json(200, body.dump());
}

Response account_error(unsigned status, std::string_view error) {
  // The same text goes into both error and message, so a client that reads either one finds it.
  return Response::json(status, nlohmann::json{{"success", false}, {"error", error}, {"message", error}}.dump());
}

struct FakeAccountService::Impl {
  // Guards the state below apart from the server. It is not recursive: find_user and status_of
  // expect it held, while token_owner, session_owner, issue, record and sync_caller take it
  // themselves and must be called without it.
  mutable std::mutex mu;
  std::map<RouteKey, Handler> routes;
  // One-time answers, used up in the order they were queued, ahead of the route with the same key.
  std::map<RouteKey, std::deque<Response>> scripts;
  std::vector<nlohmann::json> emails;
  // Keyed by the userCode exactly as the request spelled it, unlike users; status_of bridges the
  // difference in letter case.
  std::map<std::string, nlohmann::json> statuses;
  std::map<std::string, std::string> ips;
  std::map<std::string, User> users;                  // by lower-cased code
  std::map<std::string, std::string> refresh_owners;  // refresh token -> lower-cased code
  // A new login or refresh overwrites the entry, after which token_owner no longer knows the
  // previous token.
  std::map<std::string, std::string> access_tokens;   // lower-cased code -> latest access token
  // Entries are added and not removed, so an older login stays usable for sync after a newer one.
  std::map<std::string, std::string> session_users;   // every access token issued -> lower-cased code
  // Access and refresh tokens together, in the order they were issued.
  std::vector<std::string> issued;
  std::function<void(const std::string&)> issue_listener;
  // One synced device. A push replaces the document but leaves the queued commands in place.
  struct Device {
    std::string owner;  // lower-cased code of the user whose token first wrote it
    nlohmann::json document = nlohmann::json::object();
    std::deque<nlohmann::json> commands;
  };
  std::map<std::string, Device> devices;                                    // by device id
  std::vector<nlohmann::json> opportunity_pushes;                           // bodies, in order
  std::map<std::pair<std::string, std::string>, nlohmann::json> documents;  // (lower code, op) -> text
  std::map<std::string, std::string> grid_sessions;  // lower-cased code -> the document's JSON text
  bool onchain_down = false;                         // the on-chain sources answer 503
  // Last member: destroyed (and its threads joined) before the state its handlers use.
  LoopbackServer server;

  Impl(unsigned short port, std::size_t threads) : server(port, threads) {}

  // Picks the answer under the lock but runs the handler after releasing it, because handlers lock
  // mu themselves and would otherwise deadlock. The handler is copied out, so replacing the route
  // meanwhile does not affect a call in progress.
  Response dispatch(const Request& req) {
    Handler handler;
    {
      std::lock_guard lock(mu);
      auto key = key_of(req);
      // A used-up script leaves an empty queue in the map, so finding the key is not enough. With
      // two queued answers, the third request falls through to the route.
      if (auto it = scripts.find(key); it != scripts.end() && !it->second.empty()) {
        Response r = std::move(it->second.front());
        it->second.pop_front();
        return r;
      }
      if (auto it = routes.find(key); it != routes.end()) handler = it->second;
    }
    if (!handler) return account_error(404, "Not found");
    return handler(req);
  }

  Response send_email(const Request& req) {
    // With exceptions turned off, malformed JSON yields a discarded value. That is not an object,
    // so the next check answers 400 for it as well; the other handlers rely on the same behaviour.
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) return account_error(400, "Invalid JSON body");
    // Checked in this order, and the first failure is the one named: a body lacking both to and
    // subject reports "to".
    for (const char* field : {"to", "subject", "body"})
      if (!body.contains(field) || !body[field].is_string())
        return account_error(400, std::string("Missing field: ") + field);
    {
      std::lock_guard lock(mu);
      // Nothing is sent; the body is kept whole for sent_emails.
      emails.push_back(body);
    }
    return account_ok({{"to", body["to"]}}, "Email sent");
  }

  // In seconds, 24 hours. It is only reported to the client: no code here ends an access token
  // after that time.
  static constexpr long kExpiresIn = 86'400;

  // The user when the code and password match; nullopt answers 401.
  std::optional<User> check_login(const nlohmann::json& body, const char* code_key) {
    // The two login routes name the field differently (userCode and username), hence code_key. Its
    // value may also be a user name, since find_user accepts both.
    if (!body.is_object() || !body.contains(code_key) || !body[code_key].is_string() || !body.contains("password") ||
        !body["password"].is_string())
      return std::nullopt;
    std::lock_guard lock(mu);
    const User* user = find_user(body[code_key].get<std::string>());
    if (!user || user->password != body["password"].get<std::string>()) return std::nullopt;
    // A copy, so the caller can go on using it after the lock is released.
    return *user;
  }

  // By code or by user name, case-insensitively. Caller holds mu.
  User* find_user(const std::string& code_or_name) {
    // A code match wins over a name match. Names are not indexed, so they are searched one by one.
    // The pointer leads into the map and should be used only while mu is held, since another
    // thread may change the user.
    const auto key = lower(code_or_name);
    if (auto it = users.find(key); it != users.end()) return &it->second;
    for (auto& [_, u] : users)
      if (lower(u.name) == key) return &u;
    return nullptr;
  }

  // The user whose latest access token this request carries (Authorization Bearer or Cookie).
  std::optional<std::string> token_owner(const Request& req) {
    // A "Bearer " prefix is removed, but a bare token in Authorization works too. The Cookie
    // header counts only when Authorization is absent or empty, and its whole value must equal the
    // token: a name=token pair does not match.
    std::string token = req.header("Authorization").value_or("");
    if (token.rfind("Bearer ", 0) == 0) token = token.substr(7);
    else if (token.empty()) token = req.header("Cookie").value_or("");
    // Reached with an empty token when neither header is present, or when "Bearer " has nothing
    // after it.
    if (token.empty()) return std::nullopt;
    std::lock_guard lock(mu);
    for (const auto& [code, t] : access_tokens)
      if (t == token) return code;
    return std::nullopt;
  }

  // The user of any session issued so far: a desktop and a phone each keep their own login.
  std::optional<std::string> session_owner(const Request& req) {
    // Stricter about the header than token_owner: the Bearer prefix is required and Cookie is not
    // read. It is looser about age, since tokens replaced by a later login are still found.
    std::string token = req.header("Authorization").value_or("");
    if (token.rfind("Bearer ", 0) != 0) return std::nullopt;
    token = token.substr(7);
    std::lock_guard lock(mu);
    auto it = session_users.find(token);
    if (it == session_users.end()) return std::nullopt;
    return it->second;
  }

  void record(const std::vector<std::string>& tokens) {
    std::function<void(const std::string&)> listener;
    {
      std::lock_guard lock(mu);
      issued.insert(issued.end(), tokens.begin(), tokens.end());
      // Copied so it can be called without the lock; a listener may then call accessors such as
      // issued_tokens without deadlocking. By that time the tokens are already in the list.
      listener = issue_listener;
    }
    if (listener)
      for (const auto& t : tokens) listener(t);
  }

  // Stores the tokens before announcing them, so a listener that uses one at once finds it valid.
  // Earlier refresh tokens of the user stay valid, while the latest access token is replaced.
  std::pair<std::string, std::string> issue(const User& user) {
    auto access = random_token("acc-");
    auto refresh = random_token("ref-");
    {
      std::lock_guard lock(mu);
      refresh_owners[refresh] = lower(user.code);
      access_tokens[lower(user.code)] = access;
      session_users[access] = lower(user.code);
    }
    record({access, refresh});
    return {access, refresh};
  }

  Response user_login(const Request& req) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    // Checked ahead of the validateOnly branch, because both paths need the result.
    auto user = check_login(body, "userCode");
    if (json_true(body, "validateOnly")) {
      // A credential check: no session is issued.
      if (!user) return account_error(401, "Invalid credentials");
      // An inactive user with the right password gets 200 here, with isValid false and isInactive
      // true, while a real login by the same user is refused with 403.
      return Response::json(
          200, nlohmann::json{{"success", true}, {"isValid", user->approved}, {"isInactive", !user->approved}}.dump());
    }
    if (!user) return account_error(401, "Invalid credentials");
    if (!user->approved) return account_error(403, "User is not active");
    auto [access, refresh] = issue(*user);
    // This reply is flat, with names such as token and UserCode. auth_login puts the same facts
    // inside data under access_token and user_code, so a change to one shape does not carry over
    // to the other.
    nlohmann::json reply = {{"success", true},
                            {"isAllowed", true},
                            {"user", {{"UserCode", user->code}, {"UserName", user->name}, {"Email", user->email}}},
                            {"token", access},
                            {"refreshToken", refresh}};
    return Response::json(200, reply.dump());
  }

  Response auth_login(const Request& req) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    auto user = check_login(body, "username");
    if (!user) return account_error(401, "Invalid credentials");
    // Checked after the password, so a wrong password on an inactive account gets 401 and not 403.
    if (!user->approved) return account_error(403, "User is not active");
    auto [access, refresh] = issue(*user);
    nlohmann::json data = {{"access_token", access},
                           {"refresh_token", refresh},
                           {"expires_in", kExpiresIn},
                           {"user",
                            {{"user_code", user->code},
                             {"user_name", user->name},
                             {"email", user->email},
                             {"is_api_key", user->api_key},
                             {"is_allowed", true},
                             {"is_active", true}}}};
    return account_ok(std::move(data), "Login successful");
  }

  Response auth_refresh(const Request& req) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("refresh_token") || !body["refresh_token"].is_string())
      return account_error(400, "refresh_token is required");
    std::string code;
    {
      // The refresh token is looked up but not used up: it can be exchanged again until
      // expire_refresh_tokens clears the map.
      std::lock_guard lock(mu);
      auto it = refresh_owners.find(body["refresh_token"].get<std::string>());
      if (it != refresh_owners.end()) code = it->second;
    }
    // Still empty when the token was not found. This 401 carries a code field that the other 401
    // answers lack, so a client can tell an ended session from wrong credentials.
    if (code.empty())
      return Response::json(
          401, nlohmann::json{{"success", false}, {"error", "Refresh token expired"}, {"code", "REFRESH_TOKEN_EXPIRED"}}
                   .dump());
    auto access = random_token("acc-");
    {
      std::lock_guard lock(mu);
      // The replaced token stops working for token_owner but stays in session_users. No new
      // refresh token is issued, so the client keeps the one it has.
      access_tokens[code] = access;
      session_users[access] = code;
    }
    record({access});
    return account_ok({{"access_token", access}, {"expires_in", kExpiresIn}});
  }

  Response update_status(const Request& req) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) return account_error(400, "Invalid JSON body");
    std::string user = req.query_param("userCode").value_or("");
    // The body's userCode is used only when the query has none or an empty one.
    if (user.empty() && body.contains("userCode") && body["userCode"].is_string()) user = body["userCode"];
    if (user.empty()) return account_error(400, "userCode is required");
    nlohmann::json old_ip = nullptr;
    {
      std::lock_guard lock(mu);
      // The old address must be read before the next line overwrites it. If a user reports address
      // A and then B, the second reply carries A; the first carries null unless set_user_ip stored
      // one.
      if (auto it = ips.find(user); it != ips.end()) old_ip = it->second;
      if (body.contains("ipAddress") && body["ipAddress"].is_string()) ips[user] = body["ipAddress"];
      auto& status = statuses[user];
      if (!status.is_object()) status = nlohmann::json::object();
      // Merges at the top level: a report of isActive followed by one of isUser leaves both, and a
      // repeated key takes the newer value. Nested objects are replaced whole.
      status.update(body);
      if (body.contains("hasApiKey") && body["hasApiKey"].is_boolean())
        if (User* u = find_user(user)) u->api_key = body["hasApiKey"].get<bool>();
    }
    nlohmann::json reply = {{"success", true},
                            {"message", "User status updated"},
                            {"data", {{"userCode", user}}},
                            {"oldIpAddress", old_ip}};
    return Response::json(200, reply.dump());
  }

  // The latest reported status of a user, under any letter case of the code. Caller holds mu.
  nlohmann::json status_of(const std::string& code) {
    // Joins the reports filed under spellings such as ABC and abc, so a field reported under just
    // one of them is still found.
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [c, st] : statuses)
      if (lower(c) == lower(code)) out.update(st);
    return out;
  }

  Response user_info(const Request& req) {
    const auto code = req.query_param("userCode").value_or("");
    // Held to the end of the handler, because user points into the map.
    std::lock_guard lock(mu);
    const User* user = find_user(code);
    // Answers 200 with exists false for an unknown user, where the other two forms answer 404. It
    // also takes precedence when startupData is given in the same query.
    if (req.query_param("checkOnly") == "true") {
      if (!user) return Response::json(200, nlohmann::json{{"success", true}, {"exists", false}}.dump());
      return Response::json(
          200,
          nlohmann::json{{"success", true}, {"exists", true}, {"userCode", user->code}, {"isApiKey", user->api_key}}
              .dump());
    }
    if (!user) return account_error(404, "User not found");
    if (req.query_param("startupData") == "true")
      return account_ok({{"passwordHash", hash_of(user->code)}, {"isApiKey", user->api_key}});
    const auto st = status_of(user->code);
    // IsActive comes from the reported status and not from the approved flag, so an approved user
    // without any report reads as false. IsApiKey comes from the user record.
    nlohmann::json reply = {{"UserCode", user->code},    {"UserName", user->name},
                            {"Email", user->email},      {"IsActive", json_true(st, "isActive")},
                            {"IsApiKey", user->api_key}, {"IsUser", json_true(st, "isUser")}};
    if (st.contains("machineId") && st["machineId"].is_string()) reply["MachineId"] = st["machineId"];
    return Response::json(200, reply.dump());
  }

  Response user_update(const Request& req) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("userCode") || !body["userCode"].is_string())
      return account_error(400, "userCode is required");
    // token_owner locks mu, so this has to come before the lock below.
    const auto owner = token_owner(req);
    // The body must name the user by code: the token's owner is a lower-cased code, and a user
    // name is not resolved here.
    if (!owner || *owner != lower(body["userCode"].get<std::string>())) return account_error(401, "Unauthorized");
    std::lock_guard lock(mu);
    User* user = find_user(*owner);
    if (!user) return account_error(404, "User not found");
    if (body.contains("password") && body["password"].is_string()) user->password = body["password"];
    // The email changes only if the query carries userCode as well; the password above needs no
    // such parameter. Tokens issued earlier stay valid after either change.
    if (req.query_param("userCode") && body.contains("email") && body["email"].is_string()) user->email = body["email"];
    return account_ok(nullptr, "User updated");
  }

  Response user_register(const Request& req) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    // An empty string is refused like a missing field. A body that is no object at all is reported
    // as a missing userCode.
    for (const char* field : {"userCode", "userName", "password", "email"})
      if (!body.is_object() || !body.contains(field) || !body[field].is_string() ||
          body[field].get<std::string>().empty())
        return account_error(400, std::string("Missing field: ") + field);
    User user{body["userCode"], body["password"], body["userName"], body["email"]};
    {
      // The checks and the insert share one lock; otherwise two simultaneous registrations with
      // the same name could both pass.
      std::lock_guard lock(mu);
      if (users.count(lower(user.code))) return account_error(409, "User code already exists");
      for (const auto& [_, u] : users) {
        if (lower(u.name) == lower(user.name)) return account_error(409, "User name already exists");
        if (lower(u.email) == lower(user.email)) return account_error(409, "Email already exists");
      }
      users[lower(user.code)] = user;
    }
    // Outside the block above, since issue locks mu. The new user is approved by default and can
    // log in again straight away.
    auto [access, refresh] = issue(user);
    return Response::json(200, nlohmann::json{{"success", true},
                                              {"message", "User registered"},
                                              {"token", access},
                                              {"refreshToken", refresh},
                                              {"expiresIn", kExpiresIn}}
                                   .dump());
  }

  // The caller's own document only: the token must be the latest of the user in the query.
  std::optional<std::string> document_owner(const Request& req) {
    // An empty userCode is refused, and letter case does not matter. Uses token_owner, so a second
    // login shuts the first one out of the grid sessions.
    const auto code = lower(req.query_param("userCode").value_or(""));
    const auto owner = token_owner(req);
    if (code.empty() || !owner || *owner != code) return std::nullopt;
    return code;
  }

  // The page reads the document itself, from its own origin: answers carry the CORS headers
  // the browser asks for, and a preflight is answered without a token.
  static Response with_cors(const Request& req, Response r) {
    // Repeats the caller's origin, or "*" when none was sent. Because the answer then differs by
    // origin, Vary tells caches not to reuse it for another one.
    r.with_header("Access-Control-Allow-Origin", req.header("Origin").value_or("*"));
    r.with_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    r.with_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
    r.with_header("Vary", "Origin");
    return r;
  }

  Response grid_sessions_get(const Request& req) {
    const auto code = document_owner(req);
    // The refusal needs the CORS headers too, or the browser would hide the 401 from the page.
    if (!code) return with_cors(req, account_error(401, "Unauthorized"));
    std::lock_guard lock(mu);
    auto it = grid_sessions.find(*code);
    // A user without saved sessions gets the text "[]", not null. The sessions field holds JSON as
    // a string, so the client has to parse it a second time.
    const std::string text = it == grid_sessions.end() ? "[]" : it->second;
    return with_cors(req, Response::json(200, nlohmann::json{{"success", true}, {"sessions", text}}.dump()));
  }

  Response grid_sessions_post(const Request& req) {
    const auto code = document_owner(req);
    if (!code) return account_error(401, "Unauthorized");
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("sessions")) return account_error(400, "sessions is required");
    // The list as JSON text or as an array; kept as text, as the service stores it.
    std::string text;
    if (body["sessions"].is_string()) {
      text = body["sessions"].get<std::string>();
      // The parse only checks that the text is a list. The text itself is stored as received,
      // whereas an array in the body is written out afresh and may differ in spacing and key
      // order.
      if (!nlohmann::json::parse(text, nullptr, false).is_array()) return account_error(400, "sessions is no list");
    } else if (body["sessions"].is_array()) {
      text = body["sessions"].dump();
    } else {
      return account_error(400, "sessions is no list");
    }
    std::lock_guard lock(mu);
    grid_sessions[*code] = std::move(text);
    return account_ok(nullptr, "Grid sessions saved");
  }

  Response check_unique(const Request& req) {
    const auto field = req.query_param("field").value_or("");
    const auto value = lower(req.query_param("value").value_or(""));
    // The field name must match exactly, unlike the value, which is compared without regard to
    // case, the same rule user_register applies.
    if (field != "UserName" && field != "Email") return account_error(400, "Unknown field");
    std::lock_guard lock(mu);
    bool unique = true;
    for (const auto& [_, u] : users)
      if (lower(field == "UserName" ? u.name : u.email) == value) unique = false;
    return Response::json(200, nlohmann::json{{"success", true}, {"isUnique", unique}}.dump());
  }

  // ---- device sync: documents and command queues bound to the token's user ----

  struct SyncCaller {
    // The lower-cased user code, comparable with Device::owner.
    std::string owner;
    // Exactly as sent; device ids are case-sensitive.
    std::string device;
  };
  // The token's user and the device id, or the refusal: 401 without a known token, 400 without a
  // device id, 403 for a device another user's token wrote first.
  std::variant<SyncCaller, Response> sync_caller(const Request& req, bool must_exist) {
    // Looked up before mu is taken below, since session_owner locks it. The lock taken here ends
    // on return, so each sync handler locks again for its own work. With must_exist false, an
    // unknown device is let through.
    auto owner = session_owner(req);
    if (!owner) return account_error(401, "Unauthorized");
    auto device = req.query_param("deviceId").value_or("");
    if (device.empty()) return account_error(400, "deviceId is required");
    std::lock_guard lock(mu);
    auto it = devices.find(device);
    if (it == devices.end()) {
      if (must_exist) return account_error(404, "Device not found");
    } else if (it->second.owner != *owner) {
      return account_error(403, "Device belongs to another user");
    }
    return SyncCaller{*owner, device};
  }

  Response sync_push(const Request& req) {
    auto caller = sync_caller(req, false);
    // A Response in the variant is the refusal and goes back unchanged; the other sync handlers
    // use the same pattern.
    if (auto* r = std::get_if<Response>(&caller)) return *r;
    const auto& c = std::get<SyncCaller>(caller);
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) return account_error(400, "Invalid JSON body");
    std::lock_guard lock(mu);
    // Creates the device on its first push, which makes this user its owner. For a known device
    // the entry is reused, so commands waiting in its queue survive.
    auto& device = devices[c.device];
    device.owner = c.owner;
    device.document = std::move(body);
    return Response::json(200, R"({"success":true})");
  }

  Response sync_opportunity(const Request& req) {
    auto caller = sync_caller(req, true);
    if (auto* r = std::get_if<Response>(&caller)) return *r;
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("opportunity")) return account_error(400, "opportunity is required");
    std::lock_guard lock(mu);
    // Just the body is kept, without the device id from the query.
    opportunity_pushes.push_back(std::move(body));
    return Response::json(200, R"({"success":true})");
  }

  Response sync_delete(const Request& req) {
    auto caller = sync_caller(req, false);
    if (auto* r = std::get_if<Response>(&caller)) return *r;
    const auto& c = std::get<SyncCaller>(caller);
    // The userCode parameter is optional, but when present it must name the token's user.
    if (auto code = req.query_param("userCode"); code && !code->empty() && lower(*code) != c.owner)
      return account_error(403, "userCode is not the token's user");
    std::lock_guard lock(mu);
    // Deleting an unknown device also succeeds, so a repeated call does no harm. The waiting
    // commands go with the device, and the id is then free for whoever pushes it first.
    devices.erase(c.device);
    return Response::json(200, R"({"success":true})");
  }

  Response sync_migrate(const Request& req) {
    auto caller = sync_caller(req, false);
    if (auto* r = std::get_if<Response>(&caller)) return *r;
    const auto& c = std::get<SyncCaller>(caller);
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("newDeviceId") || !body["newDeviceId"].is_string())
      return account_error(400, "newDeviceId is required");
    const std::string to = body["newDeviceId"];
    std::lock_guard lock(mu);
    // The target id needs its own ownership check, because sync_caller looked at the old id only.
    if (auto other = devices.find(to); other != devices.end() && other->second.owner != c.owner)
      return account_error(403, "Device belongs to another user");
    // Migrating to the same id leaves the device as it is. Otherwise document and queue move
    // together and replace whatever the target id held before.
    if (auto from = devices.find(c.device); from != devices.end() && from->first != to) {
      // Taken out before the erase, which destroys the element and makes the iterator invalid.
      Device moved = std::move(from->second);
      devices.erase(from);
      devices[to] = std::move(moved);
    }
    // Also covers an unknown source device: the new id is then created with an empty document and
    // this user as owner.
    devices[to].owner = c.owner;
    return Response::json(200, R"({"success":true})");
  }

  // Hands out and removes the queued commands.
  Response sync_poll(const Request& req) {
    auto caller = sync_caller(req, false);
    if (auto* r = std::get_if<Response>(&caller)) return *r;
    const auto& c = std::get<SyncCaller>(caller);
    nlohmann::json commands = nlohmann::json::array();
    std::lock_guard lock(mu);
    // Uses find and not operator[], so polling an unknown device returns an empty list without
    // creating it.
    if (auto it = devices.find(c.device); it != devices.end()) {
      // Oldest first, and each command is handed out once: with a and b queued, the first poll
      // returns both and the next one returns none.
      for (auto& cmd : it->second.commands) commands.push_back(std::move(cmd));
      it->second.commands.clear();
    }
    return Response::json(200, nlohmann::json{{"success", true}, {"commands", std::move(commands)}}.dump());
  }

  // The phone's side: queue a command for a device of the token's user, read its document.
  Response sync_queue_command(const Request& req) {
    auto caller = sync_caller(req, true);
    if (auto* r = std::get_if<Response>(&caller)) return *r;
    const auto& c = std::get<SyncCaller>(caller);
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("cmd") || !body["cmd"].is_string())
      return account_error(400, "cmd is required");
    // A missing or non-object payload becomes {}, so the polling device always receives an object
    // from this route.
    if (!body.contains("payload") || !body["payload"].is_object()) body["payload"] = nlohmann::json::object();
    if (!body.contains("cmdId") || !body["cmdId"].is_string()) body["cmdId"] = random_token("cmd-");
    // Copied before the body is moved into the queue, because the reply still needs it.
    const std::string id = body["cmdId"];
    std::lock_guard lock(mu);
    devices[c.device].commands.push_back(std::move(body));
    return account_ok({{"cmdId", id}});
  }

  Response sync_read(const Request& req) {
    auto caller = sync_caller(req, true);
    if (auto* r = std::get_if<Response>(&caller)) return *r;
    std::lock_guard lock(mu);
    // A device that exists but was never pushed, such as one created by a migration, returns {}.
    return account_ok(devices[std::get<SyncCaller>(caller).device].document);
  }

  // ---- per-user documents: only the token's own user reads and writes them ----

  static const char* document_key(const std::string& op) {
    // Names the JSON field that carries the document in both directions: a settings document is
    // posted and returned under "settings".
    if (op == "norvane-settings") return "settings";
    if (op == "norvane-assets") return "assets";
    return "sessions";
  }

  Response user_document(const Request& req) {
    const auto op = req.query_param("op").value_or("");
    const auto code = lower(req.query_param("userCode").value_or(""));
    auto owner = session_owner(req);
    // The token may come from any of the user's logins, but the query must name that same user.
    if (!owner || code.empty() || *owner != code) return account_error(401, "Unauthorized");
    const char* key = document_key(op);
    if (req.method == "GET") {
      std::lock_guard lock(mu);
      auto it = documents.find({code, op});
      // A document that was never saved is answered as null with status 200, not as an error.
      return Response::json(
          200, nlohmann::json{{"success", true}, {key, it == documents.end() ? nlohmann::json() : it->second}}.dump());
    }
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    // The value must be a string and is stored as it came; whether it holds valid JSON is not
    // checked.
    if (!body.is_object() || !body.contains(key) || !body[key].is_string())
      return account_error(400, std::string(key) + " must be a JSON text");
    std::lock_guard lock(mu);
    documents[{code, op}] = body[key];
    return Response::json(200, R"({"success":true})");
  }
};

FakeAccountService::FakeAccountService(unsigned short port, std::size_t threads)
    : impl_(std::make_unique<Impl>(port, threads)) {
  // The stored lambdas keep a plain pointer to Impl, which owns the server and the routes and so
  // outlives them. A shared owner held in there would form a cycle and never be freed.
  impl_->server.set_fallback([impl = impl_.get()](const Request& req) { return impl->dispatch(req); });
  add_route("POST", "/api/email", "send", [impl = impl_.get()](const Request& req) { return impl->send_email(req); });
  add_route("POST", "/api/user", "update-status",
            [impl = impl_.get()](const Request& req) { return impl->update_status(req); });
  add_route("POST", "/api/user", "login", [impl = impl_.get()](const Request& req) { return impl->user_login(req); });
  add_route("POST", "/api/auth", "login", [impl = impl_.get()](const Request& req) { return impl->auth_login(req); });
  add_route("POST", "/api/auth", "refresh",
            [impl = impl_.get()](const Request& req) { return impl->auth_refresh(req); });
  add_route("GET", "/api/user", "info", [impl = impl_.get()](const Request& req) { return impl->user_info(req); });
  add_route("POST", "/api/user", "update", [impl = impl_.get()](const Request& req) { return impl->user_update(req); });
  add_route("POST", "/api/user", "register",
            [impl = impl_.get()](const Request& req) { return impl->user_register(req); });
  add_route("GET", "/api/user", "check-unique",
            [impl = impl_.get()](const Request& req) { return impl->check_unique(req); });
  // Turns a member function pointer into a route handler. The capture of this is used only while
  // the constructor runs; the stored handler holds the Impl pointer instead.
  const auto route = [this](const char* method, const char* path, const char* op,
                            Response (Impl::*handler)(const Request&)) {
    add_route(method, path, op, [impl = impl_.get(), handler](const Request& req) { return (impl->*handler)(req); });
  };
  route("POST", "/api/sync", "push", &Impl::sync_push);
  route("POST", "/api/sync", "sendOpportunityPush", &Impl::sync_opportunity);
  route("POST", "/api/sync", "delete", &Impl::sync_delete);
  route("POST", "/api/sync", "migrateUserDevice", &Impl::sync_migrate);
  route("GET", "/api/sync", "pollCommands", &Impl::sync_poll);
  route("POST", "/api/sync", "queueCommand", &Impl::sync_queue_command);
  route("GET", "/api/sync", "read", &Impl::sync_read);
  // One handler serves both operations and both methods, telling them apart by the request's op
  // and method.
  for (const char* op : {"norvane-settings", "norvane-assets"}) {
    route("GET", "/api/user", op, &Impl::user_document);
    route("POST", "/api/user", op, &Impl::user_document);
  }
  add_route("GET", "/api/user", "grid-sessions",
            [impl = impl_.get()](const Request& req) { return impl->grid_sessions_get(req); });
  add_route("POST", "/api/user", "grid-sessions",
            [impl = impl_.get()](const Request& req) { return impl->grid_sessions_post(req); });
  add_route("OPTIONS", "/api/user", "grid-sessions",
            [](const Request& req) { return Impl::with_cors(req, Response::text(204, "")); });
  // A news search feed for the order dialog's headlines, with hostile texts a page must show as
  // text: markup in a title and a source, and a link that is not http(s).
  add_route("GET", "/rss/search", "", [](const Request& req) {
    const std::string q = req.query_param("q").value_or("");
    std::string base;
    // Takes the first word of the query, up to a plus sign or space, and keeps its letters and
    // digits: "BTC+crypto" gives "BTC". Without a separator the whole query is used.
    for (const char c : q.substr(0, q.find_first_of("+ ")))
      if (std::isalnum(static_cast<unsigned char>(c))) base += c;
    std::string body = R"(<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel><title>news</title>)";
    // A word of more than 20 characters is left out of the headline.
    body += "<item><title>" + std::string(base.size() <= 20 ? base : "") +
            " fake headline one - Fake Wire</title><link>https://news.invalid/one</link>"
            "<pubDate>Mon, 01 Jan 2024 10:00:00 GMT</pubDate></item>";
    body +=
        "<item><title><![CDATA[<img src=x onerror=alert(1)> - <b>Bold Source</b>]]></title>"
        "<link>javascript:alert(2)</link><pubDate>Sun, 31 Dec 2023 10:00:00 GMT</pubDate></item>";
    body += "</channel></rss>";
    return Response::text(200, std::move(body), "application/rss+xml");
  });
  // Control: GET /__fake/requests answers what reached the service, in order of arrival, without
  // the control requests and without headers or bodies (they carry passwords and tokens) but for
  // a mail's recipient and subject; DELETE /__fake/requests empties the log.
  add_route("GET", "/__fake/requests", "", [impl = impl_.get()](const Request&) {
    auto list = nlohmann::json::array();
    for (const auto& r : impl->server.requests()) {
      if (r.path.rfind("/__fake/", 0) == 0) continue;
      nlohmann::json entry = {{"method", r.method},
                              {"path", r.path},
                              {"op", r.query_param("op").value_or("")},
                              {"userCode", r.query_param("userCode").value_or("")},
                              {"sequence", r.sequence}};
      // A mail's recipient and subject, so a run can tell its own mails from the page's.
      if (r.path == "/api/email") {
        // The logged body may be malformed, since requests are recorded whether or not send_email
        // accepted them; such a mail is listed without recipient and subject.
        const auto mail = nlohmann::json::parse(r.body, nullptr, false);
        if (mail.is_object())
          for (const char* key : {"to", "subject"})
            if (mail.contains(key) && mail[key].is_string()) entry[key] = mail[key];
      }
      list.push_back(std::move(entry));
    }
    return Response::json(200, list.dump());
  });
  add_route("DELETE", "/__fake/requests", "", [impl = impl_.get()](const Request&) {
    // Clears the same log that requests() reads, so a caller in this process loses its entries
    // too.
    impl->server.clear_requests();
    return Response::json(200, R"({"ok":true})");
  });
  add_onchain_sources();
}

// The on-chain page's outside sources with fixed figures, so a run can tell a fetched figure from
// a made-up one: the fear-and-greed index 30 days (newest first, today's value 41), the exchange's
// taker and long/short ratios (24 four-hour points, latest taker buy share 52.38 %, long share
// 53.1 %), the Ethereum gas price (25 Gwei) and the DeFi TVL (91.2 billion USD). The page asks
// from its own origin, so each answer and the JSON-RPC preflight carry CORS headers.
void FakeAccountService::add_onchain_sources() {
  Impl* impl = impl_.get();
  // Wraps a source: make runs only while the sources are up, and after the lock is released. The
  // 503 also gets CORS headers, so the page can see the status and not just a failed fetch.
  const auto answer = [impl](const Request& req, auto&& make) {
    bool down = false;
    {
      std::lock_guard lock(impl->mu);
      down = impl->onchain_down;
    }
    return Impl::with_cors(req, down ? Response::json(503, R"({"error":"unavailable"})") : make());
  };
  add_route("GET", "/fng/", "", [answer](const Request& req) {
    return answer(req, [] {
      nlohmann::json data = nlohmann::json::array();
      constexpr std::int64_t kToday = 1'765'843'200;  // a midnight, seconds
      for (int i = 0; i < 30; ++i) {
        // Varies the figures without randomness: days 0 to 4 give 41, 48, 55, 62 and 46, and the
        // values stay between 41 and 63. Changing the first term changes today's value and may
        // change its label below.
        const int value = 41 + (i * 7) % 23;
        data.push_back({{"value", std::to_string(value)},
                        {"value_classification", value < 46   ? "Fear"
                                                 : value < 55 ? "Neutral"
                                                              : "Greed"},
                        {"timestamp", std::to_string(kToday - std::int64_t{i} * 86'400)}});
      }
      return Response::json(200, nlohmann::json{{"name", "Fear and Greed Index"}, {"data", data}}.dump());
    });
  });
  const auto ratios = [answer](const char* field, double latest, double older) {
    // Captured by value, because the returned handler runs long after this call and its parameters
    // are gone.
    return [answer, field, latest, older](const Request& req) {
      return answer(req, [field, latest, older] {
        nlohmann::json list = nlohmann::json::array();
        constexpr std::int64_t kStart = 1'765'843'200'000;  // milliseconds
        for (int i = 0; i < 24; ++i) {
          char text[32];
          // Points run from oldest to newest, the reverse of the index above, so the last one
          // carries the latest figure. Numbers are sent as text: 1.1 becomes "1.1000", and a
          // buy/sell ratio of 1.1 means a buy share of 1.1 / 2.1 = 52.38 %.
          std::snprintf(text, sizeof text, "%.4f", i == 23 ? latest : older);
          list.push_back({{"symbol", "BTCUSDT"}, {field, text}, {"timestamp", kStart + std::int64_t{i} * 14'400'000}});
        }
        return Response::json(200, list.dump());
      });
    };
  };
  add_route("GET", "/futures/data/takerlongshortRatio", "", ratios("buySellRatio", 1.1, 1.0));
  add_route("GET", "/futures/data/globalLongShortAccountRatio", "", ratios("longAccount", 0.531, 0.52));
  add_route("POST", "/rpc", "", [answer](const Request& req) {
    return answer(req, [&req] {
      const auto body = nlohmann::json::parse(req.body, nullptr, false);
      // The object check must come first, as value() throws on anything else. An unknown method is
      // answered with status 200, since JSON-RPC reports its errors in the body.
      if (!body.is_object() || body.value("method", "") != "eth_gasPrice")
        return Response::json(200, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found"}})");
      // Hexadecimal wei: 0x5d21dba00 is 25,000,000,000, or 25 Gwei. The id is fixed at 1 and not
      // taken from the request.
      return Response::json(200, R"({"jsonrpc":"2.0","id":1,"result":"0x5d21dba00"})");
    });
  });
  add_route("OPTIONS", "/rpc", "", [](const Request& req) { return Impl::with_cors(req, Response::text(204, "")); });
  add_route("GET", "/charts", "", [answer](const Request& req) {
    return answer(req, [] {
      // Two days in ascending order, the last on the same midnight as the newest index value. The
      // step from 90.8 to 91.2 billion is a rise of about 0.44 %.
      return Response::json(200, R"([{"date":"1765756800","totalLiquidityUSD":90800000000},)"
                                 R"({"date":"1765843200","totalLiquidityUSD":91200000000}])");
    });
  });
  // Control: POST /__fake/onchain?down=1 makes every source above answer 503, down=0 mends them.
  add_route("POST", "/__fake/onchain", "", [impl](const Request& req) {
    // Only the exact value 1 switches the sources off; a missing parameter or any other value
    // switches them on.
    const bool down = req.query_param("down").value_or("0") == "1";
    {
      std::lock_guard lock(impl->mu);
      impl->onchain_down = down;
    }
    return Response::json(200, nlohmann::json{{"ok", true}, {"down", down}}.dump());
  });
}

// Stops the server before the state its handlers use is torn down.
FakeAccountService::~FakeAccountService() { stop(); }

void FakeAccountService::stop() { impl_->server.stop(); }
unsigned short FakeAccountService::port() const { return impl_->server.port(); }
std::string FakeAccountService::base_url() const { return impl_->server.base_url(); }
LoopbackServer& FakeAccountService::server() { return impl_->server; }

// A second call with the same key replaces the handler, so a caller can override a built-in route.
// The lock allows this while requests are being served.
void FakeAccountService::add_route(std::string method, std::string path, std::string op, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[{std::move(method), std::move(path), std::move(op)}] = std::move(handler);
}

// Queues one answer for one matching request, and works for keys without a route too. The built-in
// handler does not run for that request, so its effects, such as issued tokens, do not happen.
void FakeAccountService::enqueue(std::string method, std::string path, std::string op, Response response) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts[{std::move(method), std::move(path), std::move(op)}].push_back(std::move(response));
}

std::vector<Request> FakeAccountService::requests() const { return impl_->server.requests(); }

std::vector<Request> FakeAccountService::requests(std::string_view method, std::string_view path,
                                                  std::string_view op) const {
  std::vector<Request> out;
  // The log is returned by value, so moving entries out of it leaves the server's own copy intact.
  // A request without op matches an empty op.
  for (auto& r : impl_->server.requests(method, path))
    if (r.query_param("op").value_or("") == op) out.push_back(std::move(r));
  return out;
}

void FakeAccountService::clear_requests() { impl_->server.clear_requests(); }

std::vector<nlohmann::json> FakeAccountService::sent_emails() const {
  std::lock_guard lock(impl_->mu);
  return impl_->emails;
}

std::optional<nlohmann::json> FakeAccountService::user_status(const std::string& user_code) const {
  std::lock_guard lock(impl_->mu);
  // Needs the spelling used in the report; no lower-casing takes place here.
  auto it = impl_->statuses.find(user_code);
  if (it == impl_->statuses.end()) return std::nullopt;
  return it->second;
}

void FakeAccountService::set_user_ip(const std::string& user_code, std::string ip) {
  std::lock_guard lock(impl_->mu);
  // Sets the address the next update-status call reports as the old one. The code must be spelled
  // as in that request.
  impl_->ips[user_code] = std::move(ip);
}

void FakeAccountService::add_user(const std::string& user_code, const std::string& password, std::string user_name,
                                  std::string email) {
  std::lock_guard lock(impl_->mu);
  // Replaces any user with the same code, which also resets the approved and api_key flags. Unlike
  // user_register, it does not check whether the name or email is taken. An empty name falls back
  // to the code as given, an empty email to one made from the lower-cased code.
  impl_->users[lower(user_code)] = User{user_code, password, user_name.empty() ? user_code : std::move(user_name),
                                        email.empty() ? lower(user_code) + "@example.test" : std::move(email)};
}

void FakeAccountService::set_user_approved(const std::string& user_code, bool approved) {
  std::lock_guard lock(impl_->mu);
  // Accepts a code or a user name in any letter case, and ignores an unknown user.
  if (auto* u = impl_->find_user(user_code)) u->approved = approved;
}

void FakeAccountService::set_user_api_key(const std::string& user_code, bool has_key) {
  std::lock_guard lock(impl_->mu);
  if (auto* u = impl_->find_user(user_code)) u->api_key = has_key;
}

std::optional<bool> FakeAccountService::user_api_key(const std::string& user_code) const {
  std::lock_guard lock(impl_->mu);
  // Unknown users give nullopt, which is different from a known user whose flag is false.
  if (auto* u = impl_->find_user(user_code)) return u->api_key;
  return std::nullopt;
}

std::optional<std::string> FakeAccountService::user_password(const std::string& user_code) const {
  std::lock_guard lock(impl_->mu);
  if (auto* u = impl_->find_user(user_code)) return u->password;
  return std::nullopt;
}

std::optional<std::string> FakeAccountService::user_email(const std::string& user_code) const {
  std::lock_guard lock(impl_->mu);
  if (auto* u = impl_->find_user(user_code)) return u->email;
  return std::nullopt;
}

// Equals the startupData answer only if the code is spelled as it was when the user was created,
// since the text goes into the hash unchanged.
std::string FakeAccountService::password_hash_of(const std::string& user_code) { return hash_of(user_code); }

void FakeAccountService::expire_refresh_tokens() {
  std::lock_guard lock(impl_->mu);
  // Affects refresh tokens issued so far. Access tokens keep working, and a new login brings a
  // refresh token that is valid again.
  impl_->refresh_owners.clear();
}

std::vector<std::string> FakeAccountService::issued_tokens() const {
  std::lock_guard lock(impl_->mu);
  return impl_->issued;
}

void FakeAccountService::on_issue(std::function<void(const std::string&)> listener) {
  std::lock_guard lock(impl_->mu);
  // There is one listener; a new one replaces it and an empty function removes it. It runs on the
  // thread that handles the request, before the reply is returned.
  impl_->issue_listener = std::move(listener);
}

std::string FakeAccountService::access_token_of(const std::string& user_code) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->access_tokens.find(lower(user_code));
  // Empty if the user has not been issued a token yet. Takes the code, not the user name.
  return it == impl_->access_tokens.end() ? std::string() : it->second;
}

std::optional<nlohmann::json> FakeAccountService::device_document(const std::string& device_id) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->devices.find(device_id);
  if (it == impl_->devices.end()) return std::nullopt;
  return it->second.document;
}

std::optional<std::string> FakeAccountService::device_owner(const std::string& device_id) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->devices.find(device_id);
  if (it == impl_->devices.end()) return std::nullopt;
  return it->second.owner;
}

void FakeAccountService::queue_command(const std::string& device_id, nlohmann::json command) {
  std::lock_guard lock(impl_->mu);
  // Stores the command as given, without the payload and cmdId defaults of the HTTP route. The
  // device should have been pushed before: one created here has an empty owner, so sync_caller
  // refuses it with 403.
  impl_->devices[device_id].commands.push_back(std::move(command));
}

std::vector<nlohmann::json> FakeAccountService::opportunity_pushes() const {
  std::lock_guard lock(impl_->mu);
  return impl_->opportunity_pushes;
}

std::optional<nlohmann::json> FakeAccountService::asset_document(const std::string& user_code) const {
  // user_document does the locking, so mu must not be taken here. A stored text that is not valid
  // JSON comes back as a discarded value, not as nullopt.
  auto text = user_document(user_code, "norvane-assets");
  if (!text) return std::nullopt;
  return nlohmann::json::parse(*text, nullptr, false);
}

void FakeAccountService::set_asset_document(const std::string& user_code, const nlohmann::json& document) {
  std::lock_guard lock(impl_->mu);
  // Stored as text, the form a POST leaves behind, so a GET returns it in the same way.
  impl_->documents[{lower(user_code), "norvane-assets"}] = document.dump();
}

std::optional<std::string> FakeAccountService::user_document(const std::string& user_code,
                                                             const std::string& op) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->documents.find({lower(user_code), op});
  if (it == impl_->documents.end() || !it->second.is_string()) return std::nullopt;
  return it->second.get<std::string>();
}

std::optional<std::string> FakeAccountService::grid_sessions(const std::string& user_code) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->grid_sessions.find(lower(user_code));
  // A user without saved sessions gives nullopt here, while the HTTP route answers "[]".
  if (it == impl_->grid_sessions.end()) return std::nullopt;
  return it->second;
}

void FakeAccountService::set_grid_sessions(const std::string& user_code, std::string json_text) {
  std::lock_guard lock(impl_->mu);
  // Stored unchecked, so a caller can also plant a text the POST route would refuse.
  impl_->grid_sessions[lower(user_code)] = std::move(json_text);
}

}  // namespace norvane::fakes
