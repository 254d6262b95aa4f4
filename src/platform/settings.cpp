/*
 * Splits address strings into their parts, applies the rules of each setting on top, and reads the
 * environment variables that supply them. parse_url does the syntax work and throws bare reasons;
 * parse_base_url puts the setting's name in front and narrows what is accepted, and
 * Endpoints::from_env sends its addresses through it. configured_hosts and the refusal functions
 * use parse_url without that layer and turn its exception into a skipped entry or a returned text.
 * Nothing is cached, so a call sees the environment as it is at that moment.
 */
#include "platform/settings.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace norvane::settings {

namespace {

// ASCII only and independent of the C locale, unlike std::tolower; bytes from 0x80 up pass through
// unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// ':' is left out on purpose of the split in parse_url: "a:b:80" is cut at its last colon, and the
// remaining "a:b" then fails here.
bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '%';
}

// Expects a lower-case scheme. 0 means no known default, and configured_hosts drops such an
// address.
std::uint16_t default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return 0;
}

// The default takes the same path as a set value, so it must satisfy `kind` too.
Url setting(std::string_view name, std::string_view fallback, UrlKind kind) {
  const auto v = env(name);
  return parse_base_url(name, v ? std::string_view(*v) : fallback, kind);
}

}  // namespace

std::string Url::origin() const {
  std::string s = scheme + "://" + host;
  if (explicit_port) s += ':' + std::to_string(port);
  return s;
}

std::string Url::str() const {
  std::string s = origin() + path;
  if (!query.empty()) s += '?' + query;
  return s;
}

Url parse_url(std::string_view text) {
  Url u;
  const auto colon = text.find("://");
  // Refusing position 0 also guarantees that scheme[0] exists below.
  if (colon == std::string_view::npos || colon == 0) throw Error("missing scheme (expected scheme://host)");
  const std::string_view scheme = text.substr(0, colon);
  if (!((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z')))
    throw Error("invalid scheme");
  // Borrows the host alphabet, adds '+' and takes '_', '~' and '%' back out.
  for (char c : scheme)
    if (!(host_char(c) || c == '+') || c == '_' || c == '~' || c == '%') throw Error("invalid scheme");
  u.scheme = lowered(scheme);

  std::string_view rest = text.substr(colon + 3);
  const auto auth_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, auth_end);
  rest = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);

  // The last '@' separates, so "u:p@x@h" gives userinfo "u:p@x" and host "h".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    u.userinfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }

  std::string_view port_text;
  bool has_port = false;
  // Brackets are handled apart because the address itself contains colons: "[::1]:8080" gives host
  // "[::1]" and port text "8080", where a search for the last colon alone would misread a plain
  // "[::1]".
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) throw Error("unterminated IPv6 address");
    const std::string_view inside = authority.substr(1, close - 1);
    if (inside.empty()) throw Error("missing host");
    // Checks the alphabet only, not the grouping of the digits; a zone suffix such as "%eth0"
    // fails on its '%'.
    for (char c : inside)
      if (!((c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.'))
        throw Error("invalid IPv6 address");
    u.host.reserve(inside.size() + 2);
    u.host += '[';
    u.host += lowered(inside);
    u.host += ']';
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') throw Error("invalid text after IPv6 address");
      has_port = true;
      port_text = after.substr(1);
    }
  } else {
    const auto pc = authority.rfind(':');
    std::string_view host = authority.substr(0, pc);
    if (pc != std::string_view::npos) {
      has_port = true;
      port_text = authority.substr(pc + 1);
    }
    if (host.empty()) throw Error("missing host");
    for (char c : host)
      if (!host_char(c)) throw Error("invalid character in host");
    u.host = lowered(host);
  }

  if (has_port) {
    // At most five digits keep p at or below 99999, so the sum cannot overflow before the range
    // check. Leading zeros count: "00080" is 80, "000080" is refused. A colon with nothing after
    // it is an error, not the default port.
    if (port_text.empty() || port_text.size() > 5) throw Error("invalid port");
    unsigned long p = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') throw Error("invalid port");
      p = p * 10 + static_cast<unsigned long>(c - '0');
    }
    if (p == 0 || p > 65535) throw Error("port out of range");
    u.port = static_cast<std::uint16_t>(p);
    u.explicit_port = true;
  } else {
    u.port = default_port(u.scheme);
  }

  // The fragment must come off before the query, since a '?' behind '#' belongs to the fragment:
  // "/a#b?c" gives path "/a", fragment "b?c" and no query.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // Only the path is left in rest here. The cast matters where char is signed: bytes from 0x80 up
  // would be negative and count as control characters.
  for (char c : rest)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) throw Error("invalid character in path");
  u.path = std::string(rest);
  return u;
}

