#include "platform/http.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <curl/curl.h>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

namespace norvane::platform {

std::string_view to_string(HttpErrorKind kind) noexcept {
  switch (kind) {
    case HttpErrorKind::timeout:
      return "timeout";
    case HttpErrorKind::connect:
      return "connect";
    case HttpErrorKind::proxy:
      return "proxy";
    case HttpErrorKind::tls:
      return "tls";
    case HttpErrorKind::body_timeout:
      return "body_timeout";
    case HttpErrorKind::cancelled:
      return "cancelled";
    case HttpErrorKind::invalid_request:
      return "invalid_request";
    case HttpErrorKind::write:
      return "write";
    case HttpErrorKind::body_too_large:
      return "body_too_large";
    case HttpErrorKind::address_refused:
      return "address_refused";
    case HttpErrorKind::other:
      return "other";
  }
  return "other";
}

std::string_view to_string(HttpMethod method) noexcept {
  switch (method) {
    case HttpMethod::head:
      return "HEAD";
    case HttpMethod::get:
      return "GET";
    case HttpMethod::post:
      return "POST";
    case HttpMethod::put:
      return "PUT";
    case HttpMethod::del:
      return "DELETE";
  }
  return "GET";
}

bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// ---- Headers ----------------------------------------------------------------------------------

Headers::Headers(std::initializer_list<std::pair<std::string, std::string>> fields) : fields_(fields) {}

void Headers::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::set(std::string name, std::string value) {
  remove(name);
  add(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return iequals(f.first, name); });
}

std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> Headers::get_all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : fields_) {
    if (iequals(n, name)) out.push_back(v);
  }
  return out;
}

bool Headers::contains(std::string_view name) const { return get(name).has_value(); }

const std::string& HttpResponse::text() const {
  if (body_error_) throw *body_error_;
  return body;
}

// ---- proxy addresses --------------------------------------------------------------------------

EnvironmentProxies environment_proxies(const std::function<const char*(const char*)>& lookup) {
  const auto first = [&](std::initializer_list<const char*> names) -> std::string {
    for (const char* name : names) {
      const char* v = lookup(name);
      if (v != nullptr && *v != '\0') return v;
    }
    return {};
  };
  EnvironmentProxies out;
  out.http = first({"http_proxy", "all_proxy", "ALL_PROXY"});
  out.https = first({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  out.no_proxy = first({"no_proxy", "NO_PROXY"});
  return out;
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int value = 0;
    auto [p, ec] = std::from_chars(s.data() + i + 1, s.data() + i + 3, value, 16);
    if (ec != std::errc{} || p != s.data() + i + 3) return std::nullopt;
    out.push_back(static_cast<char>(value));
    i += 2;
  }
  return out;
}

bool valid_host_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'; }

}  // namespace

std::string ProxyConfig::display() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return scheme + "://" + h + ":" + std::to_string(port);
}

std::optional<ProxyConfig> parse_proxy(std::string_view text) {
  auto s = trim(text);
  if (s.empty()) return std::nullopt;
  ProxyConfig proxy;
  auto scheme_end = s.find("://");
  if (scheme_end == std::string_view::npos) {
    proxy.scheme = "http";
  } else {
    std::string scheme(s.substr(0, scheme_end));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "http" && scheme != "https") return std::nullopt;
    proxy.scheme = scheme;
    s.remove_prefix(scheme_end + 3);
  }
  // A single trailing slash is what a URL without path looks like; anything after it is a path.
  if (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (s.find_first_of("/?#") != std::string_view::npos) return std::nullopt;

  auto at = s.rfind('@');
  if (at != std::string_view::npos) {
    auto userinfo = s.substr(0, at);
    s.remove_prefix(at + 1);
    auto colon = userinfo.find(':');
    auto user = percent_decode(userinfo.substr(0, colon));
    if (!user || user->empty()) return std::nullopt;
    proxy.username = std::move(*user);
    if (colon != std::string_view::npos) {
      auto pass = percent_decode(userinfo.substr(colon + 1));
      if (!pass) return std::nullopt;
      proxy.password = std::move(*pass);
    }
  }

  std::string_view host;
  std::string_view port;
  if (!s.empty() && s.front() == '[') {
    auto close = s.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = s.substr(1, close - 1);
    auto rest = s.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
    if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
      return std::nullopt;
  } else {
    auto colon = s.find(':');
    host = s.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = s.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), valid_host_char)) return std::nullopt;
  }
  proxy.host = std::string(host);
  if (port.empty()) {
    proxy.port = proxy.scheme == "https" ? 443 : 80;
  } else {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || p != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
    proxy.port = static_cast<std::uint16_t>(value);
  }
  return proxy;
}

namespace {

bool internal_v4(std::uint32_t host_order) noexcept {
  const auto in = [&](std::uint32_t net, int bits) { return (host_order >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x7F000000, 8) || in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0xA9FE0000, 16) ||
         in(0x00000000, 8) ||
         // shared address space (carrier-grade NAT), benchmarking, protocol assignments, and
         // multicast with the reserved space above it up to the broadcast address
         in(0x64400000, 10) || in(0xC6120000, 15) || in(0xC0000000, 24) || in(0xE0000000, 3);
}

}  // namespace

