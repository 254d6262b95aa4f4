#include "platform/settings.hpp"
#include "platform/dotenv.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
namespace settings = norvane::settings;

namespace {

// A fresh directory tree under the system temp directory, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "norvane-settings-XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  [[nodiscard]] const fs::path& root() const { return root_; }
  void write(const fs::path& rel, const std::string& text) const {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << text;
  }

 private:
  fs::path root_;
};

// Sets or clears variables for one test and restores them after it.
class EnvGuard {
 public:
  explicit EnvGuard(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      const char* v = std::getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(n);
    }
  }
  ~EnvGuard() {
    for (const auto& [n, v] : saved_) {
      if (v) ::setenv(n.c_str(), v->c_str(), 1);
      else ::unsetenv(n.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string get(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "<unset>";
}

}  // namespace

TEST(Dotenv, ParsesTheUsualForms) {
  const auto pairs = settings::parse_dotenv(
      "\xEF\xBB\xBF# comment\n"
      "\n"
      "PLAIN=value\n"
      "  SPACED =  padded value  \n"
      "export EXPORTED=yes\n"
      "COMMENTED=abc # trailing comment\n"
      "HASH=abc#notcomment\n"
      "SINGLE='lit $HOME \\n'\n"
      "DOUBLE=\"a\\nb \\\"q\\\" \\\\\" # after\n"
      "MULTI=\"line1\nline2\"\n"
      "EMPTY=\n"
      "WIN=crlf\r\n"
      "URL=http://127.0.0.1:8080/x?y=1\n");
  const std::vector<std::pair<std::string, std::string>> expected{{"PLAIN", "value"},
                                                                  {"SPACED", "padded value"},
                                                                  {"EXPORTED", "yes"},
                                                                  {"COMMENTED", "abc"},
                                                                  {"HASH", "abc#notcomment"},
                                                                  {"SINGLE", "lit $HOME \\n"},
                                                                  {"DOUBLE", "a\nb \"q\" \\"},
                                                                  {"MULTI", "line1\nline2"},
                                                                  {"EMPTY", ""},
                                                                  {"WIN", "crlf"},
                                                                  {"URL", "http://127.0.0.1:8080/x?y=1"}};
  EXPECT_EQ(pairs, expected);
}

TEST(Dotenv, MalformedLinesAreErrorsWithTheirLine) {
  struct Case {
    const char* text;
    std::size_t line;
  } cases[] = {{"A=1\nnot a pair\n", 2}, {"A='open\n", 1}, {"A=\"x\" junk\n", 1}, {"1A=x\n", 1}, {"A=\"\\q\"", 1}};
  for (const auto& c : cases) {
    try {
      (void)settings::parse_dotenv(c.text);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const settings::DotenvError& e) {
      EXPECT_EQ(e.line(), c.line) << c.text;
    }
  }
}

TEST(Dotenv, SearchOrderAndPrecedence) {
  EnvGuard env({"NV_T_A", "NV_T_B", "NV_T_C", "NV_T_PRESET"});
  TempDir t;
  t.write("top/.env", "NV_T_A=from-ancestor\nNV_T_PRESET=from-file\nNV_T_A=second-line\n");
  t.write("exe/.env", "NV_T_A=from-exe\nNV_T_B=from-exe\n");
  fs::create_directories(t.root() / "top/mid/cwd");
  ::setenv("NV_T_PRESET", "from-environment", 1);

  // Two directories up is found before the one beside the executable; only that one is loaded.
  const auto out = settings::load_dotenv(t.root() / "top/mid/cwd", t.root() / "exe");
  ASSERT_TRUE(out.loaded.has_value());
  EXPECT_EQ(*out.loaded, t.root() / "top/.env");
  EXPECT_EQ(get("NV_T_A"), "from-ancestor");  // the first line wins over a later one
  EXPECT_EQ(get("NV_T_B"), "<unset>");
  EXPECT_EQ(get("NV_T_PRESET"), "from-environment");
}

TEST(Dotenv, FallsBackToTheExecutableDirectory) {
  EnvGuard env({"NV_T_A", "NV_T_B"});
  TempDir t;
  fs::create_directories(t.root() / "cwd");
  t.write("exe/.env", "NV_T_B=from-exe\n");
  // A broken .env in the search path does not stop the fallback, and sets nothing.
  t.write("broken/cwd/.env", "NV_T_A=1\nthis is not a pair\n");

  auto out = settings::load_dotenv(t.root() / "broken/cwd", t.root() / "exe");
  ASSERT_TRUE(out.loaded.has_value());
  EXPECT_EQ(*out.loaded, t.root() / "exe/.env");
  EXPECT_EQ(get("NV_T_A"), "<unset>");
  EXPECT_EQ(get("NV_T_B"), "from-exe");
}

TEST(Dotenv, NotFoundText) {
  TempDir t;
  fs::create_directories(t.root() / "cwd");
  fs::create_directories(t.root() / "exe");
  // The temp root's own ancestors might hold a .env; only check the text when nothing was found.
  auto out = settings::load_dotenv(t.root() / "cwd", t.root() / "exe");
  if (!out.loaded) {
    EXPECT_EQ(out.not_found_text(), ".env file not found. Checked: current_dir=\"" + (t.root() / "cwd").string() +
                                        "\", exe_dir=Some(\"" + (t.root() / "exe").string() + "\")");
  }
  settings::DotenvOutcome none;
  EXPECT_EQ(none.not_found_text(), ".env file not found. Checked: current_dir=\"\", exe_dir=None");
}

TEST(Url, ParseTable) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    int port;
    bool explicit_port;
    const char* path;
  } cases[] = {
      {"https://fapi.binance.com", "https", "fapi.binance.com", 443, false, ""},
      {"wss://stream.binance.com:9443/ws", "wss", "stream.binance.com", 9443, true, "/ws"},
      {"http://127.0.0.1:18080/", "http", "127.0.0.1", 18080, true, "/"},
      {"HTTP://LocalHost", "http", "localhost", 80, false, ""},
      {"ws://[::1]:9000/stream?x=1", "ws", "[::1]", 9000, true, "/stream"},
      {"http://user:pw@proxy.local:3128", "http", "proxy.local", 3128, true, ""},
  };
  for (const auto& c : cases) {
    const auto u = settings::parse_url(c.text);
    EXPECT_EQ(u.scheme, c.scheme) << c.text;
    EXPECT_EQ(u.host, c.host) << c.text;
    EXPECT_EQ(u.port, c.port) << c.text;
    EXPECT_EQ(u.explicit_port, c.explicit_port) << c.text;
    EXPECT_EQ(u.path, c.path) << c.text;
  }
  EXPECT_EQ(settings::parse_url("ws://[::1]:9000/stream?x=1").query, "x=1");
  EXPECT_EQ(settings::parse_url("http://user:pw@proxy.local:3128").userinfo, "user:pw");
  EXPECT_EQ(settings::parse_url("http://user:pw@h:1/p?q").str(), "http://h:1/p?q");
}

