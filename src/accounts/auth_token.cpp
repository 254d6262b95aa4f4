#include "accounts/auth_token.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/crypto.hpp"
#include "platform/log.hpp"

namespace norvane::auth {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const log::Logger& auth_log() {
  static const log::Logger logger("norvane::auth");
  return logger;
}

constexpr std::string_view kDefaultPassphrase = "PLUMBAGO_LOGIN_CACHE_SEAL_PHRASE_R9_17";

crypto::Digest token_key() {
  const char* v = std::getenv("NORVANE_TOKEN_PASSPHRASE");
  return crypto::sha256(v != nullptr && *v != '\0' ? std::string_view(v) : kDefaultPassphrase);
}

std::optional<fs::path> local_data_dir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && *x == '/') return fs::path(x);
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return fs::path(h) / ".local" / "share";
  return std::nullopt;
}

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

std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int count = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (count < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return std::nullopt;
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  if (pos >= s.size()) return std::nullopt;
  int offset_min = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
      return std::nullopt;
    offset_min = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  const std::time_t t = timegm(&tm) - static_cast<std::time_t>(offset_min) * 60;
  return std::chrono::system_clock::time_point(std::chrono::seconds(t)) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(nanos));
}

std::string format_rfc3339(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (frac != 0) {
    char f[16];
    std::snprintf(f, sizeof f, "%09lld", static_cast<long long>(frac));
    std::string digits_text = f;
    const std::size_t keep = frac % 1'000'000 == 0 ? 3 : (frac % 1000 == 0 ? 6 : 9);
    out += "." + digits_text.substr(0, keep);
  }
  return out + "Z";
}

fs::path AuthManager::token_file_path() {
  const auto base = local_data_dir();
  if (!base) throw AuthError("Failed to get local data directory");
  const fs::path dir = *base / "NORVANE" / "norvane_config";
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) throw AuthError("Failed to create config directory");
  }
  return dir / "auth_token.enc";
}

void AuthManager::save_token(const TokenData& token) {
  log::add_secret(token.access_token);
  log::add_secret(token.refresh_token);
  const json record = {{"access_token", token.access_token}, {"refresh_token", token.refresh_token},
                       {"expires_at", format_rfc3339(token.expires_at)}, {"user_code", token.user_code},
                       {"user_name", token.user_name}, {"email", token.email}, {"is_allowed", token.is_allowed}};
  const std::string plain = record.dump();
  const auto key = token_key();
  const auto nonce = crypto::random_bytes(crypto::kGcmNonceSize);
  crypto::Bytes sealed;
  try {
    sealed = crypto::aes256gcm_encrypt(key, nonce,
                                       std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
  } catch (const crypto::Error& e) {
    throw AuthError(std::string("Encryption failed: ") + std::string(crypto::Error::name()));
  }
  crypto::Bytes all(nonce.begin(), nonce.end());
  all.insert(all.end(), sealed.begin(), sealed.end());
  const std::string text = crypto::base64_encode(all);
  const auto path = token_file_path();
  auth_log().info("Saving auth token to: \"{}\"", path.string());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw AuthError("Failed to create token file");
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      ::close(fd);
      throw AuthError("Failed to write token");
    }
    done += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced) throw AuthError("Failed to sync token to disk");
  auth_log().info("✅ Auth token saved successfully");
}

std::optional<TokenData> AuthManager::load_token() {
  const auto path = token_file_path();
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    auth_log().warn("No auth token file found");
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw AuthError("Failed to read token file");
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const auto decoded = crypto::base64_decode(buffer.str());
  if (!decoded) throw AuthError("Failed to decode token");
  if (decoded->size() < crypto::kGcmNonceSize) throw AuthError("Invalid encrypted token");
  crypto::Bytes plain;
  try {
    plain = crypto::aes256gcm_decrypt(token_key(), std::span(decoded->data(), crypto::kGcmNonceSize),
                                      std::span(decoded->data() + crypto::kGcmNonceSize,
                                                decoded->size() - crypto::kGcmNonceSize));
  } catch (const std::exception&) {
    throw AuthError("Decryption failed: Error");
  }
  const std::string text(plain.begin(), plain.end());
  json record;
  try {
    record = json::parse(text);
  } catch (const json::exception&) {
    throw AuthError("Failed to deserialize token");
  }
  TokenData token;
  try {
    if (!record.is_object()) throw AuthError("Failed to deserialize token");
    token.access_token = record.at("access_token").get<std::string>();
    token.refresh_token = record.at("refresh_token").get<std::string>();
    const auto expires = parse_rfc3339(record.at("expires_at").get<std::string>());
    if (!expires) throw AuthError("Failed to deserialize token");
    token.expires_at = *expires;
    token.user_code = record.at("user_code").get<std::string>();
    token.user_name = record.at("user_name").get<std::string>();
    token.email = record.at("email").get<std::string>();
    token.is_allowed = record.at("is_allowed").get<bool>();
  } catch (const json::exception&) {
    throw AuthError("Failed to deserialize token");
  }
  log::add_secret(token.access_token);
  log::add_secret(token.refresh_token);
  auth_log().info("✅ Auth token loaded for user: {}", token.user_code);
  return token;
}

}  // namespace norvane::auth