bool is_internal_address(const sockaddr& address) noexcept {
  if (address.sa_family == AF_INET) {
    sockaddr_in v4{};
    std::memcpy(&v4, &address, sizeof v4);
    return internal_v4(ntohl(v4.sin_addr.s_addr));
  }
  if (address.sa_family != AF_INET6) return true;
  sockaddr_in6 v6{};
  std::memcpy(&v6, &address, sizeof v6);
  const unsigned char* b = v6.sin6_addr.s6_addr;
  const bool zero80 = std::all_of(b, b + 10, [](unsigned char x) { return x == 0; });
  if (zero80 && b[10] == 0xFF && b[11] == 0xFF) {
    return internal_v4((std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) | (std::uint32_t{b[14]} << 8) |
                       std::uint32_t{b[15]});
  }
  const bool zero120 = zero80 && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0;
  if (zero120 && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
  if ((b[0] & 0xFE) == 0xFC) return true;                  // fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // fe80::/10
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return true;  // fec0::/10 (site-local)
  // 64:ff9b::/96: NAT64 translates these to any IPv4 address, internal ones included.
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B &&
      std::all_of(b + 4, b + 12, [](unsigned char x) { return x == 0; }))
    return true;
  return false;
}

std::optional<bool> is_internal_address(std::string_view numeric_host) {
  if (numeric_host.size() >= 2 && numeric_host.front() == '[' && numeric_host.back() == ']')
    numeric_host = numeric_host.substr(1, numeric_host.size() - 2);
  if (numeric_host.empty() || numeric_host.size() > 64) return std::nullopt;
  const std::string host(numeric_host);
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  const bool internal = found->ai_addr == nullptr || is_internal_address(*found->ai_addr);
  ::freeaddrinfo(found);
  return internal;
}

std::string redact_credentials(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto at = text.find('@', pos);
    if (at == std::string_view::npos) break;
    // The authority starts after "://" or at the start of a white-space separated word.
    auto start = text.rfind("://", at);
    std::size_t auth_start = 0;
    if (start != std::string_view::npos && start >= pos) {
      auth_start = start + 3;
    } else {
      auto ws = text.find_last_of(" \t\r\n\"'", at);
      auth_start = (ws == std::string_view::npos || ws < pos) ? pos : ws + 1;
    }
    auto userinfo = text.substr(auth_start, at - auth_start);
    if (userinfo.find_first_of("/ \t") != std::string_view::npos) {
      out.append(text.substr(pos, at + 1 - pos));
    } else {
      out.append(text.substr(pos, auth_start - pos));
    }
    pos = at + 1;
  }
  out.append(text.substr(pos));
  return out;
}

// ---- client -------------------------------------------------------------------------------------

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// The awaiting task's completion handler, type-erased; completion is posted to its executor.
struct Sink {
  virtual ~Sink() = default;
  virtual void complete(std::exception_ptr error, HttpResponse response) = 0;
};

template <class H>
struct SinkImpl final : Sink {
  explicit SinkImpl(H&& h) : handler(std::move(h)) {}
  // Runs on the client's thread. The awaiting side may end its executor's io_context as soon as
  // the handler has run, and an executor copy that outlives its io_context is a use after free;
  // so the handler waits until this thread has let go of every copy it made for the post.
  void complete(std::exception_ptr error, HttpResponse response) override {
    auto released = std::make_shared<std::atomic<bool>>(false);
    {
      auto ex = boost::asio::get_associated_executor(handler);
      boost::asio::post(ex, [h = std::move(handler), error, r = std::move(response), released]() mutable {
        while (!released->load(std::memory_order_acquire)) std::this_thread::yield();
        auto slot = boost::asio::get_associated_cancellation_slot(h);
        if (slot.is_connected()) slot.clear();
        std::move(h)(error, std::move(r));
      });
    }
    released->store(true, std::memory_order_release);
  }
  H handler;
};

std::once_flag curl_global_once;

void ensure_curl_global() {
  std::call_once(curl_global_once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw HttpError(HttpErrorKind::other, "curl_global_init failed");
  });
}

// Whether `url` starts with "<scheme>://", the scheme in any case.
bool has_scheme(std::string_view url, std::string_view scheme) noexcept {
  return url.size() > scheme.size() + 3 && iequals(url.substr(0, scheme.size()), scheme) &&
         url.substr(scheme.size(), 3) == "://";
}

std::string ms_text(std::chrono::milliseconds ms) { return std::to_string(ms.count()) + " ms"; }

// Easy handles kept for reuse after their transfer ends: a new one costs an allocation of several
// kilobytes and curl's whole default set-up per request. More than a client runs at once is waste.
constexpr std::size_t kSpareHandles = 8;

constexpr std::string_view kNotResentText =
    "connection closed before an answer: the request may have been received and was not resent";

}  // namespace

struct Transfer {
  std::uint64_t id = 0;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  HttpRequest request;
  HttpResponse response;
  std::unique_ptr<Sink> sink;
  std::optional<std::chrono::milliseconds> body_limit;
  std::optional<std::chrono::milliseconds> request_limit;
  std::optional<SteadyTime> body_deadline;
  bool headers_done = false;
  char errbuf[CURL_ERROR_SIZE] = {};
  // Downloads only: the body goes to file_fd, never into memory.
  std::optional<DownloadRequest> download;
  int write_errno = 0;
  bool body_refused = false;  // a non-2xx answer's body, dropped on purpose
  std::optional<std::size_t> max_body;
  bool body_over = false;  // the body passed max_body and the rest was refused
  // Requests that must not be repeated: one went out and nothing has answered it yet, and
  // whether curl's own retry of it was stopped.
  bool awaiting_answer = false;
  bool resend_refused = false;
  bool at_most_once = false;
  // The client's address rule, when it has one, and whether it refused a peer of this transfer.
  const AddressRule* address_rule = nullptr;
  bool address_refused = false;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }
};

