/*
 * Orders version texts, probes the update location for an installer and carries out the
 * self-update. An update runs in a fixed order: version text, quit callback and key are checked
 * without network use, then the installer kind is chosen, the file is streamed into a private
 * directory, its signature is fetched and checked, and only then is it started and the quit
 * awaited. HTTP failures become UpdateError texts or, for probes, a missing answer. LocalFile owns
 * the download throughout, so an exception before the installer has started removes it.
 */
#include "core/updater.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/crypto.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "platform/settings.hpp"

// GCC 12 reports asio's coroutine-frame delete as mismatched with its new for some coroutines here;
// both come from asio's awaitable_frame_base, so the warning is a false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace norvane::updater {
namespace fs = std::filesystem;
using platform::HttpClient;
using platform::HttpError;
using platform::HttpResponse;
using platform::Task;

namespace {

const log::Logger& logger() {
  static const log::Logger l("norvane::updater");
  return l;
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// One unsigned 32-bit decimal: optional "+", then digits only.
std::optional<std::uint32_t> parse_u32(std::string_view part) {
  // At most one "+" is dropped, so "++5" fails on the second sign and a lone "+" fails as empty.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow: the largest possible step is
    // 4294967295 * 10 + 9. "4294967295" passes and "4294967296" is refused.
    if (value > 0xFFFF'FFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The versions the account service may offer: two to four dotted unsigned decimals ("9.8",
// "9.7.5", "9.8.0.1"). The version text is only ever put into an address or file name after
// this check.
void require_version(std::string_view version) {
  std::size_t dots = 0;
  for (std::size_t start = 0;; ++dots) {
    const auto dot = version.find('.', start);
    if (!parse_u32(version.substr(start, dot == std::string_view::npos ? dot : dot - start)))
      throw UpdateError("Refused update version: a piece is not a number");
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (dots < 1 || dots > 3) throw UpdateError("Refused update version: expected two to four dotted numbers");
}

enum class Kind { app_image, deb };

std::string file_name(Kind kind, std::string_view version) {
  return "NORVANE_" + std::string(version) + (kind == Kind::app_image ? "_amd64.AppImage" : "_amd64.deb");
}

// Trailing slashes of the base are dropped first, so a base given with or without them yields the
// same address with a single "/" before "downloads".
std::string address(const UpdaterConfig& config, const std::string& name) {
  std::string base = config.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/downloads/" + name;
}

// Whatever standard exception the client's construction raises leaves here as UpdateError, so
// callers have one error type to handle. The CA bundle is passed on only when one is configured.
std::shared_ptr<HttpClient> build_client(const UpdaterConfig& config) {
  platform::HttpConfig hc;
  hc.request_timeout = config.request_timeout;
  hc.proxy_mode = platform::ProxyMode::none;
  if (config.ca_bundle) hc.ca_bundle = *config.ca_bundle;
  try {
    return HttpClient::create(hc);
  } catch (const std::exception& e) {
    throw UpdateError(std::string("Failed to build HTTP client: ") + e.what());
  }
}

// Turns a transport failure into an empty answer, which lets the probes treat "no reply" like a
// refusal. Only HttpError is absorbed; other exceptions still reach the caller.
Task<std::optional<HttpResponse>> try_send(HttpClient& client, platform::HttpRequest request) {
  try {
    co_return co_await client.send(std::move(request));
  } catch (const HttpError&) {
    co_return std::nullopt;
  }
}

// HEAD for the AppImage: a 2xx answer picks it; anything else (including no answer) the package.
Task<Kind> choose_kind(HttpClient& client, const UpdaterConfig& config, std::string_view version) {
  platform::HttpRequest head;
  head.method = platform::HttpMethod::head;
  head.url = address(config, file_name(Kind::app_image, version));
  auto answer = co_await try_send(client, std::move(head));
  // The package is a fallback, not a finding: its own address is not probed here, so a later
  // request for it can still fail.
  co_return answer && answer->ok() ? Kind::app_image : Kind::deb;
}

// A single control or non-ASCII byte makes the whole value unusable; judge_probe_answer then acts
// as if no content type had been sent.
bool header_text_valid(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Returns a view into the caller's text, so that text must outlive the result. Input made only of
// white space gives an empty view.
std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// ---- Ed25519 --------------------------------------------------------------------------------

crypto::Ed25519PublicKey load_public_key(std::string_view setting) {
  // Trimming lets a setting with a trailing newline still parse, and makes a blank setting count
  // as unconfigured rather than malformed.
  const std::string_view text = trim(setting);
  if (text.empty()) throw UpdateError("Update refused: no update signing key is configured (NORVANE_UPDATE_PUBKEY)");
  auto key = crypto::Ed25519PublicKey::parse(text);
  if (!key) throw UpdateError("Update refused: NORVANE_UPDATE_PUBKEY is not an Ed25519 public key");
  return *key;
}

// The length picks the format. Exactly 64 bytes are taken as the raw signature and are not
// trimmed, since a raw signature may begin or end with a byte that looks like white space. Base64
// of 64 bytes takes 88 characters with padding, so the two forms cannot be confused.
std::optional<crypto::Bytes> decode_signature(std::string_view file) {
  if (file.size() == 64) return crypto::Bytes(file.begin(), file.end());
  auto decoded = crypto::base64_decode(trim(file));
  if (!decoded || decoded->size() != 64) return std::nullopt;
  return decoded;
}

// ---- streamed download ----------------------------------------------------------------------

// Throws UpdateError with the texts the page shows for a failed download.
Task<void> download_to(HttpClient& client, const UpdaterConfig& config, const std::string& url, int fd) {
  platform::DownloadRequest request;
  request.url = url;
  // The descriptor is only lent to the client; LocalFile still owns and closes it.
  request.fd = fd;
  request.connect_timeout = config.connect_timeout;
  request.stall_timeout = config.stall_timeout;
  HttpResponse answer;
  try {
    answer = co_await client.download(std::move(request));
  } catch (const HttpError& e) {
    throw UpdateError(std::string("Failed to download file: ") + e.what());
  }
  // The status is judged before the body, so a refused request is reported as such, for example
  // "404 Not Found", and not as a read error. The server's own reason phrase is preferred when it
  // sent one.
  if (!answer.ok()) {
    const std::string status = answer.reason.empty() ? platform::status_with_reason(answer.status)
                                                     : std::to_string(answer.status) + " " + answer.reason;
    throw UpdateError("Download failed with status: " + status);
  }
  // The text itself is discarded. The call is made because it throws when the body did not arrive
  // whole, and the error kind separates a failed disk write from a failed network read.
  try {
    (void)answer.text();
  } catch (const HttpError& e) {
    if (e.kind() == platform::HttpErrorKind::write)
      throw UpdateError(std::string("Failed to save download to disk: ") + e.what());
    throw UpdateError(std::string("Failed to read response bytes: ") + e.what());
  }
}

// The private download place: a fresh 0700 directory and a file created in it exclusively. Both
// go away when it is destroyed (any failure, a partial download included) unless kept: only a
// verified installer handed to its runner stays.
struct LocalFile {
  // Both paths are filled in step by step as things are created, so remove() can undo a
  // half-finished set-up.
  fs::path dir;
  fs::path path;
  // -1 means that no descriptor is owned.
  int fd = -1;
  bool keep = false;
  LocalFile() = default;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  // A kept file loses only its descriptor; otherwise file and directory are deleted as well.
  ~LocalFile() {
    if (!keep) remove();
    else if (fd >= 0) ::close(fd);
  }
  // May run twice, as it does after a failed verification: the descriptor is reset to -1, and a
  // second unlink or rmdir merely fails, with its result ignored. The file has to go first because
  // rmdir removes only an empty directory.
  void remove() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!path.empty()) ::unlink(path.c_str());
    if (!dir.empty()) ::rmdir(dir.c_str());
  }
};

void create_local_file(const UpdaterConfig& config, const std::string& name, LocalFile& out) {
  // An empty configured directory also falls back to /tmp.
  fs::path parent = config.temp_dir.empty() ? fs::path("/tmp") : config.temp_dir;
  std::string templ = (parent / "norvane-update-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so the template must be a writable string,
  // and it holds the real directory name only after success.
  if (::mkdtemp(templ.data()) == nullptr) throw UpdateError("Failed to create local file: " + errno_text(errno));
  // Recorded before the file is opened, so that a failing open still gets the directory removed by
  // the destructor.
  out.dir = templ;
  out.path = out.dir / name;
  // Opened for reading as well as writing because verify_file later maps the same descriptor.
  // O_CLOEXEC keeps it from passing to programs this process executes.
  out.fd = ::open(out.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out.fd < 0) throw UpdateError("Failed to create local file: " + errno_text(errno));
}

// Verifies the file behind fd, read through a private mapping (installers are large).
bool verify_file(const crypto::Ed25519PublicKey& key, const crypto::Bytes& sig, int fd) {
  // A failed fstat or mapping answers false, which the caller handles exactly like a bad
  // signature: the download is deleted.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const auto size = static_cast<std::size_t>(st.st_size);
  // mmap rejects a length of zero, so an empty file is checked as an empty message without a
  // mapping.
  if (size == 0) return key.verify(sig, {});
  // The mapping starts at offset 0 whatever the descriptor's current position, so no rewind is
  // needed after the download has written through it.
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return false;
  const bool ok = key.verify(sig, std::string_view(static_cast<const char*>(map), size));
  ::munmap(map, size);
  return ok;
}

// Separates three outcomes for the caller's error text: the transfer failed, the server answered
// without success, or the body arrived but is no 64-byte signature.
Task<crypto::Bytes> fetch_signature(HttpClient& client, const std::string& url) {
  HttpResponse answer;
  try {
    answer = co_await client.get(url);
  } catch (const HttpError& e) {
    throw UpdateError(std::string("Failed to download update signature: ") + e.what());
  }
  if (!answer.ok()) throw UpdateError("Update signature missing: " + std::to_string(answer.status));
  std::string body;
  try {
    body = answer.text();
  } catch (const HttpError& e) {
    throw UpdateError(std::string("Failed to download update signature: ") + e.what());
  }
  auto sig = decode_signature(body);
  if (!sig) throw UpdateError("Update signature invalid: not an Ed25519 signature");
  co_return std::move(*sig);
}

}  // namespace

Version parse_version(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) throw VersionError(kVersionFormatError);
  Version v;
  auto major = parse_u32(parts[0]);
  if (!major) throw VersionError("Invalid major version");
  auto minor = parse_u32(parts[1]);
  if (!minor) throw VersionError("Invalid minor version");
  auto patch = parse_u32(parts[2]);
  if (!patch) throw VersionError("Invalid patch version");
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// The comparison is numeric, not textual: "9.10.0" ranks above "9.9.9", and "9.07.5" equals
// "9.7.5".
std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  return parse_version(a) <=> parse_version(b);
}

VersionCheckResult check_version_compatibility(std::string_view current_version) {
  const Version current = parse_version(current_version);
  const Version minimum = parse_version(kMinimumVersion);
  VersionCheckResult r;
  // A version equal to the minimum counts as compatible.
  r.is_compatible = !(current < minimum);
  if (!r.is_compatible) logger().error("❌ VERSION UYUMSUZ: {} < {}", current_version, kMinimumVersion);
  // The text is returned as it was given, so leading zeros or a "+" survive. download_url stays
  // empty.
  r.current_version = std::string(current_version);
  r.minimum_version = std::string(kMinimumVersion);
  return r;
}

UpdaterConfig UpdaterConfig::from_env() {
  UpdaterConfig c;
  const auto endpoints = settings::Endpoints::from_env();
  c.base_url = endpoints.update.str();
  c.ca_bundle = endpoints.ca_bundle;
  // The key is taken over unparsed; load_public_key judges it when an update starts. spawn and
  // quit are not set here, and the caller must supply quit before trigger_app_update will go
  // ahead.
  c.public_key = settings::env(kPublicKeyVar);
  auto tmp = settings::env("TMPDIR");
  c.temp_dir = tmp ? fs::path(*tmp) : fs::path("/tmp");
  return c;
}

bool judge_probe_answer(bool is_head, int status, const std::optional<std::string>& content_type,
                        const std::optional<std::string>& content_length) {
  if (status < 200 || status >= 300) return false;
  // A missing or unusable content type becomes an empty text and so does not count against the
  // answer.
  const std::string type = content_type && header_text_valid(*content_type) ? lower(*content_type) : std::string();
  // A success status with an HTML body is a web page and not an installer; "Text/HTML;
  // charset=utf-8" is caught because the text was lowered first.
  if (type.find("html") != std::string::npos) return false;
  if (is_head) return true;
  if (!content_length) return true;
  const std::string_view text = trim(*content_length);
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
  // A length that is empty, has stray characters or overflows 64 bits tells nothing, so the answer
  // is accepted.
  if (ec != std::errc() || end != text.data() + text.size()) return true;
  // A stated length from 1 to 1,000,000 is taken as too small for an installer: 1,000,000 is
  // refused and 1,000,001 accepted. Zero is accepted too.
  return length == 0 || length > 1'000'000;
}

// An unusable key throws before the signature is looked at; a signature that cannot be decoded
// answers false.
bool verify_signature(std::string_view public_key_setting, std::string_view signature_file, std::string_view message) {
  const auto key = load_public_key(public_key_setting);
  const auto sig = decode_signature(signature_file);
  return sig && key.verify(*sig, message);
}

// Both parameters are taken by value so that they live in the coroutine frame across its
// suspensions.
Task<bool> check_update_file_exists(UpdaterConfig config, std::string version) {
  require_version(version);
  auto client = build_client(config);
  const Kind kind = co_await choose_kind(*client, config, version);
  const std::string url = address(config, file_name(kind, version));
  logger().info("Checking if update file exists on server: {}", url);

  platform::HttpRequest head;
  head.method = platform::HttpMethod::head;
  head.url = url;
  auto answer = co_await try_send(*client, std::move(head));
  // A successful HEAD is final, even when its content type leads to "no". Only a refused or
  // unanswered HEAD goes on to the GET, as a server may serve a file without supporting HEAD.
  if (answer && answer->ok()) {
    co_return judge_probe_answer(true, answer->status, answer->headers.get("Content-Type"), std::nullopt);
  }
  // Only the headers of the GET answer are judged: the body limit cuts the transfer short.
  platform::HttpRequest get;
  get.method = platform::HttpMethod::get;
  get.url = url;
  get.body_read_timeout = std::chrono::milliseconds{1};
  auto fallback = co_await try_send(*client, std::move(get));
  if (!fallback) co_return false;
  co_return judge_probe_answer(false, fallback->status, fallback->headers.get("Content-Type"),
                               fallback->headers.get("Content-Length"));
}

Task<void> trigger_app_update(UpdaterConfig config, std::string version) {
  // require_version would refuse these characters too; checking them first gives the more precise
  // error text.
  if (version.find('/') != std::string::npos || version.find('\\') != std::string::npos) {
    throw UpdateError("Refused update version: it contains a path separator");
  }
  require_version(version);
  // The installer replaces the running program; it is only started when the program can then end
  // the ordinary way, with the page's data saved and the user marked inactive.
  if (!config.quit) throw UpdateError("Update refused: the program has no exit road for the installer");
  // An unset key becomes an empty text here, which load_public_key reports as not configured.
  const auto key = load_public_key(config.public_key.value_or(""));
  auto client = build_client(config);
  const Kind kind = co_await choose_kind(*client, config, version);
  const std::string name = file_name(kind, version);
  const std::string url = address(config, name);

  // Declared before anything is created, so each later throw up to the start of the installer
  // cleans up through its destructor.
  LocalFile local;
  create_local_file(config, name, local);
  logger().info("Starting download of update from {} to {}", url, local.path.string());

  co_await download_to(*client, config, url, local.fd);

  const crypto::Bytes sig = co_await fetch_signature(*client, url + ".sig");
  if (!verify_file(key, sig, local.fd)) {
    // Removed explicitly before the throw, so the file is already gone when the error text says
    // so.
    local.remove();
    throw UpdateError("Update signature verification failed: the downloaded installer was deleted");
  }

  // The mode is raised from 0600 only after verification, inside a directory that stays private.
  // The descriptor must be closed before the start, since Linux refuses to execute a file still
  // open for writing.
  logger().info("Download completed. Spawning installer and exiting app...");
  (void)::fchmod(local.fd, 0755);
  ::close(local.fd);
  // Without this reset the destructor would close the number again, by then perhaps belonging to
  // another file.
  local.fd = -1;

  const Spawner spawn =
      config.spawn ? config.spawn : Spawner([](const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        // spawn_detached returns its error as a text; a Spawner must throw, so the text is
        // converted here.
        if (auto e = platform::spawn_detached(argv)) throw std::runtime_error(*e);
      });
  if (kind == Kind::app_image) {
    try {
      spawn(local.path.string(), {});
    } catch (const std::exception& e) {
      throw UpdateError(std::string("Failed to run AppImage: ") + e.what());
    }
  } else {
    try {
      spawn("xdg-open", {local.path.string()});
    } catch (const std::exception& e) {
      throw UpdateError(std::string("Failed to open DEB: ") + e.what());
    }
  }
  // Set only after a successful start, so a failed one still deletes the file, and before the
  // quit, so the file stays even if the quit throws.
  local.keep = true;  // the installer now runs from it
  co_await config.quit();
}

}  // namespace norvane::updater
