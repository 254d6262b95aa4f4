/*
 * Keeps the login session: it obtains tokens from the account service, seals them into one private
 * file and reads them back. login posts the credentials and lets finish_login check the reply and
 * save the token; auto_refresh_if_needed loads that token and passes it to refresh_token when
 * little time is left. save_token and load_token mirror each other, JSON to sealed bytes to base64
 * and back, so they must agree on the key and the field names. Failures are reported as AuthError,
 * while a missing file is an empty result. Tokens are registered with the log's redaction as they
 * arrive.
 */
#include "accounts/auth_token.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "accounts/local_data.hpp"
#include "platform/crypto.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "platform/settings.hpp"
#include "platform/time_format.hpp"

namespace norvane::auth {

namespace {

namespace fs = std::filesystem;

const log::Logger& auth_log() {
  static const log::Logger logger("norvane::auth");
  return logger;
}

constexpr std::string_view kDefaultPassphrase = "PLUMBAGO_LOGIN_CACHE_SEAL_PHRASE_R9_17";

// Hashing turns a passphrase of any length into a key of fixed size. The variable is read on every
// call, and an empty one counts as unset. After it changes, a file sealed under the former phrase
// no longer opens and load_token reports a decryption failure.
crypto::Digest token_key() {
  const auto v = settings::env("NORVANE_TOKEN_PASSPHRASE");
  return crypto::sha256(v && !v->empty() ? std::string_view(*v) : kDefaultPassphrase);
}

// Reads exactly n decimal digits at pos, so signs and blanks are refused: "07" gives 7, "+7"
// fails. The length is tested before any character is read. On false, out may hold a partial value
// and must not be used.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

// Accepts a full date, time and zone and returns the instant in UTC, or nullopt for anything else.
// For example "2024-05-01T12:00:00.25+03:00" becomes 09:00:00.25 UTC on that day. token_from_json
// depends on it to read back what to_json wrote.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The fields sit at fixed positions. The size test has to come before s[4] and the later
  // separators, since it is what makes those indexes valid; the || chain stops at the first
  // failure.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  // A second of 60 is let through for leap seconds; timegm carries it into the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int count = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are consumed but dropped, so a longer fraction is cut off and not
      // rounded, and nanos cannot overflow. A point with no digit after it is refused below.
      if (count < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return std::nullopt;
    // Scales the fraction to nanoseconds: ".25" gives 25 after two digits, and seven more steps
    // make it 250000000.
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  // The zone is mandatory: a time that stops after the seconds or the fraction names no definite
  // instant and is refused.
  if (pos >= s.size()) return std::nullopt;
  int offset_min = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    // The first digits call and the size test guard the look at the colon, so a cut-off offset
    // such as "+03" is refused without reading past the end.
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
      return std::nullopt;
    // The offset is kept in signed minutes: "-05:30" gives -330. The six characters of sign,
    // hours, colon and minutes are then skipped.
    offset_min = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text invalid.
  if (pos != s.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  // timegm reads the fields as UTC whatever the process's time zone is, where mktime would apply
  // the local one. Local time is UTC plus the offset, so the offset is subtracted: 12:00 at +180
  // minutes is 09:00 UTC.
  const std::time_t t = timegm(&tm) - static_cast<std::time_t>(offset_min) * 60;
  // The clock's tick may be coarser than a nanosecond; the cast then drops the remainder.
  return std::chrono::system_clock::time_point(std::chrono::seconds(t)) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(nanos));
}

// Writes both tokens in clear, so the result is meant for sealing; an answer to the page must
// first lose the refresh token. The key names must match those read by token_from_json, or stored
// sessions stop loading.
json::Ordered to_json(const TokenData& token) {
  json::Ordered j;
  j["access_token"] = token.access_token;
  j["refresh_token"] = token.refresh_token;
  j["expires_at"] = platform::format_rfc3339(token.expires_at);
  j["user_code"] = token.user_code;
  j["user_name"] = token.user_name;
  j["email"] = token.email;
  j["is_allowed"] = token.is_allowed;
  return j;
}

// Strict reading: every field must be present with the right type, or the whole record is refused.
// All refusals share one text, so neither the field nor its value is told. Extra keys are ignored,
// and empty strings are accepted, as for a session saved without a refresh token or an email.
TokenData token_from_json(const json::Value& record) {
  const auto text = [&](const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) throw AuthError("Failed to deserialize token");
    return it->get<std::string>();
  };
  if (!record.is_object()) throw AuthError("Failed to deserialize token");
  TokenData token;
  token.access_token = text("access_token");
  token.refresh_token = text("refresh_token");
  const auto expires = parse_rfc3339(text("expires_at"));
  if (!expires) throw AuthError("Failed to deserialize token");
  token.expires_at = *expires;
  token.user_code = text("user_code");
  token.user_name = text("user_name");
  token.email = text("email");
  const auto allowed = record.find("is_allowed");
  if (allowed == record.end() || !allowed->is_boolean()) throw AuthError("Failed to deserialize token");
  token.is_allowed = allowed->get<bool>();
  return token;
}

// base_url is put directly in front of paths that begin with a slash. The client is used by login
// and refresh_token only; the file methods work without an instance.
AuthManager::AuthManager(std::string base_url, std::shared_ptr<platform::HttpClient> client,
                         std::shared_ptr<platform::Clock> clock)
    : base_url_(std::move(base_url)), client_(std::move(client)), clock_(std::move(clock)) {}

// Creates the directory when it is missing, on every call, so even a load or a logout on a fresh
// machine leaves the directory behind. It throws if there is no local data directory or the
// directory cannot be made.
fs::path AuthManager::token_file_path() {
  const auto base = accounts::local_data_dir();
  if (!base) throw AuthError("Failed to get local data directory");
  const fs::path dir = *base / "NORVANE" / "norvane_config";
  try {
    platform::ensure_private_dir(dir);
  } catch (const platform::FileError&) {
    throw AuthError("Failed to create config directory");
  }
  return dir / "auth_token.enc";
}

// Replaces the stored session with this token. Both tokens are registered first, before anything
// here logs.
void AuthManager::save_token(const TokenData& token) {
  log::add_secret(token.access_token);
  log::add_secret(token.refresh_token);
  std::string plain;
  try {
    // dump throws on text that is not valid UTF-8; that becomes an AuthError before any file is
    // touched.
    plain = to_json(token).dump();
  } catch (const nlohmann::json::exception&) {
    throw AuthError("Failed to serialize token");
  }
  crypto::Bytes sealed;
  try {
    sealed = crypto::seal(token_key(), crypto::as_bytes(plain));
  } catch (const crypto::Error&) {
    throw AuthError(std::string("Encryption failed: ") + std::string(crypto::Error::name()));
  }
  const std::string text = crypto::base64_encode(sealed);
  const auto path = token_file_path();
  auth_log().info("Saving auth token to: \"{}\"", path.string());
  try {
    platform::write_private_file(path, text);
  } catch (const platform::FileError& e) {
    // The stage selects the text. A failed write leaves the switch and reaches the throw below it,
    // so no FileError ends in a normal return.
    switch (e.stage()) {
      case platform::FileStage::create:
        throw AuthError("Failed to create token file");
      case platform::FileStage::sync:
        throw AuthError("Failed to sync token to disk");
      case platform::FileStage::write:
        break;
    }
    throw AuthError("Failed to write token");
  }
  auth_log().info("✅ Auth token saved successfully");
}

// Returns nullopt when no file is found and throws when there is one that cannot be read, opened
// or understood, so callers can tell "not logged in" from a damaged store. It does not check the
// expiry.
std::optional<TokenData> AuthManager::load_token() {
  const auto path = token_file_path();
  std::error_code ec;
  // symlink_status looks at the path itself, not at a link's target, so a dangling link counts as
  // present and then fails at the open. A status error is treated like a missing file.
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found || ec) {
    auth_log().warn("No auth token file found");
    return std::nullopt;
  }
  // The mode is tightened before the content is read, so a file left with wider permissions is
  // narrowed on its next load.
  platform::tighten_file_mode(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw AuthError("Failed to read token file");
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw AuthError("Failed to read token file");
  const auto decoded = crypto::base64_decode(buffer.str());
  if (!decoded) throw AuthError("Failed to decode token");
  // Data shorter than a nonce cannot be a sealed token; it is refused here with its own text
  // before open sees it.
  if (decoded->size() < crypto::kGcmNonceSize) throw AuthError("Invalid encrypted token");
  crypto::Bytes plain;
  try {
    plain = crypto::open(token_key(), *decoded);
  } catch (const crypto::Error&) {
    throw AuthError(std::string("Decryption failed: ") + std::string(crypto::Error::name()));
  }
  const std::string text = crypto::to_text(plain);
  // Checked before parsing, so bytes that decrypt but are not text get a different error from text
  // that is not the expected JSON.
  if (!accounts::valid_utf8(text)) throw AuthError("Failed to convert to string");
  json::Value record;
  try {
    record = json::parse(text);
  } catch (const json::Error&) {
    throw AuthError("Failed to deserialize token");
  }
  TokenData token = token_from_json(record);
  // Registered right after decoding and before the next log line: in a fresh process the log has
  // not yet met these tokens.
  log::add_secret(token.access_token);
  log::add_secret(token.refresh_token);
  auth_log().info("✅ Auth token loaded for user: {}", token.user_code);
  return token;
}

// Deleting when nothing is stored succeeds silently. If the path is a link, the link itself is
// removed and its target stays, in keeping with the symlink_status test.
void AuthManager::delete_token() {
  const auto path = token_file_path();
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found || ec) return;
  if (!fs::remove(path, ec) || ec) throw AuthError("Failed to delete token file");
  auth_log().info("✅ Auth token deleted (logout)");
}