TEST(Url, BaseSettingsValidation) {
  using settings::UrlKind;
  struct Case {
    const char* text;
    UrlKind kind;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"https://fapi.binance.com", UrlKind::Http, nullptr},
      {"http://127.0.0.1:8080", UrlKind::Http, nullptr},
      {"ws://127.0.0.1:8080/ws", UrlKind::WebSocket, nullptr},
      {"wss://x:1", UrlKind::Any, nullptr},
      {"fapi.binance.com", UrlKind::Http, "X: missing scheme (expected scheme://host)"},
      {"ftp://host", UrlKind::Any, "X: scheme must be http, https, ws or wss"},
      {"wss://host", UrlKind::Http, "X: scheme must be http or https"},
      {"https://host", UrlKind::WebSocket, "X: scheme must be ws or wss"},
      {"http://", UrlKind::Http, "X: missing host"},
      {"http://:8080", UrlKind::Http, "X: missing host"},
      {"http://host:", UrlKind::Http, "X: invalid port"},
      {"http://host:99999", UrlKind::Http, "X: port out of range"},
      {"http://host:0", UrlKind::Http, "X: port out of range"},
      {"http://host:80a", UrlKind::Http, "X: invalid port"},
      {"http://ho st", UrlKind::Http, "X: invalid character in host"},
      {"http://user:secretpw@host", UrlKind::Http, "X: credentials are not allowed in this address"},
      {"http://host/?a=1", UrlKind::Http, "X: query and fragment are not allowed"},
  };
  for (const auto& c : cases) {
    try {
      const auto u = settings::parse_base_url("X", c.text, c.kind);
      EXPECT_EQ(c.error, nullptr) << c.text << " accepted";
    } catch (const settings::Error& e) {
      ASSERT_NE(c.error, nullptr) << c.text << ": " << e.what();
      EXPECT_EQ(std::string(e.what()), c.error);
      EXPECT_EQ(std::string(e.what()).find("secretpw"), std::string::npos);
    }
  }
  EXPECT_EQ(settings::parse_base_url("X", "http://h:1/api///", UrlKind::Http).str(), "http://h:1/api");
}

