/*
 * Stores exchange API keys, per user or in one user-less legacy file, and a database login as
 * encrypted files in a single private directory. A save checks its input, hands the secrets to the
 * log's redaction, builds JSON, seals it with encrypt_data and writes it through save_file; a load
 * runs the same path backwards through open_credentials. Nothing is cached: the directory and the
 * key are worked out again on each call, so files open only while the host name and key suffix
 * behind them still match. The first call to storage_dir may also bring in files from an older
 * directory.
 */
#include "accounts/vault.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "accounts/local_data.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "platform/settings.hpp"

namespace norvane::credential_manager {

namespace {

namespace fs = std::filesystem;

const log::Logger& vault_log() {
  static const log::Logger logger("norvane::credential_manager");
  return logger;
}

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

// An empty file gives an empty string; nullopt is kept for a file that cannot be opened or breaks
// off while being read.
std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buffer.str();
}

// Looks at the entry itself, so a dangling symbolic link counts as present. An entry that cannot
// be examined, for instance for lack of permission, counts as absent.
bool exists_at(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// The suffix goes into both the machine key and the fallback key, so changing the setting makes
// files sealed earlier unreadable under either one.
std::string key_suffix() { return settings::env(kKeySuffixSetting).value_or(std::string(kDefaultKeySuffix)); }

// Throws VaultError(failure) when the texts cannot be written as JSON (invalid UTF-8).
std::string credentials_json(std::string_view key, std::string_view secret, const char* failure) {
  nlohmann::ordered_json j;
  j["apiKey"] = key;
  // One secret is written under two names, so a reader of either field finds the same value.
  j["secretKey"] = secret;
  j["apiSecret"] = secret;
  j["testnet"] = false;
  try {
    return j.dump();
  } catch (const nlohmann::json::exception&) {
    throw VaultError(failure);
  }
}

void register_secrets(const types::BinanceCredentials& c) {
  log::add_secret(c.apiKey);
  log::add_secret(c.secretKey);
  log::add_secret(c.apiSecret);
}

// A save through the atomic writer, its stages mapped onto the caller's three texts.
void save_file(const fs::path& p, std::string_view text, const char* create, const char* write, const char* sync) {
  // Only FileError is translated; the line after the switch covers a stage outside the three
  // listed and reports it as a write failure.
  try {
    platform::write_private_file(p, text);
  } catch (const platform::FileError& e) {
    switch (e.stage()) {
      case platform::FileStage::create:
        throw VaultError(create);
      case platform::FileStage::write:
        throw VaultError(write);
      case platform::FileStage::sync:
        throw VaultError(sync);
    }
    throw VaultError(write);
  }
}

// The part before the suffix must itself be a valid user code. "ab_credentials.enc" has 18 bytes,
// the suffix takes 16 and "ab" is checked; "_credentials.enc" alone fails the size test because it
// leaves no code.
bool legacy_file_name(const std::string& name) {
  if (name == "credentials.enc" || name == "database_credentials.enc") return true;
  constexpr std::string_view kSuffix = "_credentials.enc";
  return name.size() > kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0 &&
         valid_user_code(std::string_view(name).substr(0, name.size() - kSuffix.size()));
}

std::optional<fs::path> executable_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// The older storage directory, copied into D once. Only regular files with the vault's own names
// are taken, without following symbolic links, and the copies are private like every vault file.
void copy_legacy_dir(const fs::path& from, const fs::path& to) {
  vault_log().info("🔄 Legacy data directory found at {}, migrating...", quoted(from));
  try {
    // Creating the target is what makes the copy a one-time step, as storage_dir calls this only
    // while that directory is missing.
    platform::ensure_private_dir(to);
  } catch (const platform::FileError&) {
    throw VaultError("Failed to create new storage directory for migration");
  }
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const auto& entry = *it;
      std::error_code sec;
      // is_regular_file follows a link to its target, so the second test is the one that keeps
      // links out.
      if (!entry.is_regular_file(sec) || entry.is_symlink(sec)) continue;
      const std::string name = entry.path().filename().string();
      if (!legacy_file_name(name)) continue;
      try {
        // The text is copied still encrypted and opens later only under the same keys. A file that
        // fails is logged and the loop goes on with the next.
        const auto text = read_text(entry.path());
        if (!text) throw std::runtime_error("read failed");
        platform::write_private_file(to / name, *text);
      } catch (const std::exception& e) {
        vault_log().error("❌ Migration failed for {}: {}", quoted(entry.path()), e.what());
      }
    }
  }
  vault_log().info("✅ Migration completed to {}", quoted(to));
}