// True when less than kRefreshMargin is left, and for an expired token too, since its remaining
// time is negative. With exactly the margin left it is still false.
bool AuthManager::needs_refresh(const TokenData& token, std::chrono::system_clock::time_point now) {
  return token.expires_at - now < kRefreshMargin;
}

// The expiry instant itself is already invalid. A token close to its end can be valid here and
// still need a refresh.
bool AuthManager::is_valid(const TokenData& token, std::chrono::system_clock::time_point now) {
  return now < token.expires_at;
}

namespace {

// Adds a JSON number of seconds to now, or gives nullopt if it is no integer or the sum leaves the
// clock's range. It is a template because the two session_end overloads take different JSON types.
template <class Json>
std::optional<std::chrono::system_clock::time_point> bounded_end(std::chrono::system_clock::time_point now,
                                                                 const Json& value) {
  // A number with a fraction part is refused even when it is whole, such as 3600.0.
  if (!value.is_number_integer()) return std::nullopt;
  std::int64_t seconds = 0;
  // Unsigned values are compared as unsigned first; converted directly, one above the int64
  // maximum would turn into a negative count of seconds.
  if (value.is_number_unsigned()) {
    const auto u = value.template get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    seconds = static_cast<std::int64_t>(u);
  } else {
    seconds = value.template get<std::int64_t>();
  }
  // Beyond this the end of the session is no representable instant.
  constexpr std::int64_t kLimit = 9'223'372'036'854'775;
  if (seconds > kLimit || seconds < -kLimit) return std::nullopt;
  using clock = std::chrono::system_clock;
  const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const auto max_s = std::chrono::duration_cast<std::chrono::seconds>(clock::duration::max()).count();
  const auto min_s = std::chrono::duration_cast<std::chrono::seconds>(clock::duration::min()).count();
  // Compares by subtraction, because adding first could overflow; the limit above keeps the
  // subtraction itself in range. The spare second covers the fraction of now that the cast to
  // seconds dropped. With nanosecond ticks max_s is 9223372036, so at now_s 1700000000 up to
  // 7523372035 seconds are accepted.
  if ((seconds > 0 && now_s > max_s - seconds - 1) || (seconds < 0 && now_s < min_s - seconds + 1)) return std::nullopt;
  return now + std::chrono::seconds(seconds);
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> session_end(std::chrono::system_clock::time_point now,
                                                                 const json::Value& seconds) {
  return bounded_end(now, seconds);
}

std::optional<std::chrono::system_clock::time_point> session_end(std::chrono::system_clock::time_point now,
                                                                 const json::Ordered& seconds) {
  return bounded_end(now, seconds);
}

// ---- login and refresh ---------------------------------------------------------------------

namespace {

// Gives null for a missing key and also when obj is no object, so callers can look up without
// testing the type first. The pointer leads into obj and holds only while obj lives unchanged.
const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A value of another type counts as absent; an empty string is returned as found.
std::optional<std::string> text_at(const nlohmann::json& obj, const char* key) {
  const auto* v = member(obj, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Accepts tab and the bytes 32 to 126. Going through unsigned char makes bytes from 128 up compare
// as large values, so they are refused. An empty text passes.
bool visible_ascii(std::string_view v) {
  for (const char ch : v) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// Searches the top level, then data, then user, and the first string wins. An empty string ends
// the search too; finish_login then refuses it without trying the headers.
std::optional<std::string> body_token(const nlohmann::json& body) {
  for (const char* key : {"token", "accessToken", "access_token"})
    if (auto t = text_at(body, key)) return t;
  if (const auto* data = member(body, "data"); data != nullptr && data->is_object())
    for (const char* key : {"token", "accessToken", "access_token"})
      if (auto t = text_at(*data, key)) return t;
  if (const auto* user = member(body, "user"); user != nullptr && user->is_object())
    if (auto t = text_at(*user, "token")) return t;
  return std::nullopt;
}

// Fallback for replies whose body names no token: Authorization first, then x-auth-token, then the
// cookies. A value with other than visible ASCII is passed over and the search goes on.
std::optional<std::string> header_token(const platform::Headers& headers) {
  if (auto v = headers.get("Authorization"); v && visible_ascii(*v)) {
    // The prefix is matched exactly, including case and the blank; its seven characters are cut
    // off. Any other scheme is returned whole.
    if (v->size() >= 7 && v->compare(0, 7, "Bearer ") == 0) {
      auth_log().info("✅ Found token in Authorization header");
      return v->substr(7);
    }
    auth_log().info("✅ Found token in Authorization header (raw)");
    return v;
  }
  if (auto v = headers.get("x-auth-token"); v && visible_ascii(*v)) {
    auth_log().info("✅ Found token in x-auth-token header");
    return v;
  }
  for (const auto& cookie : headers.get_all("set-cookie")) {
    if (!visible_ascii(cookie)) continue;
    // Keeps the name=value pair and drops the attributes: "sid=abc; Path=/" gives "sid=abc".
    // Without a semicolon, find gives npos and the whole cookie is used. The first readable cookie
    // ends the loop.
    return trim(std::string_view(cookie).substr(0, cookie.find(';')));
  }
  return std::nullopt;
}

}  // namespace

namespace {

// The login reply read and the session stored; kept out of the coroutine (g++ 12 miscompiles
// braced lists of string literals inside coroutine bodies).
TokenData finish_login(const platform::HttpResponse& response, const std::string& user_name,
                       std::chrono::system_clock::time_point now) {
  std::string text;
  try {
    text = response.text();
  } catch (const platform::HttpError&) {
    // An unreadable body is read below as an empty one.
  }
  const std::string status = platform::status_with_reason(response.status);
  nlohmann::json body;
  try {
    // Parsed before the status is judged, because an error reply carries its message in the body.
    // A failed request with a non-JSON body, such as a proxy's error page, therefore ends here,
    // with the status in the text.
    body = json::parse(text);
  } catch (const json::Error&) {
    auth_log().error("❌ Login failed with status: {} - Failed to parse response JSON", status);
    throw AuthError("Login failed with status: " + status + " - Failed to parse response");
  }
  if (!response.ok()) {
    std::string message = "Unknown error";
    for (const char* key : {"error", "message", "Error"})
      if (auto m = text_at(body, key)) {
        message = *m;
        break;
      }
    auth_log().error("❌ Login failed with status: {} - Error: {}", status, message);
    throw AuthError("Login failed with status: " + status + " - " + message);
  }
  // Only a real boolean true counts; a missing field, 1 or "true" is read as false. The same holds
  // for isAllowed.
  const auto* success_v = member(body, "success");
  const bool success = success_v != nullptr && success_v->is_boolean() && success_v->get<bool>();
  const auto* allowed_v = member(body, "isAllowed");
  const bool is_allowed = allowed_v != nullptr && allowed_v->is_boolean() && allowed_v->get<bool>();
  std::optional<std::string> backend_error;
  // The assignment inside the condition is intended: the loop stops at the first text found and
  // leaves backend_error empty if there is none.
  for (const char* key : {"error", "message", "Error", "Message"})
    if ((backend_error = text_at(body, key))) break;
  auth_log().info("🔍 Parsed: success={}, isAllowed={}", success, is_allowed);
  if (!success) {
    auth_log().error("❌ Login failed: success={}, backend_error={}", success, backend_error.value_or("none"));
    throw AuthError(backend_error ? "Login failed: " + *backend_error
                                  : std::string("Login failed: Invalid credentials or user not found"));
  }
  // An inactive account does not stop the login. The flag is stored in the token, so whoever
  // receives it has to act on it.
  if (!is_allowed)
    auth_log().warn("⚠️ User is inactive (isAllowed=false), but allowing login - frontend will handle");
  const auto* user = member(body, "user");
  if (user == nullptr || !user->is_object()) throw AuthError("Missing user data in response");
  const auto user_code = text_at(*user, "UserCode");
  if (!user_code) throw AuthError("Missing UserCode");
  const auto name = text_at(*user, "UserName");
  if (!name) throw AuthError("Missing UserName");

  // The body has precedence; the headers are read only if it held no token text at all.
  auto access = body_token(body);
  if (!access) access = header_token(response.headers);
  if (!access || access->empty()) {
    // The user code is public: it is never a credential, so a login that hands back no token
    // has failed.
    auth_log().warn("⚠️ No token found in API response or headers");
    throw AuthError("No token in login response");
  }
  // Must come before save_token and any later log line, as the service has only just issued this
  // token.
  log::add_secret(*access);
  auth_log().info("✅ Received valid auth token from API");
  // Looked for at the top level and then in data. Its absence does not fail the login: an empty
  // string is stored, and refresh_token later refuses it by asking for a new login.
  std::optional<std::string> refresh;
  for (const char* key : {"refreshToken", "refresh_token"})
    if ((refresh = text_at(body, key))) break;
  if (!refresh)
    if (const auto* data = member(body, "data"); data != nullptr && data->is_object())
      for (const char* key : {"refreshToken", "refresh_token"})
        if ((refresh = text_at(*data, key))) break;
  if (!refresh) auth_log().warn("⚠️ No refresh token found in API response; refresh may fail later");

  TokenData token;
  token.access_token = *access;
  token.refresh_token = refresh.value_or("");
  // The end is counted from the local clock with a fixed lifetime; no expiry is taken from the
  // reply.
  token.expires_at = now + kSessionLifetime;
  token.user_code = *user_code;
  token.user_name = *name;
  token.email = text_at(*user, "Email").value_or("");
  token.is_allowed = is_allowed;
  // Saved before the token is returned, so a login whose token cannot be stored fails as a whole.
  AuthManager::save_token(token);
  auth_log().info("✅ Login successful for user: {}", user_name);
  return token;
}

}  // namespace

// The parameters are values, so the coroutine owns them while it is suspended on the request. An
// HttpError here means that no reply came; an error status is an ordinary response and is judged
// by finish_login.
platform::Task<TokenData> AuthManager::login(std::string user_name, std::string password) {
  log::add_secret(password);
  auth_log().info("🔐 Attempting login for user: {}", user_name);
  const nlohmann::json request = {{"userCode", user_name}, {"password", password}};
  const platform::Headers json_headers{{"Content-Type", "application/json"}};
  platform::HttpResponse response;
  try {
    response = co_await client_->post(base_url_ + "/api/user?op=login", request.dump(), json_headers);
  } catch (const platform::HttpError&) {
    throw AuthError("Failed to send login request");
  }
  // The clock is read after the reply has arrived, so the time spent on the request does not
  // shorten the session.
  co_return finish_login(response, user_name, clock_->system_now());
}

// Exchanges the refresh token for a new access token, saves the result and returns it. Without a
// stored refresh token it fails before anything is sent.
platform::Task<TokenData> AuthManager::refresh_token(TokenData current) {
  if (current.refresh_token.empty()) throw AuthError("Refresh token missing, please login again");
  auth_log().info("🔄 Refreshing access token");
  const nlohmann::json request = {{"refresh_token", current.refresh_token}};
  const platform::Headers json_headers{{"Content-Type", "application/json"}};
  platform::HttpResponse response;
  try {
    response = co_await client_->post(base_url_ + "/api/auth?op=refresh", request.dump(), json_headers);
  } catch (const platform::HttpError&) {
    throw AuthError("Failed to send refresh request");
  }
  nlohmann::json body;
  try {
    // The wide catch covers both an unreadable body and invalid JSON. The HTTP status is not
    // consulted; the body's success field decides.
    body = json::parse(response.text());
  } catch (const std::exception&) {
    throw AuthError("Failed to parse refresh response");
  }
  const auto* success = member(body, "success");
  const auto* data = member(body, "data");
  const auto* error = member(body, "error");
  const auto* code = member(body, "code");
  // The shape is checked before the meaning. error and code may be missing, null or text; another
  // type makes the reply unreadable, even if success is true.
  const auto text_or_null = [](const nlohmann::json* v) { return v == nullptr || v->is_null() || v->is_string(); };
  if (success == nullptr || !success->is_boolean() || !text_or_null(error) || !text_or_null(code))
    throw AuthError("Failed to parse refresh response");
  std::optional<std::string> access;
  if (data != nullptr && !data->is_null()) {
    const auto* expires_in = member(*data, "expires_in");
    access = text_at(*data, "access_token");
    // data may be left out, but if given it must be complete, also in a failed reply. expires_in
    // has to be an integer, though the new end comes from kSessionLifetime.
    if (!data->is_object() || !access || expires_in == nullptr || !expires_in->is_number_integer())
      throw AuthError("Failed to parse refresh response");
  }
  if (!success->get<bool>()) {
    if (code != nullptr && code->is_string() && code->get<std::string>() == "REFRESH_TOKEN_EXPIRED") {
      auth_log().warn("⚠️ Refresh token expired, user must login again");
      // The stored session can no longer be renewed, so its file is removed and the next
      // load_token finds none. Other refusals leave the file in place, and a later attempt can use
      // it.
      delete_token();
      throw AuthError("Refresh token expired, please login again");
    }
    throw AuthError("Token refresh failed: " + (error != nullptr && error->is_string() ? error->get<std::string>()
                                                                                       : std::string("Unknown error")));
  }
  if (!access) throw AuthError("Missing data in response");
  log::add_secret(*access);
  auth_log().info("✅ Token refreshed successfully");
  // Only the access token and its end are replaced; the refresh token and the user fields carry
  // over from the stored session.
  current.access_token = *access;
  current.expires_at = clock_->system_now() + kSessionLifetime;
  save_token(current);
  co_return current;
}

// The one entry that combines loading and renewing: nullopt if no session is stored, else a token
// with at least kRefreshMargin left or a renewed one. Errors from load_token pass through.
platform::Task<std::optional<TokenData>> AuthManager::auto_refresh_if_needed() {
  auto token = load_token();
  if (!token) co_return std::nullopt;
  if (needs_refresh(*token, clock_->system_now())) {
    auth_log().info("Token expiring soon, refreshing...");
    // A failed refresh is thrown to the caller, even if the old token still has a little time
    // left. The token is moved, so it must not be used after this point.
    co_return co_await refresh_token(std::move(*token));
  }
  auth_log().info("Token still valid, no refresh needed");
  co_return token;
}

}  // namespace norvane::auth