TEST(Endpoints, DefaultsAndOverrides) {
  EnvGuard env({"NORVANE_FUTURES_REST_URL", "NORVANE_SPOT_REST_URL", "NORVANE_FUTURES_WS_URL", "NORVANE_SPOT_WS_URL",
                "NORVANE_UPDATE_URL", "NORVANE_CA_BUNDLE"});
  auto e = settings::Endpoints::from_env();
  EXPECT_EQ(e.futures_rest.str(), "https://fapi.binance.com");
  EXPECT_EQ(e.spot_rest.str(), "https://api.binance.com");
  EXPECT_EQ(e.futures_ws.str(), "wss://fstream.binance.com");
  EXPECT_EQ(e.spot_ws.str(), "wss://stream.binance.com:9443");
  EXPECT_EQ(e.update.str(), settings::kDefaultUpdateUrl);
  EXPECT_FALSE(e.ca_bundle.has_value());

  ::setenv("NORVANE_FUTURES_REST_URL", "http://127.0.0.1:18081/", 1);
  ::setenv("NORVANE_SPOT_WS_URL", "ws://127.0.0.1:18082", 1);
  ::setenv("NORVANE_SPOT_REST_URL", "", 1);  // empty: the default
  e = settings::Endpoints::from_env();
  EXPECT_EQ(e.futures_rest.str(), "http://127.0.0.1:18081");
  EXPECT_EQ(e.futures_rest.port, 18081);
  EXPECT_EQ(e.spot_ws.str(), "ws://127.0.0.1:18082");
  EXPECT_EQ(e.spot_rest.str(), "https://api.binance.com");

  ::setenv("NORVANE_FUTURES_WS_URL", "https://127.0.0.1:1", 1);
  try {
    (void)settings::Endpoints::from_env();
    ADD_FAILURE();
  } catch (const settings::Error& err) {
    EXPECT_EQ(std::string(err.what()), "NORVANE_FUTURES_WS_URL: scheme must be ws or wss");
  }
  ::unsetenv("NORVANE_FUTURES_WS_URL");

  ::setenv("NORVANE_CA_BUNDLE", "/nonexistent/ca.pem", 1);
  EXPECT_THROW((void)settings::Endpoints::from_env(), settings::Error);
  TempDir t;
  t.write("ca.pem", "-----BEGIN CERTIFICATE-----\n");
  ::setenv("NORVANE_CA_BUNDLE", (t.root() / "ca.pem").c_str(), 1);
  EXPECT_EQ(settings::Endpoints::from_env().ca_bundle, (t.root() / "ca.pem").string());
}