// The client's transfers run through curl's multi "socket" interface on an Asio executor: curl
// says which sockets it waits on and when its next timeout is due, Asio watches them, and every
// curl call happens on the client's strand. On a one-thread runtime a request goes out and its
// answer is read on the thread of the task that awaits it, without a hand-off to another thread.
struct HttpClient::Impl : std::enable_shared_from_this<HttpClient::Impl> {
  // A socket curl asked us to watch. Waits hold the entry, not the Impl's map slot, so a wait
  // that ends after curl dropped the socket (and the number went to a new one) does nothing.
  struct Watched {
    Watched(const Executor& ex, curl_socket_t fd) : descriptor(ex, fd), fd(fd) {}
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
    ~Watched() { (void)descriptor.release(); }  // the socket is curl's to close
    boost::asio::posix::stream_descriptor descriptor;
    curl_socket_t fd;
    int wanted = CURL_POLL_NONE;
    bool reading = false;
    bool writing = false;
    bool alive = true;
  };

  HttpConfig config;
  std::string proxy_address;                      // without credentials
  std::optional<EnvironmentProxies> environment;  // ProxyMode::system without redirects
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  std::atomic<std::uint64_t> next_id{1};

  // A client made without a runtime runs on an io_context of its own, on its own thread.
  std::optional<boost::asio::io_context> own_io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> own_work;
  std::thread own_thread;
  std::optional<boost::asio::strand<Executor>> strand;

  // Strand only.
  bool closed = false;
  int depth = 0;  // > 0 while a pass of ours runs: work arriving then waits for its end
  std::vector<std::unique_ptr<Transfer>> incoming;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watched>> sockets;
  std::vector<std::shared_ptr<Watched>> touched;  // to (re)arm and look at once the curl call is over
  std::vector<CURL*> spare;                       // every option a request sets is set again on reuse
  std::size_t body_limited = 0;                   // active transfers with a body-read limit
  std::vector<CURL*> overdue;
  bool timeout_due = false;              // curl asked for its timeout handling at once
  std::optional<SteadyTime> timeout_at;  // the time curl asked for last
  std::optional<boost::asio::steady_timer> timer;
  std::optional<SteadyTime> timer_at;  // the pending wait's end
  std::uint64_t timer_generation = 0;
  std::optional<boost::asio::steady_timer> body_timer;
  std::optional<SteadyTime> body_timer_at;

  template <class F>
  void on_strand(F&& f) {
    boost::asio::post(*strand, [self = shared_from_this(), f = std::forward<F>(f)]() mutable { f(*self); });
  }

