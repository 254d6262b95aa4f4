#pragma once
// HTTP client on libcurl for every outside call of the native part.
//
// Design: each HttpClient owns one curl multi handle (its connection pool: connections, TLS
// sessions and, when enabled, its cookie store are shared by all of its requests), driven
// through curl's socket interface on an Asio executor: curl names the sockets it waits on and its
// next timeout, Asio watches them, and every curl call runs on the client's strand (curl's handles
// are not thread-safe; the strand keeps them to one thread at a time and out of each other's
// callbacks). A client made with a runtime's executor runs there: on a one-thread runtime a task
// sends its request and reads the answer on its own thread, with no hand-off. A client made
// without one runs on an io_context of its own, on a thread of its own. Either way no task ever
// blocks on network I/O and each awaiting task resumes on its own executor.
//
// Contract:
// - send() never throws for an HTTP status: 3xx, 4xx and 5xx answers are returned as they are.
//   Redirects are followed only when HttpConfig::follow_redirects is set.
// - Transport failures throw HttpError with a kind (timeout, connect, proxy, tls, ...) and a
//   message that never contains proxy credentials or any user:password part of a URL.
// - POST, PUT and DELETE go out at most once: when the pooled connection a request went out on
//   closes before any byte of answer, curl's own resend on a fresh connection is refused and
//   send() throws HttpError{other} "connection closed before an answer: the request may have
//   been received and was not resent" (the server may have acted on it). GET and HEAD are resent.
// - Time-outs are real time (not the injectable clock): request_timeout covers connecting,
//   sending and reading the whole answer; connect_timeout only the connect; body_read_timeout
//   starts when the answer's headers are in. When only the body limit runs out, send() still
//   returns the Response (status and headers are valid) with body_complete() false, and text()
//   throws HttpError{HttpErrorKind::body_timeout}. Likewise an answer whose body grows past
//   HttpConfig::max_body_bytes is cut off there and returned with text() throwing
//   HttpError{HttpErrorKind::body_too_large}.
// - With HttpConfig::address_rule set, every socket's address is checked before it connects and
//   every request's peer before it is sent (redirects and reused connections included): an
//   internal address (is_internal_address) is refused unless the request's host and port are one
//   of the rule's. A refused request throws HttpError{HttpErrorKind::address_refused} "address
//   not allowed" and nothing reaches that address. Through a proxy the address checked is the
//   proxy's, so a client that must keep to the rule uses ProxyMode::none.
// - Cancelling the awaiting task (with_timeout, TaskHandle::cancel) aborts the transfer and
//   throws HttpError{HttpErrorKind::cancelled}.
//
// Thread-safety: an HttpClient is shared by handle (std::shared_ptr) and may be used from any
// number of tasks and threads at once. Destroying it aborts requests still in flight (they fail
// with HttpErrorKind::cancelled) and lets curl close its connections.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime.hpp"
#include "platform/settings.hpp"

struct sockaddr;

namespace norvane::platform {

enum class HttpErrorKind {
  timeout,          // the whole-request limit ran out
  connect,          // could not connect (refused, unreachable, name not resolved, connect limit)
  proxy,            // the proxy could not be reached or refused the tunnel
  tls,              // handshake or certificate failure
  body_timeout,     // headers arrived, the body did not within body_read_timeout
  cancelled,        // the awaiting task was cancelled or the client was destroyed
  invalid_request,  // malformed URL or unsupported scheme
  write,            // a download's body could not be written to its file (message: the system's text)
  body_too_large,   // the body grew past HttpConfig::max_body_bytes
  address_refused,  // the peer's address is one HttpConfig::address_rule refuses; nothing was sent
  other,
};

[[nodiscard]] std::string_view to_string(HttpErrorKind kind) noexcept;

class HttpError : public std::runtime_error {
 public:
  HttpError(HttpErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  [[nodiscard]] HttpErrorKind kind() const noexcept { return kind_; }
  [[nodiscard]] bool is_timeout() const noexcept {
    return kind_ == HttpErrorKind::timeout || kind_ == HttpErrorKind::body_timeout;
  }

 private:
  HttpErrorKind kind_;
};

// Header fields in arrival order; names compare case-insensitively, a name may repeat.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<std::pair<std::string, std::string>> fields);