TEST(Endpoints, AccountApiBase) {
  EnvGuard env({"API_URL"});
  EXPECT_EQ(settings::account_api_base(), settings::kDefaultAccountApi);
  struct Case {
    const char* value;
    const char* base;
  } cases[] = {{"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
               {"http://127.0.0.1:9000///", "http://127.0.0.1:9000"},
               {"", ""},
               {"///", ""}};
  for (const auto& c : cases) {
    ::setenv("API_URL", c.value, 1);
    EXPECT_EQ(settings::account_api_base(), c.base) << c.value;
  }
}

TEST(Endpoints, ConfiguredHostsAreTheHostAndPortOfEverySetAddress) {
  EnvGuard env({"NORVANE_FUTURES_REST_URL", "NORVANE_SPOT_REST_URL", "NORVANE_FUTURES_WS_URL", "NORVANE_SPOT_WS_URL",
                "API_URL", "NORVANE_UPDATE_URL", "NORVANE_CONNECTIVITY_PROBE_URL", "NORVANE_IP_ECHO_URL_1",
                "NORVANE_IP_ECHO_URL_2", "NORVANE_IP_ECHO_URL_3"});
  ::setenv("NORVANE_FUTURES_REST_URL", "http://127.0.0.1:18081/fapi", 1);
  ::setenv("NORVANE_SPOT_REST_URL", "http://127.0.0.1:18081", 1);  // once, however often named
  ::setenv("API_URL", "http://LOCALHOST:9000", 1);
  ::setenv("NORVANE_IP_ECHO_URL_2", "http://[::1]:7000/ip", 1);
  ::setenv("NORVANE_CONNECTIVITY_PROBE_URL", "http://127.0.0.1:99999", 1);  // invalid: allows nothing
  const std::vector<settings::HostPort> expected = {{"127.0.0.1", 18081},           {"fstream.binance.com", 443},
                                                    {"stream.binance.com", 9443},   {"localhost", 9000},
                                                    {"downloads.norvane.app", 443}, {"[::1]", 7000}};
  EXPECT_EQ(settings::configured_hosts(), expected);
}

TEST(Url, AddressesForFetchingAndForTheDesktopOpener) {
  const std::string too_long = "https://example.com/" + std::string(settings::kMaxWebAddressLength, 'a');
  const struct {
    std::string url;
    const char* web;   // nullptr: accepted
    const char* open;  // nullptr: accepted
  } cases[] = {
      {"https://example.com/news?q=it's", nullptr, "quote or angle bracket in address"},
      {"http://127.0.0.1:8080/x", nullptr, nullptr},
      {"https://example.com/\xE2\x80\xAA", nullptr, "bidirectional-control character in address"},
      {"https://example.com/\xE2\x80\xAE", nullptr, "bidirectional-control character in address"},
      {"https://example.com/\xE2\x81\xA6", nullptr, "bidirectional-control character in address"},
      {"https://example.com/\xE2\x81\xA9", nullptr, "bidirectional-control character in address"},
      {"https://example.com/\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", nullptr, nullptr},  // neighbours of both ranges
      {"https://example.com/\"", nullptr, "quote or angle bracket in address"},
      {"https://example.com/<>", nullptr, "quote or angle bracket in address"},
      {"https://example.com:99999/", "invalid address: port out of range", "invalid address: port out of range"},
      {"https://example.com/a b", "blank or control character in address", "blank or control character in address"},
      {"ftp://example.com/", "only http and https addresses are allowed", "only http and https addresses are allowed"},
      {too_long, "address longer than 8192 characters", "address longer than 8192 characters"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings::web_address_refusal(c.url).value_or("accepted"), c.web ? c.web : "accepted") << c.url;
    EXPECT_EQ(settings::openable_address_refusal(c.url).value_or("accepted"), c.open ? c.open : "accepted") << c.url;
  }
}