Url parse_base_url(std::string_view name, std::string_view text, UrlKind kind) {
  const std::string prefix = std::string(name) + ": ";
  Url u;
  try {
    u = parse_url(text);
  } catch (const Error& e) {
    throw Error(prefix + e.what());
  }
  const bool http = u.scheme == "http" || u.scheme == "https";
  const bool ws = u.scheme == "ws" || u.scheme == "wss";
  switch (kind) {
    case UrlKind::Http:
      if (!http) throw Error(prefix + "scheme must be http or https");
      break;
    case UrlKind::WebSocket:
      if (!ws) throw Error(prefix + "scheme must be ws or wss");
      break;
    case UrlKind::Any:
      if (!http && !ws) throw Error(prefix + "scheme must be http, https, ws or wss");
      break;
  }
  if (!u.userinfo.empty()) throw Error(prefix + "credentials are not allowed in this address");
  if (!u.query.empty() || !u.fragment.empty()) throw Error(prefix + "query and fragment are not allowed");
  while (!u.path.empty() && u.path.back() == '/') u.path.pop_back();
  return u;
}

// Uses parse_url alone, so the scheme rule of a setting plays no part here. A set variable
// replaces its default even when it does not parse; the default host is then not listed either.
std::vector<HostPort> configured_hosts() {
  struct Source {
    const char* name;
    std::string_view fallback;  // empty: only when set
  };
  static constexpr Source kSources[] = {
      {"NORVANE_FUTURES_REST_URL", kDefaultFuturesRest},
      {"NORVANE_SPOT_REST_URL", kDefaultSpotRest},
      {"NORVANE_FUTURES_WS_URL", kDefaultFuturesWs},
      {"NORVANE_SPOT_WS_URL", kDefaultSpotWs},
      {"API_URL", kDefaultAccountApi},
      {"NORVANE_UPDATE_URL", kDefaultUpdateUrl},
      {"NORVANE_CONNECTIVITY_PROBE_URL", {}},
      {"NORVANE_IP_ECHO_URL_1", {}},
      {"NORVANE_IP_ECHO_URL_2", {}},
      {"NORVANE_IP_ECHO_URL_3", {}},
  };
  std::vector<HostPort> hosts;
  for (const auto& source : kSources) {
    const auto value = env(source.name);
    if (!value && source.fallback.empty()) continue;
    try {
      const auto u = parse_url(value ? std::string_view(*value) : source.fallback);
      HostPort hp{u.host, u.port};
      if (u.port != 0 && std::find(hosts.begin(), hosts.end(), hp) == hosts.end()) hosts.push_back(std::move(hp));
    } catch (const Error&) {
      // An invalid setting fails where it is used; it allows nothing here.
    }
  }
  return hosts;
}

std::optional<std::string> web_address_refusal(std::string_view url) {
  if (url.size() > kMaxWebAddressLength)
    return "address longer than " + std::to_string(kMaxWebAddressLength) + " characters";
  // Covers the whole text because parse_url looks for such characters in the path but not in the
  // query or fragment.
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::string("blank or control character in address");
  }
  Url parsed;
  try {
    parsed = parse_url(url);
  } catch (const Error& e) {
    return std::string("invalid address: ") + e.what();
  }
  if (parsed.scheme != "http" && parsed.scheme != "https")
    return std::string("only http and https addresses are allowed");
  return std::nullopt;
}

std::optional<std::string> openable_address_refusal(std::string_view url) {
  if (auto refusal = web_address_refusal(url)) return refusal;
  // Works on bytes, so the three-byte characters are matched by hand; the i + 2 bound keeps the
  // reads inside the view when the text ends in a cut-off sequence.
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    if (c == '"' || c == '\'' || c == '<' || c == '>') return std::string("quote or angle bracket in address");
    // U+202A..U+202E are E2 80 AA..AE in UTF-8, U+2066..U+2069 are E2 81 A6..A9.
    if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < url.size()) {
      const auto b1 = static_cast<unsigned char>(url[i + 1]);
      const auto b2 = static_cast<unsigned char>(url[i + 2]);
      if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9))
        return std::string("bidirectional-control character in address");
    }
  }
  return std::nullopt;
}

std::optional<std::string> env(std::string_view name) {
  // The copy supplies the terminating null that getenv needs and a string_view does not promise.
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// Calls getenv itself because env() folds empty into unset, a difference that counts here.
std::string account_api_base() {
  const char* v = std::getenv("API_URL");
  std::string base = v != nullptr ? std::string(v) : std::string(kDefaultAccountApi);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// API_URL has no member here; account_api_base reads it.
Endpoints Endpoints::from_env() {
  Endpoints e;
  e.futures_rest = setting("NORVANE_FUTURES_REST_URL", kDefaultFuturesRest, UrlKind::Http);
  e.spot_rest = setting("NORVANE_SPOT_REST_URL", kDefaultSpotRest, UrlKind::Http);
  e.futures_ws = setting("NORVANE_FUTURES_WS_URL", kDefaultFuturesWs, UrlKind::WebSocket);
  e.spot_ws = setting("NORVANE_SPOT_WS_URL", kDefaultSpotWs, UrlKind::WebSocket);
  e.update = setting("NORVANE_UPDATE_URL", kDefaultUpdateUrl, UrlKind::Http);
  if (auto ca = env("NORVANE_CA_BUNDLE")) {
    std::error_code ec;
    // The error_code overload answers false when the lookup fails instead of throwing
    // filesystem_error, so callers see only settings::Error for a bad path.
    if (!std::filesystem::is_regular_file(*ca, ec)) throw Error("NORVANE_CA_BUNDLE: no such file: " + *ca);
    e.ca_bundle = std::move(ca);
  }
  return e;
}

}  // namespace norvane::settings