  // ---- curl's callbacks (inside curl calls: they only take notes) --------------------------------

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* self = static_cast<Impl*>(user);
    auto it = self->sockets.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it != self->sockets.end()) {
        self->forget(*it->second);
        self->sockets.erase(it);
      }
      return 0;
    }
    if (it == self->sockets.end()) {
      try {
        it = self->sockets.emplace(fd, std::make_shared<Watched>(self->strand->get_inner_executor(), fd)).first;
      } catch (const std::exception&) {
        return -1;  // curl fails the transfers on this socket
      }
    }
    it->second->wanted = what;
    self->touched.push_back(it->second);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (timeout_ms == 0) {
      self->timeout_due = true;
      self->timeout_at.reset();
    } else if (timeout_ms < 0) {
      self->timeout_at.reset();  // a wait already armed then ends doing nothing
    } else {
      self->set_timeout(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms));
    }
    return 0;
  }

  // The socket stays curl's: it is only taken off the reactor, never closed here.
  void forget(Watched& w) {
    w.alive = false;
    boost::system::error_code ignored;
    w.descriptor.cancel(ignored);
    (void)w.descriptor.release();
  }

  // ---- timers -----------------------------------------------------------------------------------

  // curl tells a new time only when it changes, so the last one told always holds. A wait set
  // for an earlier time is kept (no cancel per request) and, when it ends early, set again.
  void set_timeout(SteadyTime at) {
    timeout_at = at;
    if (timer_at && *timer_at <= at) return;
    start_timer(at);
  }

  void start_timer(SteadyTime at) {
    timer_at = at;
    const auto generation = ++timer_generation;
    timer->expires_at(at);  // a wait pending for another time ends with its generation stale
    timer->async_wait(
        boost::asio::bind_executor(*strand, [self = shared_from_this(), generation](const boost::system::error_code&) {
          if (generation != self->timer_generation || self->closed) return;
          self->timer_at.reset();
          if (!self->timeout_at) return;
          if (*self->timeout_at > std::chrono::steady_clock::now()) {
            self->start_timer(*self->timeout_at);
            return;
          }
          self->timeout_at.reset();
          self->pass([&] { self->act(CURL_SOCKET_TIMEOUT, 0); });
        }));
  }

  void arm_body_timer(SteadyTime at) {
    if (body_timer_at && *body_timer_at <= at) return;
    body_timer_at = at;
    body_timer->expires_at(at);
    body_timer->async_wait(
        boost::asio::bind_executor(*strand, [self = shared_from_this(), at](const boost::system::error_code&) {
          if (self->closed || self->body_timer_at != at) return;
          self->body_timer_at.reset();
          self->pass([] {});
        }));
  }

  // ---- one pass: a curl call, then everything it made due ---------------------------------------

  template <class F>
  void pass(F&& first) {
    ++depth;
    first();
    settle();
    --depth;
  }

  void act(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi, fd, events, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
    }
  }

  // Runs until nothing is due now: new transfers, curl's immediate timeouts, sockets to arm and
  // sockets already ready. A socket is armed before it is looked at, so readiness that comes after
  // the look wakes its wait, and readiness from before it (data curl left unread, an event the
  // reactor saw with no wait queued) is found by the look.
  void settle() {
    for (int round = 0; round < 64 && !closed; ++round) {
      bool again = false;
      if (!incoming.empty()) {
        start_incoming();
        again = true;
      }
      if (timeout_due) {
        timeout_due = false;
        act(CURL_SOCKET_TIMEOUT, 0);
        again = true;
      }
      while (!touched.empty() && !closed) {
        auto w = std::move(touched.back());
        touched.pop_back();
        if (!w->alive) continue;
        arm(w);
        const int ready = ready_now(*w);
        if (ready != 0) {
          touched.push_back(w);  // curl may leave data for the next read
          act(w->fd, ready);
          again = true;
        }
      }
      if (body_limited > 0) again = check_body_deadlines() || again;
      if (!again) return;
    }
    // Busy sockets: let other work of this executor run, then go on.
    if (!closed) on_strand([](Impl& self) { self.pass([] {}); });
  }

  void arm(const std::shared_ptr<Watched>& w) {
    if ((w->wanted & CURL_POLL_IN) != 0 && !w->reading)
      wait_for(w, boost::asio::posix::descriptor_base::wait_read, &Watched::reading, CURL_CSELECT_IN);
    if ((w->wanted & CURL_POLL_OUT) != 0 && !w->writing)
      wait_for(w, boost::asio::posix::descriptor_base::wait_write, &Watched::writing, CURL_CSELECT_OUT);
  }

  // One wait of a kind at a time per socket (`pending` marks it); when the socket is ready, curl
  // acts on it and the socket is looked at again.
  void wait_for(const std::shared_ptr<Watched>& w, boost::asio::posix::descriptor_base::wait_type kind,
                bool Watched::*pending, int event) {
    (*w).*pending = true;
    w->descriptor.async_wait(kind, boost::asio::bind_executor(*strand, [self = shared_from_this(), w, pending,
                                                                        event](const boost::system::error_code&) {
                               (*w).*pending = false;
                               if (!w->alive || self->closed) return;
                               self->pass([&] {
                                 self->act(w->fd, event);
                                 self->touched.push_back(w);
                               });
                             }));
  }

  static int ready_now(const Watched& w) {
    pollfd p{w.fd, 0, 0};
    if ((w.wanted & CURL_POLL_IN) != 0) p.events |= POLLIN;
    if ((w.wanted & CURL_POLL_OUT) != 0) p.events |= POLLOUT;
    if (p.events == 0) return 0;
    int n = 0;
    do {
      n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return 0;
    int events = 0;
    if ((p.revents & (POLLIN | POLLHUP)) != 0) events |= CURL_CSELECT_IN;
    if ((p.revents & POLLOUT) != 0) events |= CURL_CSELECT_OUT;
    if ((p.revents & (POLLERR | POLLNVAL)) != 0) events |= CURL_CSELECT_ERR;
    return events;
  }

  bool check_body_deadlines() {
    const auto now = std::chrono::steady_clock::now();
    std::optional<SteadyTime> next;
    for (auto& [easy, t] : active) {
      if (!t->body_deadline) continue;
      if (*t->body_deadline <= now) {
        overdue.push_back(easy);
      } else if (!next || *t->body_deadline < *next) {
        next = t->body_deadline;
      }
    }
    const bool any = !overdue.empty();
    for (auto* easy : overdue) finish(easy, std::nullopt);
    overdue.clear();
    if (next) arm_body_timer(*next);
    return any;
  }

  // ---- requests in and out ------------------------------------------------------------------------

  void submit(std::unique_ptr<Transfer> t) {
    // Runs the request's start at once when called on the client's executor with the strand free;
    // otherwise it is queued behind the strand's work.
    boost::asio::dispatch(*strand, [self = shared_from_this(), t = std::move(t)]() mutable {
      if (self->closed) {
        fail(*t, HttpError(HttpErrorKind::cancelled, "request cancelled: client closed"));
        return;
      }
      self->incoming.push_back(std::move(t));
      if (self->depth == 0) self->pass([] {});
    });
  }

  void cancel(std::uint64_t id) {
    on_strand([id](Impl& self) {
      if (self.closed) return;
      self.pass([&] { self.cancel_active(id, HttpError(HttpErrorKind::cancelled, "request cancelled")); });
    });
  }

  void start_incoming() {
    auto batch = std::move(incoming);
    incoming.clear();
    for (auto& t : batch) {
      if (auto error = setup(*t)) {
        fail(*t, *error);
        if (t->easy && spare.size() < kSpareHandles) spare.push_back(std::exchange(t->easy, nullptr));
        continue;
      }
      CURL* easy = t->easy;
      if (t->body_limit) ++body_limited;
      active.emplace(easy, std::move(t));
      curl_multi_add_handle(multi, easy);  // asks for its timeout at once: settle() runs it
    }
  }

  // Fails what is still running and lets curl go. Runs on the strand, once.
  void close() {
    if (closed) return;
    closed = true;
    const HttpError gone(HttpErrorKind::cancelled, "request cancelled: client closed");
    for (auto& t : incoming) fail(*t, gone);
    incoming.clear();
    while (!active.empty()) {
      auto id = active.begin()->second->id;
      cancel_active(id, gone);
    }
    ++timer_generation;
    timer->cancel();
    body_timer->cancel();
    if (multi) curl_multi_cleanup(std::exchange(multi, nullptr));  // tells on_socket what it drops
    for (auto& [fd, w] : sockets) forget(*w);
    sockets.clear();
    touched.clear();
    for (CURL* e : spare) curl_easy_cleanup(e);
    spare.clear();
    if (share) curl_share_cleanup(std::exchange(share, nullptr));
  }

  // Without close() (the io_context went first, as in static teardown at exit) curl must not
  // call back into watchers whose reactor may be gone: the callbacks are taken off first.
  ~Impl() {
    closed = true;
    for (CURL* e : spare) curl_easy_cleanup(e);
    if (multi) {
      curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, static_cast<curl_socket_callback>(nullptr));
      curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, static_cast<curl_multi_timer_callback>(nullptr));
      curl_multi_cleanup(multi);
    }
    if (share) curl_share_cleanup(share);
  }

  static void fail(Transfer& t, const HttpError& error) {
    if (t.sink) std::exchange(t.sink, nullptr)->complete(std::make_exception_ptr(error), HttpResponse{});
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t total = size * count;
    if (!t->download) {
      if (t->max_body && total > *t->max_body - t->response.body.size()) {
        t->body_over = true;
        return 0;
      }
      t->response.body.append(data, total);
      return total;
    }
    if (!t->response.ok()) {
      t->body_refused = true;  // an error page never reaches the file
      return 0;
    }
    for (std::size_t done = 0; done < total;) {
      const ssize_t n = ::write(t->download->fd, data + done, total - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        t->write_errno = errno;
        return 0;
      }
      done += static_cast<std::size_t>(n);
    }
    return total;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      t->awaiting_answer = false;
      // A new answer (after a 1xx or a followed redirect) replaces the previous one.
      t->response.headers = Headers{};
      t->response.body.clear();
      t->body_over = false;
      t->headers_done = false;
      t->body_deadline.reset();
      auto sp = line.find(' ');
      int status = 0;
      t->response.reason.clear();
      if (sp != std::string_view::npos) {
        std::from_chars(line.data() + sp + 1, line.data() + line.size(), status);
        const auto rest = line.substr(sp + 1);
        if (const auto sp2 = rest.find(' '); sp2 != std::string_view::npos)
          t->response.reason = std::string(trim(rest.substr(sp2 + 1)));
      }
      t->response.status = status;
    } else if (line.empty()) {
      if (t->response.status >= 200 && !t->headers_done) {
        t->headers_done = true;
        if (t->body_limit) t->body_deadline = std::chrono::steady_clock::now() + *t->body_limit;
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->response.headers.add(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
  }

  // Whether the transfer may talk to a peer at an address of that kind on that port: anything
  // not internal, an internal one only when the URL being fetched (a followed redirect's after
  // it) names a listed host on that very port.
  static bool peer_allowed(const Transfer& t, bool internal, int port) {
    if (!internal) return true;
    char* url = nullptr;
    if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == nullptr) return false;
    try {
      const auto u = settings::parse_url(url);
      if (u.port != port) return false;
      const settings::HostPort asked{u.host, u.port};
      const auto& allowed = t.address_rule->internal_allowed;
      return std::find(allowed.begin(), allowed.end(), asked) != allowed.end();
    } catch (const settings::Error&) {
      return false;
    }
  }

  // Every socket of a transfer under an address rule: an address the rule refuses is never
  // connected to.
  static curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    if (purpose != CURLSOCKTYPE_IPCXN || address == nullptr) return CURL_SOCKET_BAD;
    int port = 0;
    if (address->family == AF_INET && address->addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in v4{};
      std::memcpy(&v4, &address->addr, sizeof v4);
      port = ntohs(v4.sin_port);
    } else if (address->family == AF_INET6 && address->addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 v6{};
      std::memcpy(&v6, &address->addr, sizeof v6);
      port = ntohs(v6.sin6_port);
    } else {
      t->address_refused = true;
      return CURL_SOCKET_BAD;
    }
    if (!peer_allowed(*t, is_internal_address(address->addr), port)) {
      t->address_refused = true;
      return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  // Runs before every request goes out, on a new or a reused connection. It checks the peer
  // once more under an address rule, and it keeps requests that must not be repeated to one
  // start: curl sends a request again on a fresh connection when the pooled one it went out on
  // closed before any byte of answer came back. The server may already have acted on it (an
  // order placed, a cancel done), so such a request is refused a second start until something
  // has answered the first; a followed redirect is a new request and goes out.
  static int on_prereq(void* user, char* primary_ip, char*, int primary_port, int) {
    auto* t = static_cast<Transfer*>(user);
    if (t->address_rule != nullptr) {
      const auto internal =
          is_internal_address(primary_ip == nullptr ? std::string_view{} : std::string_view(primary_ip));
      if (!peer_allowed(*t, internal.value_or(true), primary_port)) {
        t->address_refused = true;
        return CURL_PREREQFUNC_ABORT;
      }
    }
    if (!t->at_most_once) return CURL_PREREQFUNC_OK;
    if (t->awaiting_answer) {
      t->resend_refused = true;
      return CURL_PREREQFUNC_ABORT;
    }
    t->awaiting_answer = true;
    return CURL_PREREQFUNC_OK;
  }

  void guard_requests(Transfer& t) const {
    t.at_most_once = t.request.method != HttpMethod::get && t.request.method != HttpMethod::head;
    if (config.address_rule) {
      t.address_rule = &*config.address_rule;
      curl_easy_setopt(t.easy, CURLOPT_OPENSOCKETDATA, &t);
    }
    const bool watched = t.at_most_once || t.address_rule != nullptr;
    curl_easy_setopt(t.easy, CURLOPT_PREREQFUNCTION, watched ? &Impl::on_prereq : nullptr);
    curl_easy_setopt(t.easy, CURLOPT_PREREQDATA, watched ? &t : nullptr);
  }

  // The options that follow from the client's configuration alone, set once on a new handle. A
  // reused handle is not reset (the reset and setting all of these again cost more than the rest
  // of a request's set-up): `setup` sets every option a request can change on every use.
  void configure_new_handle(CURL* e) const {
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SHARE, share);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_body);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (config.address_rule) curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Impl::on_open_socket);

    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(config.idle_timeout.count()));
    curl_easy_setopt(e, CURLOPT_TCP_NODELAY, config.tcp_nodelay ? 1L : 0L);
    if (config.tcp_keepalive) {
      curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
      curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(config.tcp_keepalive->count()));
      curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(config.tcp_keepalive->count()));
    }
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, config.follow_redirects ? 1L : 0L);
    if (config.follow_redirects) curl_easy_setopt(e, CURLOPT_MAXREDIRS, config.max_redirects);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR,
                     config.redirect_protocols.empty() ? "http,https" : config.redirect_protocols.c_str());
    if (!config.ca_bundle.empty()) {
      curl_easy_setopt(e, CURLOPT_CAINFO, config.ca_bundle.c_str());
      curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, config.ca_bundle.c_str());
    }
    if (config.cookie_store) curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");

    switch (config.proxy_mode) {
      case ProxyMode::system:
        break;
      case ProxyMode::none:
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        // Else curl still reads no_proxy from the environment on every transfer.
        curl_easy_setopt(e, CURLOPT_NOPROXY, "");
        break;
      case ProxyMode::explicit_: {
        const auto& p = *config.proxy;
        curl_easy_setopt(e, CURLOPT_PROXY, proxy_address.c_str());
        curl_easy_setopt(e, CURLOPT_NOPROXY, "");
        curl_easy_setopt(e, CURLOPT_PROXYTYPE, p.scheme == "https" ? CURLPROXY_HTTPS : CURLPROXY_HTTP);
        if (p.username) curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, p.username->c_str());
        if (p.password) curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, p.password->c_str());
        break;
      }
    }
  }

  // Configures the easy handle; answers an error text when the request cannot be sent.
  std::optional<HttpError> setup(Transfer& t) {
    if (spare.empty()) {
      t.easy = curl_easy_init();
      if (t.easy) configure_new_handle(t.easy);
    } else {
      t.easy = spare.back();
      spare.pop_back();
    }
    if (!t.easy) return HttpError(HttpErrorKind::other, "could not create a transfer");
    CURL* e = t.easy;
    const auto& r = t.request;
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
    if (curl_easy_setopt(e, CURLOPT_URL, r.url.c_str()) != CURLE_OK)
      return HttpError(HttpErrorKind::invalid_request, "invalid URL");
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    guard_requests(t);

    // The method from a clean slate: no body (setting the body's pointer makes curl's method
    // POST, so it goes first), no custom method, then GET, which also clears HEAD.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    bool with_body = false;
    switch (r.method) {
      case HttpMethod::head:
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        break;
      case HttpMethod::get:
        break;
      case HttpMethod::post:
        with_body = true;
        break;
      case HttpMethod::put:
        with_body = true;
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT");
        break;
      case HttpMethod::del:
        with_body = !r.body.empty();
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    }
    if (with_body) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    }

    bool has_content_type = false;
    bool has_expect = false;
    bool has_user_agent = false;
    std::string field;
    for (const auto& [name, value] : r.headers.fields()) {
      has_content_type = has_content_type || iequals(name, "Content-Type");
      has_expect = has_expect || iequals(name, "Expect");
      has_user_agent = has_user_agent || iequals(name, "User-Agent");
      // "Name;" is curl's spelling of a header sent with an empty value.
      field.assign(name);
      if (value.empty()) {
        field += ';';
      } else {
        field += ": ";
        field += value;
      }
      t.header_list = curl_slist_append(t.header_list, field.c_str());
    }
    // Only what the caller set goes out: no implicit form content type, no 100-continue wait.
    if (with_body && !has_content_type) t.header_list = curl_slist_append(t.header_list, "Content-Type:");
    if (!has_expect) t.header_list = curl_slist_append(t.header_list, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
    curl_easy_setopt(e, CURLOPT_USERAGENT,
                     !config.user_agent.empty() && !has_user_agent ? config.user_agent.c_str() : nullptr);

    const auto connect_limit =
        t.download && t.download->connect_timeout ? t.download->connect_timeout : config.connect_timeout;
    const bool stall_limit = t.download && t.download->stall_timeout;
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, stall_limit ? 1L : 0L);
    curl_easy_setopt(
        e, CURLOPT_LOW_SPEED_TIME,
        stall_limit ? static_cast<long>(std::max<std::int64_t>(1, t.download->stall_timeout->count())) : 0L);
    if (t.download) {
      t.request_limit = t.download->timeout;
    } else {
      t.request_limit = r.timeout ? r.timeout : config.request_timeout;
      t.body_limit = r.body_read_timeout ? r.body_read_timeout : config.body_read_timeout;
      t.max_body = config.max_body_bytes;
    }
    // 0: no limit, curl's default.
    if (environment) {
      // The proxy for the URL's scheme as curl would find it in the environment ("": none), and
      // the hosts that go direct; for any other scheme curl looks it up itself.
      const std::string* proxy = has_scheme(r.url, "https")  ? &environment->https
                                 : has_scheme(r.url, "http") ? &environment->http
                                                             : nullptr;
      curl_easy_setopt(e, CURLOPT_PROXY, proxy != nullptr ? proxy->c_str() : nullptr);
      curl_easy_setopt(e, CURLOPT_NOPROXY, proxy != nullptr ? environment->no_proxy.c_str() : nullptr);
    }
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                     t.request_limit ? static_cast<long>(std::max<std::int64_t>(1, t.request_limit->count())) : 0L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     connect_limit ? static_cast<long>(std::max<std::int64_t>(1, connect_limit->count())) : 0L);
    return std::nullopt;
  }

  HttpError classify(Transfer& t, CURLcode code) const {
    if (t.address_refused) return HttpError(HttpErrorKind::address_refused, "address not allowed");
    if (t.resend_refused) return HttpError(HttpErrorKind::other, std::string(kNotResentText));
    std::string detail = t.errbuf[0] ? std::string(t.errbuf) : std::string(curl_easy_strerror(code));
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    detail = redact_credentials(detail);
    const bool via_proxy = config.proxy_mode == ProxyMode::explicit_;
    long connect_code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    if (via_proxy && connect_code != 0 && connect_code != 200)
      return HttpError(HttpErrorKind::proxy,
                       "proxy refused the tunnel (" + std::to_string(connect_code) + "): " + detail);
    switch (code) {
      case CURLE_OPERATION_TIMEDOUT: {
        curl_off_t connected = 0;
        curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &connected);
        if (connected == 0 && config.connect_timeout)
          return HttpError(HttpErrorKind::timeout, "connect timed out after " + ms_text(*config.connect_timeout));
        if (t.request_limit)
          return HttpError(HttpErrorKind::timeout, "request timed out after " + ms_text(*t.request_limit));
        return HttpError(HttpErrorKind::timeout, "request timed out: " + detail);
      }
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_PROXY:
        return HttpError(HttpErrorKind::proxy, "proxy failed: " + detail);
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
        if (via_proxy) return HttpError(HttpErrorKind::proxy, "proxy connect failed: " + detail);
        return HttpError(HttpErrorKind::connect, "connect failed: " + detail);
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ENGINE_NOTFOUND:
      case CURLE_SSL_ENGINE_SETFAILED:
      case CURLE_SSL_ENGINE_INITFAILED:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
      case CURLE_SSL_CRL_BADFILE:
      case CURLE_USE_SSL_FAILED:
        return HttpError(HttpErrorKind::tls, "TLS failed: " + detail);
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
        return HttpError(HttpErrorKind::invalid_request, "invalid request: " + detail);
      default:
        return HttpError(HttpErrorKind::other, "request failed: " + detail);
    }
  }

  void finish(CURL* easy, std::optional<CURLcode> code) {
    auto it = active.find(easy);
    if (it == active.end()) return;
    auto t = std::move(it->second);
    active.erase(it);
    curl_multi_remove_handle(multi, easy);
    if (t->body_limit) --body_limited;
    deliver(*t, easy, code);
    // The handle's options still point into the Transfer, which dies here: `setup` sets each of
    // them again before the handle's next use.
    if (spare.size() < kSpareHandles) {
      spare.push_back(easy);
      t->easy = nullptr;
    }
  }

  void deliver(Transfer& tr, CURL* easy, std::optional<CURLcode> code) {
    auto* t = &tr;
    if (!t->sink) return;
    if (!code) {
      auto limit = t->body_limit.value_or(std::chrono::milliseconds{0});
      t->response.body.clear();
      t->response.set_body_error(
          HttpError(HttpErrorKind::body_timeout, "Response text read timeout after " + ms_text(limit)));
      std::exchange(t->sink, nullptr)->complete(nullptr, std::move(t->response));
    } else if (t->download && t->headers_done && (*code != CURLE_OK || t->write_errno != 0) &&
               !(*code == CURLE_WRITE_ERROR && t->body_refused)) {
      // The answer is in; only its body failed, and the caller decides what that means.
      t->response.set_body_error(
          t->write_errno != 0
              ? HttpError(HttpErrorKind::write, std::error_code(t->write_errno, std::generic_category()).message())
              : classify(*t, *code));
      std::exchange(t->sink, nullptr)->complete(nullptr, std::move(t->response));
    } else if (*code == CURLE_WRITE_ERROR && t->body_over) {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      t->response.status = static_cast<int>(status);
      t->response.body.clear();
      t->response.set_body_error(HttpError(HttpErrorKind::body_too_large,
                                           "response body larger than " + std::to_string(*t->max_body) + " bytes"));
      std::exchange(t->sink, nullptr)->complete(nullptr, std::move(t->response));
    } else if (*code == CURLE_OK || (*code == CURLE_WRITE_ERROR && t->body_refused)) {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      t->response.status = static_cast<int>(status);
      char* url = nullptr;
      curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
      if (url) t->response.effective_url = url;
      std::exchange(t->sink, nullptr)->complete(nullptr, std::move(t->response));
    } else {
      fail(*t, classify(*t, *code));
    }
  }

  void cancel_active(std::uint64_t id, const HttpError& error) {
    for (auto& [easy, t] : active) {
      if (t->id == id) {
        CURL* key = easy;
        fail(*t, error);
        finish(key, CURLE_OK);  // removes and frees it; the sink is already spent
        return;
      }
    }
  }
};