// A credentials file's keys, decrypted, parsed and registered as secrets; the failures throw the
// texts given, which name the file's kind.
types::BinanceCredentials open_credentials(const CredentialManagerService& vault, std::string_view file_text,
                                           const char* decrypt_failed, const char* parse_failed) {
  std::string plain;
  try {
    plain = vault.decrypt_data(file_text);
  } catch (const VaultError&) {
    throw VaultError(decrypt_failed);
  }
  types::BinanceCredentials record;
  try {
    // The reader's own message is dropped, since a JSON error can quote its input and that input
    // is the decrypted keys.
    record = types::read_binance_credentials(std::string_view(plain));
  } catch (const std::exception&) {
    throw VaultError(parse_failed);
  }
  // Registered before the record is returned, so no caller holds keys the log does not yet know to
  // redact.
  register_secrets(record);
  return record;
}

// Empty once white space is taken off both ends.
bool blank(std::string_view s) { return s.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos; }

constexpr const char* kBlankKeys = "API key ve secret key boş olamaz";

}  // namespace

// Guards a code that becomes part of a file name: a slash could lead out of the storage directory.
// Length is counted in bytes. A code of ".." passes, because the added suffix turns it into the
// ordinary name ".._credentials.enc".
bool valid_user_code(std::string_view user_code) noexcept {
  if (user_code.empty() || user_code.size() > kMaxUserCodeLength) return false;
  for (const char ch : user_code) {
    // Plain char may be signed; without the cast, the bytes of a letter such as "ç" (0xC3 0xA7)
    // would be negative and be refused as control characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '/' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Gives the vault directory, creating it if needed: a data_dir of "/d" leads to
// "/d/NORVANE/norvane_data". The search for older files has to come before the directory is
// ensured, because once it exists they are no longer looked for.
fs::path CredentialManagerService::storage_dir() const {
  const auto base = paths_.data_dir ? paths_.data_dir : accounts::local_data_dir();
  if (!base) throw VaultError("Failed to get local data directory");
  const fs::path dir = *base / "NORVANE" / "norvane_data";
  if (!exists_at(dir)) {
    const auto legacy = paths_.legacy_dir ? paths_.legacy_dir : [] {
      auto exe = executable_dir();
      return exe ? std::optional<fs::path>(*exe / "norvane_data") : std::nullopt;
    }();
    std::error_code ec;
    if (legacy && fs::is_directory(fs::symlink_status(*legacy, ec))) copy_legacy_dir(*legacy, dir);
  }
  try {
    platform::ensure_private_dir(dir);
  } catch (const platform::FileError&) {
    throw VaultError("Failed to create storage directory");
  }
  return dir;
}

fs::path CredentialManagerService::user_storage_file(std::string_view user_code, std::string_view file_name) const {
  // Checked before storage_dir runs, so a refused code neither creates a directory nor starts a
  // migration.
  if (!valid_user_code(user_code)) throw VaultError("Invalid user code");
  return storage_dir() / (std::string(user_code) + "_" + std::string(file_name));
}

// Derives the key from the host name file, else from HOSTNAME, else from the word "default". Any
// change to this order or to the trimming gives a different key and locks out existing files.
crypto::Digest CredentialManagerService::get_encryption_key() const {
  std::string host;
  if (auto text = read_text(paths_.hostname_file); text && accounts::valid_utf8(*text)) {
    // "box1\n" and "box1" must give one key, hence the trimming. A file holding only white space
    // still counts as found: the host is then empty and HOSTNAME is not consulted.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t b = 0, e = text->size();
    while (b < e && blank((*text)[b])) ++b;
    while (e > b && blank((*text)[e - 1])) --e;
    host = text->substr(b, e - b);
  } else if (const char* h = std::getenv("HOSTNAME"); h != nullptr && accounts::valid_utf8(h)) {
    host = h;
  } else {
    host = "default";
  }
  return crypto::sha256(host + key_suffix());
}

// Seals under the current machine key only; the fallback key in decrypt_data serves reading.
std::string CredentialManagerService::encrypt_data(std::string_view text) const {
  try {
    const auto key = get_encryption_key();
    return crypto::base64_encode(crypto::seal(key, crypto::as_bytes(text)));
  } catch (const crypto::Error&) {
    throw VaultError(std::string("Failed to encrypt data: ") + std::string(crypto::Error::name()));
  }
}

std::string CredentialManagerService::decrypt_data(std::string_view file_text) const {
  const auto decoded = crypto::base64_decode(file_text);
  if (!decoded) throw VaultError("Failed to decode base64");
  // Too short to hold even the nonce, so there is nothing to try a key on.
  if (decoded->size() < crypto::kGcmNonceSize) throw VaultError("Invalid encrypted data");
  try {
    // GCM is authenticated, so a wrong key shows up as an error instead of garbled text. A result
    // that is not UTF-8 also moves on to the fallback.
    const auto plain = crypto::open(get_encryption_key(), *decoded);
    std::string text = crypto::to_text(plain);
    if (accounts::valid_utf8(text)) return text;
  } catch (const crypto::Error&) {
    // Not sealed under the machine key: the fallback key below is tried next.
  }
  crypto::Bytes plain;
  try {
    // Opens files sealed while no host name could be found: their key came from "default", and it
    // still works here after the machine has gained a name.
    plain = crypto::open(crypto::sha256("default" + key_suffix()), *decoded);
  } catch (const crypto::Error&) {
    throw VaultError(std::string("Failed to decrypt data with any key: ") + std::string(crypto::Error::name()));
  }
  std::string text = crypto::to_text(plain);
  if (!accounts::valid_utf8(text)) throw VaultError("Failed to convert to string");
  return text;
}

// A missing or unreadable file gives nullopt, while one that is read but cannot be decrypted or
// parsed throws. Callers can thus tell "no keys" from "damaged or foreign keys".
std::optional<types::BinanceCredentials> CredentialManagerService::get_user_api_credentials(
    std::string_view user_code) const {
  const auto p = user_storage_file(user_code, "credentials.enc");
  if (!exists_at(p)) {
    vault_log().info("No API credentials found for user: {}", user_code);
    return std::nullopt;
  }
  platform::tighten_file_mode(p);
  const auto text = read_text(p);
  if (!text) {
    vault_log().warn("Failed to read credentials file for user: {}", user_code);
    return std::nullopt;
  }
  auto record =
      open_credentials(*this, *text, "Failed to decrypt user credentials", "Failed to deserialize user credentials");
  vault_log().info("✅ API credentials loaded for user: {}", user_code);
  return record;
}

void CredentialManagerService::save_user_api_credentials(std::string_view user_code, std::string_view api_key,
                                                         std::string_view api_secret) const {
  if (!valid_user_code(user_code)) throw VaultError("Invalid user code");
  // Blank keys would only fail every later signed request; a migrated set passed this already.
  if (blank(api_key) || blank(api_secret)) throw VaultError(kBlankKeys);
  // The mask is a display placeholder; saving it would overwrite the real secret.
  if (api_secret == kSecretMask) throw VaultError("Refusing to save the masked API secret");
  log::add_secret(api_key);
  log::add_secret(api_secret);
  const std::string plain = credentials_json(api_key, api_secret, "Failed to serialize user credentials");
  std::string text;
  try {
    text = encrypt_data(plain);
  } catch (const VaultError&) {
    throw VaultError("Failed to encrypt user credentials");
  }
  // The path is worked out after encryption, so a failure up to here leaves the user's existing
  // file untouched.
  const auto p = user_storage_file(user_code, "credentials.enc");
  vault_log().info("Saving user API credentials to: {}", quoted(p));
  save_file(p, text, "Failed to create user credentials file", "Failed to write user credentials",
            "Failed to sync user credentials to disk");
  vault_log().info("✅ API credentials saved for user: {}", user_code);
}

// Removes the user's file and the legacy one, each in its own try so that trouble with the first
// does not skip the second. A legacy file left behind would be given to this user again by the
// next migrate_legacy_credentials.
void CredentialManagerService::delete_user_api_credentials(std::string_view user_code) const noexcept {
  try {
    const auto p = user_storage_file(user_code, "credentials.enc");
    if (exists_at(p)) {
      std::error_code ec;
      fs::remove(p, ec);
      if (ec) vault_log().warn("Failed to delete user credentials file: {}", ec.message());
      else vault_log().info("✅ Deleted user API credentials for user: {}", user_code);
    }
  } catch (const std::exception&) {
    // An unusable data directory means there is no user file to delete.
  }
  try {
    const auto l = legacy_file_or_relative();
    std::error_code ec;
    if (exists_at(l)) fs::remove(l, ec);
  } catch (const std::exception&) {
    // The legacy file is removed only if it can be; nothing depends on it being gone.
  }
}

// Returns true only when the keys were moved, and false when there is no legacy file or the user
// already has one. Other outcomes throw.
bool CredentialManagerService::migrate_legacy_credentials(std::string_view user_code) const {
  if (!valid_user_code(user_code)) throw VaultError("Invalid user code");
  const auto l = storage_dir() / "credentials.enc";
  if (!exists_at(l)) {
    vault_log().info("No legacy credentials file found, migration skipped");
    return false;
  }
  const auto own = user_storage_file(user_code, "credentials.enc");
  if (exists_at(own)) {
    // A user's current keys are never replaced by the stale single-user set.
    vault_log().info("Legacy credentials kept: user {} already has API credentials", user_code);
    return false;
  }
  vault_log().info("🔄 Migrating legacy credentials to user: {}", user_code);
  platform::tighten_file_mode(l);
  const auto text = read_text(l);
  if (!text) throw VaultError("Failed to read legacy credentials");
  auto record =
      open_credentials(*this, *text, "Failed to decrypt legacy credentials", "Failed to parse legacy credentials");
  try {
    // The new file is written before the old one is removed, so a failed save loses no keys. Only
    // secretKey is passed on, and the save writes it under both secret names.
    save_user_api_credentials(user_code, record.apiKey, record.secretKey);
  } catch (const VaultError&) {
    throw VaultError("Failed to save migrated credentials");
  }
  std::error_code ec;
  // remove returns false without an error when the file is already gone, so both results are
  // tested. If this throws, the user's file is already in place and a repeated call returns false.
  if (!fs::remove(l, ec) || ec) throw VaultError("Failed to remove legacy credentials file");
  vault_log().info("✅ Legacy credentials migrated to user: {}", user_code);
  return true;
}

// Lets loading and deleting go on without a data directory by using a path relative to the working
// directory. save_credentials calls storage_dir directly and throws instead.
fs::path CredentialManagerService::legacy_file_or_relative() const {
  try {
    return storage_dir() / "credentials.enc";
  } catch (const VaultError&) {
    return fs::path("credentials.enc");
  }
}

std::optional<types::BinanceCredentials> CredentialManagerService::load_credentials() const {
  const auto l = legacy_file_or_relative();
  if (!exists_at(l)) return std::nullopt;
  platform::tighten_file_mode(l);
  const auto text = read_text(l);
  if (!text) return std::nullopt;
  auto record = open_credentials(*this, *text, "Failed to decrypt credentials", "Failed to deserialize credentials");
  return record;
}

void CredentialManagerService::save_credentials(std::string_view api_key, std::string_view api_secret) const {
  if (blank(api_key) || blank(api_secret)) throw VaultError(kBlankKeys);
  // Sizes are in bytes: 9 is refused, 10 passes. The per-user save has no such minimum, so a
  // shorter legacy set can still be migrated.
  if (api_key.size() < 10 || api_secret.size() < 10) throw VaultError("API key ve secret key çok kısa");
  if (api_secret == kSecretMask) throw VaultError("Refusing to save the masked API secret");
  log::add_secret(api_key);
  log::add_secret(api_secret);
  const std::string plain = credentials_json(api_key, api_secret, "Failed to serialize credentials");
  std::string text;
  try {
    text = encrypt_data(plain);
  } catch (const VaultError&) {
    throw VaultError("Failed to encrypt credentials");
  }
  const auto l = storage_dir() / "credentials.enc";
  save_file(l, text, "Failed to create credentials file", "Failed to write credentials",
            "Failed to sync credentials to disk");
  vault_log().info("Credentials saved securely to {}", quoted(l));
}

void CredentialManagerService::delete_credentials() const noexcept {
  try {
    const auto l = legacy_file_or_relative();
    std::error_code ec;
    // A missing file leaves the error code clear, so the warning supplies its own text for that
    // case.
    if (!fs::remove(l, ec) || ec)
      vault_log().warn("Failed to delete credentials file: {}",
                       ec ? ec.message() : std::string("No such file or directory"));
  } catch (const std::exception&) {
    // Deleting is best effort and must not throw; an unusable data directory leaves nothing to delete.
  }
}

void CredentialManagerService::save_database_credentials(const DatabaseCredentials& r) const {
  log::add_secret(r.password);
  nlohmann::ordered_json j;
  j["server"] = r.server;
  j["database"] = r.database;
  j["username"] = r.username;
  j["password"] = r.password;
  // An absent port is written as null, which keeps the key present in the JSON.
  j["port"] = r.port ? nlohmann::ordered_json(*r.port) : nlohmann::ordered_json(nullptr);
  std::string text;
  try {
    // The strict handler makes dump throw on invalid UTF-8 instead of altering the text, so a
    // changed password is never stored. Both steps sit in one expression, and the exception type
    // tells which of them failed.
    text = encrypt_data(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict));
  } catch (const nlohmann::json::exception&) {
    throw VaultError("Failed to serialize database credentials");
  } catch (const VaultError&) {
    throw VaultError("Failed to encrypt database credentials");
  }
  const auto p = storage_dir() / "database_credentials.enc";
  save_file(p, text, "Failed to create database credentials file", "Failed to write database credentials",
            "Failed to sync database credentials to disk");
}

}  // namespace norvane::credential_manager