  void add(std::string name, std::string value);
  // Replaces every field of that name with one.
  void set(std::string name, std::string value);
  void remove(std::string_view name);
  // First value of the name.
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const;
  [[nodiscard]] std::vector<std::string> get_all(std::string_view name) const;
  [[nodiscard]] bool contains(std::string_view name) const;
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& fields() const noexcept { return fields_; }
  [[nodiscard]] bool empty() const noexcept { return fields_.empty(); }
  [[nodiscard]] std::size_t size() const noexcept { return fields_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// ASCII case-insensitive equality of header names.
[[nodiscard]] bool iequals(std::string_view a, std::string_view b) noexcept;

enum class HttpMethod { head, get, post, put, del };
[[nodiscard]] std::string_view to_string(HttpMethod method) noexcept;

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;
  Headers headers;
  std::string body;
  // Per-request overrides of the client's limits.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> body_read_timeout;
};

class HttpResponse {
 public:
  int status = 0;
  Headers headers;
  std::string body;
  // The URL of the answer (differs from the request's after followed redirects).
  std::string effective_url;
  // The status line's reason phrase as the server sent it ("Not Found"); may be empty.
  std::string reason;

  [[nodiscard]] bool ok() const noexcept { return status >= 200 && status < 300; }
  [[nodiscard]] bool body_complete() const noexcept { return !body_error_; }
  // The body; throws the body-read error when the body did not arrive in time.
  [[nodiscard]] const std::string& text() const;

  void set_body_error(HttpError error) { body_error_ = std::move(error); }

 private:
  std::optional<HttpError> body_error_;
};

// A proxy address. The credentials are only ever given to curl, never put into texts.
struct ProxyConfig {
  std::string scheme;  // "http" or "https"
  std::string host;    // an IPv6 address without brackets
  std::uint16_t port = 0;
  std::optional<std::string> username;  // percent-decoded
  std::optional<std::string> password;  // percent-decoded