std::shared_ptr<HttpClient> HttpClient::create(HttpConfig config) { return create(std::move(config), std::nullopt); }

std::shared_ptr<HttpClient> HttpClient::create(HttpConfig config, std::optional<Executor> executor) {
  ensure_curl_global();
  if (config.proxy_mode == ProxyMode::explicit_ && !config.proxy)
    throw HttpError(HttpErrorKind::other, "proxy mode is explicit but no proxy is configured");
  auto impl = std::make_shared<Impl>();
  impl->config = std::move(config);
  if (impl->config.proxy) impl->proxy_address = impl->config.proxy->display();
  if (impl->config.proxy_mode == ProxyMode::system && !impl->config.follow_redirects)
    impl->environment = environment_proxies([](const char* name) { return std::getenv(name); });
  impl->multi = curl_multi_init();
  impl->share = curl_share_init();
  if (!impl->multi || !impl->share) throw HttpError(HttpErrorKind::other, "could not create the connection pool");
  curl_multi_setopt(impl->multi, CURLMOPT_MAXCONNECTS,
                    static_cast<long>(std::max<std::size_t>(1, impl->config.max_idle_per_host)));
  curl_multi_setopt(impl->multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
  curl_multi_setopt(impl->multi, CURLMOPT_SOCKETDATA, impl.get());
  curl_multi_setopt(impl->multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
  curl_multi_setopt(impl->multi, CURLMOPT_TIMERDATA, impl.get());
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  if (impl->config.cookie_store) curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  if (!executor) {
    impl->own_io.emplace(1);
    impl->own_work.emplace(impl->own_io->get_executor());
  }
  const Executor ex = executor ? *executor : Executor(impl->own_io->get_executor());
  impl->strand.emplace(boost::asio::make_strand(ex));
  impl->timer.emplace(ex);
  impl->body_timer.emplace(ex);
  if (impl->own_io) {
    // The thread holds the Impl until its io_context has run out of work (the client's
    // destructor ends that), so the io_context never dies under its own run().
    impl->own_thread = std::thread([impl] { impl->own_io->run(); });
  }
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

HttpClient::HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpClient::~HttpClient() {
  // Waits still pending hold the Impl; the close drops curl's sockets so that they end.
  boost::asio::dispatch(*impl_->strand, [impl = impl_] { impl->close(); });
  if (!impl_->own_io) return;
  impl_->own_work.reset();
  if (impl_->own_thread.get_id() == std::this_thread::get_id()) {
    impl_->own_thread.detach();
  } else if (impl_->own_thread.joinable()) {
    impl_->own_thread.join();
  }
}

const HttpConfig& HttpClient::config() const noexcept { return impl_->config; }

Task<HttpResponse> HttpClient::send(HttpRequest request) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  return run(std::move(t));
}

Task<HttpResponse> HttpClient::download(DownloadRequest request) {
  auto t = std::make_unique<Transfer>();
  t->request.method = HttpMethod::get;
  t->request.url = request.url;
  t->request.headers = request.headers;
  t->download = std::move(request);
  return run(std::move(t));
}

Task<HttpResponse> HttpClient::run(std::unique_ptr<Transfer> t) {
  auto self = shared_from_this();
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                 void(std::exception_ptr, HttpResponse)>(
      [&](auto handler) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        t->id = impl_->next_id++;
        t->sink = std::make_unique<SinkImpl<decltype(handler)>>(std::move(handler));
        auto id = t->id;
        if (slot.is_connected()) {
          slot.assign([self, id](boost::asio::cancellation_type) { self->impl_->cancel(id); });
        }
        impl_->submit(std::move(t));
      },
      boost::asio::use_awaitable);
}

Task<HttpResponse> HttpClient::head(std::string url, Headers headers) {
  return send(HttpRequest{HttpMethod::head, std::move(url), std::move(headers), {}, {}, {}});
}
Task<HttpResponse> HttpClient::get(std::string url, Headers headers) {
  return send(HttpRequest{HttpMethod::get, std::move(url), std::move(headers), {}, {}, {}});
}
Task<HttpResponse> HttpClient::post(std::string url, std::string body, Headers headers) {
  return send(HttpRequest{HttpMethod::post, std::move(url), std::move(headers), std::move(body), {}, {}});
}
Task<HttpResponse> HttpClient::put(std::string url, std::string body, Headers headers) {
  return send(HttpRequest{HttpMethod::put, std::move(url), std::move(headers), std::move(body), {}, {}});
}
Task<HttpResponse> HttpClient::del(std::string url, Headers headers) {
  return send(HttpRequest{HttpMethod::del, std::move(url), std::move(headers), {}, {}, {}});
}

std::string percent_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string status_with_reason(int status) {
  const char* reason = nullptr;
  switch (status) {
    case 200:
      reason = "OK";
      break;
    case 201:
      reason = "Created";
      break;
    case 204:
      reason = "No Content";
      break;
    case 301:
      reason = "Moved Permanently";
      break;
    case 302:
      reason = "Found";
      break;
    case 304:
      reason = "Not Modified";
      break;
    case 307:
      reason = "Temporary Redirect";
      break;
    case 308:
      reason = "Permanent Redirect";
      break;
    case 400:
      reason = "Bad Request";
      break;
    case 401:
      reason = "Unauthorized";
      break;
    case 403:
      reason = "Forbidden";
      break;
    case 404:
      reason = "Not Found";
      break;
    case 405:
      reason = "Method Not Allowed";
      break;
    case 408:
      reason = "Request Timeout";
      break;
    case 409:
      reason = "Conflict";
      break;
    case 413:
      reason = "Payload Too Large";
      break;
    case 418:
      reason = "I'm a teapot";
      break;
    case 422:
      reason = "Unprocessable Entity";
      break;
    case 429:
      reason = "Too Many Requests";
      break;
    case 500:
      reason = "Internal Server Error";
      break;
    case 501:
      reason = "Not Implemented";
      break;
    case 502:
      reason = "Bad Gateway";
      break;
    case 503:
      reason = "Service Unavailable";
      break;
    case 504:
      reason = "Gateway Timeout";
      break;
    default:
      break;
  }
  return reason ? std::to_string(status) + " " + reason : std::to_string(status);
}

}  // namespace norvane::platform
