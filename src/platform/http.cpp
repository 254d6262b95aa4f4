#include "platform/http.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace norvane::platform {

std::string_view to_string(HttpErrorKind kind) noexcept {
  switch (kind) {
    case HttpErrorKind::timeout: return "timeout";
    case HttpErrorKind::connect: return "connect";
    case HttpErrorKind::proxy: return "proxy";
    case HttpErrorKind::tls: return "tls";
    case HttpErrorKind::body_timeout: return "body_timeout";
    case HttpErrorKind::cancelled: return "cancelled";
    case HttpErrorKind::invalid_request: return "invalid_request";
    case HttpErrorKind::other: return "other";
  }
  return "other";
}

std::string_view to_string(HttpMethod method) noexcept {
  switch (method) {
    case HttpMethod::head: return "HEAD";
    case HttpMethod::get: return "GET";
    case HttpMethod::post: return "POST";
    case HttpMethod::put: return "PUT";
    case HttpMethod::del: return "DELETE";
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
    if (i + 2 >= s.size() + 0 && i + 2 > s.size() - 1) return std::nullopt;
    int value = 0;
    auto [p, ec] = std::from_chars(s.data() + i + 1, s.data() + i + 3, value, 16);
    if (ec != std::errc{} || p != s.data() + i + 3) return std::nullopt;
    out.push_back(static_cast<char>(value));
    i += 2;
  }
  return out;
}

bool valid_host_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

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
    if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return std::nullopt;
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

struct HttpClient::Impl {
  HttpConfig config;
};

std::shared_ptr<HttpClient> HttpClient::create(HttpConfig config) {
  auto impl = std::make_unique<Impl>();
  impl->config = std::move(config);
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;

const HttpConfig& HttpClient::config() const noexcept { return impl_->config; }

Task<HttpResponse> HttpClient::send(HttpRequest request) {
  (void)request;
  throw HttpError(HttpErrorKind::other, "HTTP client not ready");
  co_return HttpResponse{};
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

}  // namespace norvane::platform