  // "scheme://host:port" without credentials; safe to log.
  [[nodiscard]] std::string display() const;
  friend bool operator==(const ProxyConfig&, const ProxyConfig&) = default;
};

// Parses "http://[user[:pass]@]host[:port][/]", "https://...", or a value without scheme, taken
// as "http://" followed by it. Surrounding white space is ignored. Port defaults to 80 (http)
// and 443 (https). Any other scheme, an empty host, a bad port or a path answers std::nullopt.
[[nodiscard]] std::optional<ProxyConfig> parse_proxy(std::string_view text);

// The text with the user:password part of any URL-like authority in it removed
// ("http://u:p@h:1" → "http://h:1", "u:p@h:1" → "h:1"); for logging rejected proxy values.
[[nodiscard]] std::string redact_credentials(std::string_view text);

// RFC 3986 percent-encoding: unreserved characters (A-Z a-z 0-9 - . _ ~) stay, every other byte
// becomes %XX (upper-case hex). For query values and anything else spliced into a URL.
[[nodiscard]] std::string percent_encode(std::string_view value);

// "429 Too Many Requests": the status with its reason phrase, or the bare number for one we don't name.
[[nodiscard]] std::string status_with_reason(int status);

// Loopback, private, link-local, unique-local, site-local, shared, benchmarking, multicast,
// reserved and unspecified addresses: 127/8, 10/8, 172.16/12, 192.168/16, 169.254/16, 0/8,
// 100.64/10, 198.18/15, 192.0.0/24, 224/3, ::1, ::, fc00::/7, fe80::/10, fec0::/10, the NAT64
// prefix 64:ff9b::/96, and the IPv4-mapped IPv6 forms (::ffff:a.b.c.d) of the IPv4 ones. Any
// other family counts as internal.
[[nodiscard]] bool is_internal_address(const sockaddr& address) noexcept;
// The same for a numeric host in any spelling the system's resolver reads as one ("127.1",
// "0x7f000001", "2130706433", "0177.0.0.1", "::ffff:127.0.0.1", "[::1]"); nullopt when the text
// is no numeric address. Nothing is looked up and nothing connects.
[[nodiscard]] std::optional<bool> is_internal_address(std::string_view numeric_host);

// Where a client's connections may go: anywhere but an internal address, and an internal one
// only for a request whose URL host and port (as settings::parse_url spells them) are listed.
struct AddressRule {
  std::vector<settings::HostPort> internal_allowed;
};

// The proxies the standard environment variables name, by curl's own rules (a variable set to
// an empty text counts as unset): a URL of scheme http takes http_proxy, never HTTP_PROXY (a web
// server's CGI environment lets a client set that one); https takes https_proxy, then
// HTTPS_PROXY; either falls back to all_proxy, then ALL_PROXY. no_proxy, then NO_PROXY, lists
// the hosts that go direct, checked before any proxy. An empty field: none.
struct EnvironmentProxies {
  std::string http;
  std::string https;
  std::string no_proxy;
  friend bool operator==(const EnvironmentProxies&, const EnvironmentProxies&) = default;
};
// `lookup` answers a variable's value, nullptr when it is not set.
[[nodiscard]] EnvironmentProxies environment_proxies(const std::function<const char*(const char*)>& lookup);

enum class ProxyMode {
  // The standard proxy environment variables. Read once, when the client is made, and given to
  // curl as its options, where curl would read them again on every transfer; a client that
  // follows redirects leaves the look-up to curl, whose rules then follow every hop's scheme.
  system,
  none,       // never a proxy, environment ignored
  explicit_,  // every request through HttpConfig::proxy, environment ignored
};

struct HttpConfig {
  std::optional<std::chrono::milliseconds> request_timeout;  // none: no limit
  std::optional<std::chrono::milliseconds> connect_timeout;  // none: curl's default (300 s)
  std::chrono::seconds idle_timeout{90};                     // pooled connections idle longer are closed
  // Idle connections kept in the client's pool. A client talks to one host in practice, so this
  // is the per-host limit.
  std::size_t max_idle_per_host = 10;
  std::optional<std::chrono::seconds> tcp_keepalive;  // idle time and probe interval
  bool tcp_nodelay = true;
  ProxyMode proxy_mode = ProxyMode::system;
  std::optional<ProxyConfig> proxy;  // used when proxy_mode is explicit_
  bool cookie_store = false;
  bool follow_redirects = false;
  long max_redirects = 10;
  // Schemes a followed redirect may lead to, in curl's spelling ("https"); empty: http and https.
  std::string redirect_protocols;
  std::string user_agent;                                      // empty: no User-Agent header
  std::string ca_bundle;                                       // empty: the system's trust store
  std::optional<std::chrono::milliseconds> body_read_timeout;  // none: only request_timeout
  std::optional<std::size_t> max_body_bytes;                   // none: no limit (downloads: never)
  std::optional<AddressRule> address_rule;                     // none: any address
};

struct Transfer;  // one request in flight, touched only on the client's strand

// A GET whose answer body is streamed into a file instead of memory.
struct DownloadRequest {
  std::string url;
  Headers headers;
  int fd = -1;                                               // open for writing; stays the caller's (never closed here)
  std::optional<std::chrono::milliseconds> connect_timeout;  // none: the client's
  std::optional<std::chrono::seconds> stall_timeout;         // longest time without a byte; none: no limit
  std::optional<std::chrono::milliseconds> timeout;          // whole transfer; none: no limit
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  // Builds the pool. Its transfers run on executor (on a strand of their own) or, without one, on
  // a thread of the client's own. On an executor whose io_context one thread runs, a request
  // goes out and its answer is read on that thread: tasks of that runtime wait for their answers
  // without a thread hand-off. Throws HttpError{other} when curl cannot be set up or when
  // proxy_mode is explicit_ without a proxy.
  [[nodiscard]] static std::shared_ptr<HttpClient> create(HttpConfig config = {});
  [[nodiscard]] static std::shared_ptr<HttpClient> create(HttpConfig config, std::optional<Executor> executor);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  Task<HttpResponse> send(HttpRequest request);
  Task<HttpResponse> head(std::string url, Headers headers = {});
  Task<HttpResponse> get(std::string url, Headers headers = {});
  Task<HttpResponse> post(std::string url, std::string body, Headers headers = {});
  Task<HttpResponse> put(std::string url, std::string body, Headers headers = {});
  Task<HttpResponse> del(std::string url, Headers headers = {});

  // Streams a 2xx answer's body into request.fd as it arrives; the answer's `body` stays empty.
  // The client's request_timeout and body_read_timeout do not apply (installers are large): the
  // connect, stall and whole-transfer limits of the request do. Any other status is answered as
  // it is and nothing of its body is written. Failures before the answer's headers throw
  // HttpError; after them (stall, a broken connection, a failed write with kind `write`) the
  // answer comes back with body_complete() false and text() throwing that error.
  Task<HttpResponse> download(DownloadRequest request);

  [[nodiscard]] const HttpConfig& config() const noexcept;

  struct Impl;

 private:
  explicit HttpClient(std::shared_ptr<Impl> impl);
  Task<HttpResponse> run(std::unique_ptr<Transfer> transfer);
  std::shared_ptr<Impl> impl_;
};

}  // namespace norvane::platform
