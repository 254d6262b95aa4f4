#pragma once
// Outside addresses as settings, and the URL parser they are checked with.
//
// Every address the program talks to comes from the environment (after the `.env` file is loaded),
// with the real services as defaults, so tests and staging point them at http://127.0.0.1:PORT.
//
//   NORVANE_FUTURES_REST_URL  futures REST base            default https://fapi.binance.com
//   NORVANE_SPOT_REST_URL     spot REST base               default https://api.binance.com
//   NORVANE_FUTURES_WS_URL    futures websocket base       default wss://fstream.binance.com
//   NORVANE_SPOT_WS_URL       spot websocket base          default wss://stream.binance.com:9443
//   API_URL                   account service base         default kDefaultAccountApi (see below)
//   NORVANE_UPDATE_URL        update download location     default kDefaultUpdateUrl
//   NORVANE_CA_BUNDLE         PEM file of trusted CAs      default: the system store
//
// Contract:
// - An unset or empty variable gives the default (API_URL excepted, see `account_api_base`).
// - REST bases and the update location must be http or https; websocket bases ws or wss; each needs a
//   host and may carry a port and a path; a trailing "/" is dropped. Anything else is a
//   `settings::Error` naming the variable and the fault; nothing falls back silently to a real host.
// - NORVANE_CA_BUNDLE, when set, must name an existing regular file.
// - Reading functions take the environment as it is now; they are safe to call from any thread once
//   the environment no longer changes (after start-up).

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::settings {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what) : std::runtime_error(what) {}
};

// A parsed absolute URL: scheme://[user[:password]@]host[:port][/path][?query][#fragment].
// Scheme and host are lower-cased; an IPv6 host keeps its brackets ("[::1]"). `port` is the explicit
// port or the scheme's default (http/ws 80, https/wss 443).
struct Url {
  std::string scheme;
  std::string userinfo;  // never logged: may hold proxy credentials
  std::string host;
  std::uint16_t port = 0;
  bool explicit_port = false;
  std::string path;      // "" or starting with "/"
  std::string query;     // without the "?"
  std::string fragment;  // without the "#"

  [[nodiscard]] bool secure() const noexcept { return scheme == "https" || scheme == "wss"; }
  // scheme://host[:port] with the port only when explicit.
  [[nodiscard]] std::string origin() const;
  // origin + path (+ "?" query), no userinfo and no fragment.
  [[nodiscard]] std::string str() const;
};

// Parses any scheme made of letters, digits, '+', '-', '.'; throws Error with the reason
// ("missing scheme", "missing host", "invalid port", ...). The text itself is not repeated in the
// error, since it may hold credentials.
[[nodiscard]] Url parse_url(std::string_view text);

enum class UrlKind { Http, WebSocket, Any };  // Any: http, https, ws or wss
// parse_url plus the scheme rule of `kind`; no query, fragment or credentials; trailing "/" dropped.
// `name` (the setting) prefixes the error: "NORVANE_SPOT_REST_URL: scheme must be http or https".
[[nodiscard]] Url parse_base_url(std::string_view name, std::string_view text, UrlKind kind);

inline constexpr std::string_view kDefaultFuturesRest = "https://fapi.binance.com";
inline constexpr std::string_view kDefaultSpotRest = "https://api.binance.com";
inline constexpr std::string_view kDefaultFuturesWs = "wss://fstream.binance.com";
inline constexpr std::string_view kDefaultSpotWs = "wss://stream.binance.com:9443";
inline constexpr std::string_view kDefaultAccountApi = "https://api.norvane.app";
inline constexpr std::string_view kDefaultUpdateUrl = "https://downloads.norvane.app";

// The account service base as its callers read it: API_URL when set (an empty value stays empty and
// makes every request fail to send), else kDefaultAccountApi; all trailing "/" removed. Not
// validated here: callers report the failure of the request itself.
[[nodiscard]] std::string account_api_base();

struct Endpoints {
  Url futures_rest;
  Url spot_rest;
  Url futures_ws;
  Url spot_ws;
  Url update;
  std::optional<std::string> ca_bundle;

  // Reads every variable above; throws Error at the first invalid one.
  [[nodiscard]] static Endpoints from_env();
};

// A host as parse_url spells it (lower case, an IPv6 address in brackets) and a port.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const HostPort&, const HostPort&) = default;
};

// Host and port of every address the program's own settings name: the REST and websocket bases
// of both markets, the account service, the update location (the defaults above when unset), and
// the connectivity probe and the three IP echo services when set. A value that does not parse is
// left out. The only hosts outside fetches may reach on an internal address.
[[nodiscard]] std::vector<HostPort> configured_hosts();

inline constexpr std::size_t kMaxWebAddressLength = 8192;

// nullopt for an absolute http or https address with a host and a port in 1..65535, at most
// kMaxWebAddressLength bytes, without blanks or control characters; else why it is refused, naming
// the fault and never repeating the address.
[[nodiscard]] std::optional<std::string> web_address_refusal(std::string_view url);

// web_address_refusal, and what is never handed to the desktop's opener: bidirectional-control
// characters (U+202A-U+202E, U+2066-U+2069), quotes and angle brackets. The one check of every
// command that opens an address in the browser.
[[nodiscard]] std::optional<std::string> openable_address_refusal(std::string_view url);

// One variable: its value, or nullopt when unset or empty.
[[nodiscard]] std::optional<std::string> env(std::string_view name);

}  // namespace norvane::settings
