#pragma once
// updater: version parsing and ordering, the compatibility check, and the self-update that finds,
// downloads, verifies and starts an installer from the update download location.
//
// Installers lie under "<update location>/downloads/" as "NORVANE_<version>_amd64.AppImage"
// (started directly) or "NORVANE_<version>_amd64.deb" (handed to xdg-open), tried in that order.
//
// Trust: every installer has a detached Ed25519 signature beside it ("<file>.sig", either the 64
// raw signature bytes or their Base64 text), checked against the public key of the setting
// NORVANE_UPDATE_PUBKEY before the file is made executable or started. The key is either a PEM
// "PUBLIC KEY" block (SubjectPublicKeyInfo) or the Base64 text of the 32 raw key bytes. Without
// a valid key every update is refused before any request; a missing or bad signature deletes the
// download and nothing runs.
//
// Contract:
//  - Versions are three dot-separated unsigned 32-bit decimals ("9.7.5"; a leading "+" and
//    leading zeros are accepted). The update commands take the versions the account service
//    offers, two to four such decimals ("9.8", "9.8.0.1"), and refuse any other text before it
//    reaches a URL or a file name.
//  - Errors are UpdateError (or VersionError from parsing); what() is the text the web part gets.
//  - The download goes into a fresh private directory (mode 0700) under TMPDIR (else /tmp), the
//    file opened exclusively and never through a symlink, streamed to disk with a 10 s connect
//    limit and a 30 s stall limit (no bytes received), no overall limit, no proxy.
//  - Functions are stateless; concurrent calls are independent.
#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/json.hpp"
#include "platform/runtime.hpp"

namespace norvane::updater {

inline constexpr std::string_view kMinimumVersion = "1.0.0";
inline constexpr std::string_view kPublicKeyVar = "NORVANE_UPDATE_PUBKEY";

class VersionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Version {
  std::uint32_t major = 0, minor = 0, patch = 0;
  friend auto operator<=>(const Version&, const Version&) = default;
};

// Throws VersionError: kVersionFormatError, "Invalid major version", "Invalid minor version" or
// "Invalid patch version". The texts name the fault, never the text given (it may be anything a
// page sent, a secret included).
inline constexpr const char* kVersionFormatError = "Invalid version format: expected major.minor.patch";
[[nodiscard]] Version parse_version(std::string_view text);
// Orders two version texts by major, minor, patch; throws VersionError for either.
[[nodiscard]] std::strong_ordering compare_versions(std::string_view a, std::string_view b);

struct VersionCheckResult {
  bool is_compatible = false;
  std::string current_version;
  std::string minimum_version;
  std::string download_url;

  static constexpr auto json_fields() {
    return std::tuple{json::field("is_compatible", &VersionCheckResult::is_compatible),
                      json::field("current_version", &VersionCheckResult::current_version),
                      json::field("minimum_version", &VersionCheckResult::minimum_version),
                      json::field("download_url", &VersionCheckResult::download_url)};
  }
};

// Throws VersionError for a text that is no version; logs "❌ VERSION UYUMSUZ: {} < {}" when older
// than kMinimumVersion.
[[nodiscard]] VersionCheckResult check_version_compatibility(std::string_view current_version);

// Starts a program detached (it outlives this process); throws on failure to start.
using Spawner = std::function<void(const std::string& program, const std::vector<std::string>& args)>;
// Ends the program after the installer started: the program's own exit road (mark the user
// inactive, close the windows, the waits, the loop's end, exit 0). Not expected to return.
using Quitter = std::function<platform::Task<void>()>;

struct UpdaterConfig {
  std::string base_url;                   // update location, no trailing "/"
  std::optional<std::string> public_key;  // NORVANE_UPDATE_PUBKEY as given
  std::filesystem::path temp_dir;         // parent of the private download directory
  std::optional<std::string> ca_bundle;
  std::chrono::milliseconds request_timeout{10'000};  // probes and the signature fetch
  std::chrono::milliseconds connect_timeout{10'000};  // download
  std::chrono::seconds stall_timeout{30};             // download: longest time without a byte
  Spawner spawn;                                      // empty: platform::spawn_detached
  Quitter quit;                                       // required: without it an update is refused before any request

  // From NORVANE_UPDATE_URL, NORVANE_UPDATE_PUBKEY, NORVANE_CA_BUNDLE and TMPDIR; throws
  // settings::Error for an invalid address.
  [[nodiscard]] static UpdaterConfig from_env();
};

// Whether a plausible installer for the version is on the update location; network and server
// problems answer false. Throws UpdateError for a refused version text or a client that cannot be
// built ("Failed to build HTTP client: {}").
[[nodiscard]] platform::Task<bool> check_update_file_exists(UpdaterConfig config, std::string version);

// Downloads, verifies and starts the installer, then awaits config.quit. Every failure before the
// quit throws UpdateError and leaves the program running; so does a missing config.quit, before
// anything is fetched ("Update refused: the program has no exit road for the installer").
platform::Task<void> trigger_app_update(UpdaterConfig config, std::string version);

// How a probe answer is judged; exposed for the table of header cases a test server cannot send.
[[nodiscard]] bool judge_probe_answer(bool is_head, int status, const std::optional<std::string>& content_type,
                                      const std::optional<std::string>& content_length);

// The Ed25519 check: key as NORVANE_UPDATE_PUBKEY holds it, signature as the ".sig" file holds it.
// Throws UpdateError for an unusable key; answers false for a signature that does not verify.
[[nodiscard]] bool verify_signature(std::string_view public_key_setting, std::string_view signature_file,
                                    std::string_view message);

}  // namespace norvane::updater
