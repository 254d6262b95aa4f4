// The reader window as the page and the outside page use it: the commands over a recording
// window shell, the navigation hook's pseudo-URLs answered against a loopback translation service.
#include "market/reader_window.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "common/loopback_server.hpp"
#include "platform/crypto.hpp"
#include "platform/http.hpp"
#include "platform/settings.hpp"
#include "support/command_harness.hpp"

namespace norvane::testing {
namespace {

using namespace std::chrono_literals;
using fakes::Response;

// A shell with outside windows only: records what was opened and the scripts run in it.
class OutsideWindows final : public shell::WindowControl {
 public:
  bool exists(const std::string& label) override {
    std::lock_guard lock(mu_);
    return open_ && label == open_->label;
  }
  platform::Task<Result> show(std::string) override { co_return std::nullopt; }
  platform::Task<Result> focus(std::string) override { co_return std::nullopt; }
  platform::Task<Result> set_title(std::string, std::string) override { co_return std::nullopt; }
  platform::Task<Result> set_maximizable(std::string, bool) override { co_return std::nullopt; }
  platform::Task<Result> maximize(std::string) override { co_return std::nullopt; }
  platform::Task<std::variant<bool, std::string>> is_maximized(std::string) override { co_return false; }
  platform::Task<Result> close(std::string) override { co_return std::nullopt; }
  Result request_close(const std::string& label) override {
    std::function<void()> destroyed;
    {
      std::lock_guard lock(mu_);
      if (!open_ || open_->label != label) return std::nullopt;
      destroyed = std::move(open_->destroyed);
      open_.reset();
      ++closed_;
    }
    if (destroyed) destroyed();
    return std::nullopt;
  }
  std::vector<std::string> open_labels() override { return {}; }
  void quit_loop() override {}
  void on_close_request(const std::string&, std::function<void()>) override {}
  platform::Task<Result> open_outside(shell::OutsideWindow window) override {
    std::lock_guard lock(mu_);
    if (open_) co_return std::string("a window of that label is still open");
    ++opened_;
    open_ = std::move(window);
    co_return std::nullopt;
  }
  Result run_outside_script(const std::string& label, std::string script) override {
    std::lock_guard lock(mu_);
    if (!open_ || open_->label != label) return std::string("window not found");
    scripts_.push_back(std::move(script));
    cv_.notify_all();
    return std::nullopt;
  }

  std::optional<shell::OutsideWindow> current() {
    std::lock_guard lock(mu_);
    if (!open_) return std::nullopt;
    shell::OutsideWindow copy;
    copy.label = open_->label;
    copy.url = open_->url;
    copy.title = open_->title;
    copy.width = open_->width;
    copy.height = open_->height;
    copy.start_script = open_->start_script;
    return copy;
  }
  // The page's navigation, as the shell would ask on its GUI thread.
  bool navigate(const std::string& uri) {
    std::function<bool(const std::string&)> hook;
    {
      std::lock_guard lock(mu_);
      if (!open_) return false;
      hook = open_->navigation;
    }
    return hook(uri);
  }
  // Waits (with a wide guard, not a timing check) for the n-th script.
  std::vector<std::string> scripts(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 20s, [&] { return scripts_.size() >= n; });
    return scripts_;
  }
  int opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }
  int closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<shell::OutsideWindow> open_;
  std::vector<std::string> scripts_;
  int opened_ = 0, closed_ = 0;
};

std::string b64(std::string_view s) { return crypto::base64_encode(s); }
std::string pct(std::string_view s) { return platform::percent_encode(s); }

class ReaderWindow : public ::testing::Test {
 protected:
  ReaderWindow() {
    options.translate_base = server.base_url();
    options.speech_base = server.base_url();
    options.translate_page = "http://127.0.0.1:1";
    options.request_timeout = 5000ms;
    options.replace_pause = 0ms;
    market::register_reader_commands(harness.dispatcher(), windows, options);
  }

  shell::InvokeReply open(json::Value args) { return harness.call("open_in_app_browser", std::move(args)); }
  std::string answer(market::ReaderRequest request) {
    return harness.runtime().block_on(market::answer_reader_request(std::move(request), options));
  }

  fakes::LoopbackServer server;
  market::ReaderOptions options;
  std::shared_ptr<OutsideWindows> windows = std::make_shared<OutsideWindows>();
  test::CommandHarness harness;
};

TEST_F(ReaderWindow, TheLanguageIsOneOfFourCodesAndEntersTheScriptOnlyAsALiteral) {
  const struct {
    std::optional<std::string> given;
    const char* expected;
  } cases[] = {
      {"tr", "TR"}, {"RU", "RU"}, {"zn", "ZN"},         {"En", "EN"},
      {"de", "EN"}, {"", "EN"},   {std::nullopt, "EN"}, {"EN\"; alert(1); //", "EN"},
  };
  for (const auto& c : cases) {
    json::Value args = {{"url", "https://news.example/item"}, {"title", "News"}};
    if (c.given) args["language"] = *c.given;
    ASSERT_TRUE(open(args).ok);
    const auto window = windows->current();
    ASSERT_TRUE(window);
    const std::string first_line = window->start_script.substr(0, window->start_script.find('\n'));
    EXPECT_EQ(first_line, std::string("window.__norvane_target_lang = \"") + c.expected + "\";")
        << c.given.value_or("(absent)");
    EXPECT_NE(window->start_script.find("__norvane_reader_injected"), std::string::npos);
  }
  for (const char* hostile : {"TR'); fetch('x'); ('", "ru\n", "ZH", "TRR"})
    EXPECT_FALSE(market::reader_language(hostile)) << hostile;
}

TEST_F(ReaderWindow, OnlyWebAddressesOpenAndASecondOpenReplacesTheFirst) {
  const std::string refused[] = {"",
                                 "news",
                                 "file:///etc/passwd",
                                 "javascript:alert(1)",
                                 "data:text/html,<script>alert(1)</script>",
                                 "norvane://localhost/index.html",
                                 "about:blank",
                                 "https://exa mple.com/",
                                 "https://example.com/" + std::string(settings::kMaxWebAddressLength, 'a')};
  for (const auto& url : refused) {
    const auto r = open({{"url", url}, {"title", "x"}});
    EXPECT_FALSE(r.ok) << url;
    EXPECT_EQ(r.error.rfind("Invalid URL: ", 0), 0u) << r.error;
    EXPECT_EQ(r.error.find(url.empty() ? std::string("\x01") : url), std::string::npos) << "echoes the address";
  }
  EXPECT_EQ(windows->opened(), 0);

  ASSERT_TRUE(open({{"url", "https://news.example/one"}, {"title", "One"}}).ok);
  ASSERT_TRUE(
      open({{"url", "http://news.example/two"}, {"title", std::string("Two\x07\n") + std::string(600, 'x')}}).ok);
  const auto window = windows->current();
  ASSERT_TRUE(window);
  EXPECT_EQ(windows->opened(), 2);
  EXPECT_EQ(windows->closed(), 1);
  EXPECT_EQ(window->label, market::kReaderLabel);
  EXPECT_EQ(window->url, "http://news.example/two");
  EXPECT_EQ(window->title.rfind("Two", 0), 0u);
  EXPECT_EQ(window->title.find_first_of("\x07\n"), std::string::npos);
  EXPECT_LE(window->title.size(), market::kMaxReaderTitle);
  EXPECT_EQ(window->width, 1000);
  EXPECT_EQ(window->height, 750);

  EXPECT_TRUE(harness.call("close_in_app_browser").ok);
  EXPECT_FALSE(windows->current());
  EXPECT_TRUE(harness.call("close_in_app_browser").ok);  // nothing open: still fine
}

TEST_F(ReaderWindow, LanguageEventsReachTheOpenWindowOnlyAsOneOfTheFourCodes) {
  ASSERT_TRUE(open({{"url", "https://news.example/"}, {"title", "t"}, {"language", "en"}}).ok);
  auto& bus = *harness.bus();
  bus.deliver_from_page("norvane:language-changed", {{"language", "ru"}});
  bus.deliver_from_page("norvane:language-changed", {{"language", "RU'); steal(); ('"}});
  bus.deliver_from_page("norvane:language-changed", {{"language", 7}});
  bus.deliver_from_page("norvane:language-changed", "not an object");
  bus.deliver_from_page("norvane:language-changed", {{"language", "zn"}});
  const auto scripts = windows->scripts(2);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0], "if (window.__norvane_update_target_lang) { window.__norvane_update_target_lang(\"RU\"); }");
  EXPECT_NE(scripts[1].find("(\"ZN\")"), std::string::npos);

  EXPECT_EQ(bus.listener_count("norvane:language-changed"), 1u);
  EXPECT_TRUE(harness.call("close_in_app_browser").ok);
  EXPECT_EQ(bus.listener_count("norvane:language-changed"), 0u);
  bus.deliver_from_page("norvane:language-changed", {{"language", "TR"}});
  EXPECT_EQ(windows->scripts(0).size(), 2u);
}

TEST_F(ReaderWindow, TranslationAnswersReachThePageAsOneScriptEach) {
  server.route("GET", "/translate_a/single", [](const fakes::Request& r) {
    if (r.query_param("q") == "down") return Response::text(503, "busy");
    if (r.query_param("q") == "garbage") return Response::text(200, "<html>");
    return Response::json(200, R"([[["Merhaba ","Hello ",null],["dünya","world",null]],null,"en"])");
  });
  using Kind = market::ReaderRequest::Kind;
  const std::string invalid_utf8 = "\xC3\x28";
  const struct {
    std::string text;  // as the page sends it (Base64)
    std::string expected;
  } cases[] = {
      {b64("Hello world"),
       R"(if (window.__norvane_receive_translation) { window.__norvane_receive_translation([[["Merhaba ","Hello ",null],["dünya","world",null]],null,"en"], null); })"},
      {b64("down"),
       R"(if (window.__norvane_receive_translation) { window.__norvane_receive_translation(null, "HTTP Error: 503 Service Unavailable"); })"},
      {b64("garbage"), R"(window.__norvane_receive_translation(null, "Invalid JSON response"); })"},
      {"not base64!", R"(window.__norvane_receive_translation(null, "Base64 decoding failed"); })"},
      {"SGVsbG8", R"(window.__norvane_receive_translation(null, "Base64 decoding failed"); })"},
      {b64(invalid_utf8), R"(window.__norvane_receive_translation(null, "UTF-8 decoding failed"); })"},
      {b64(std::string(market::kMaxTranslateBytes + 1, 'a')),
       R"(window.__norvane_receive_translation(null, "Text too long"); })"},
  };
  for (const auto& c : cases) {
    const auto script = answer({Kind::translate, "tr", c.text});
    EXPECT_NE(script.find(c.expected), std::string::npos) << script;
  }
  const auto sent = server.requests("GET", "/translate_a/single").at(0);
  EXPECT_EQ(sent.query_param("client"), "gtx");
  EXPECT_EQ(sent.query_param("sl"), "auto");
  EXPECT_EQ(sent.query_param("tl"), "tr");
  EXPECT_EQ(sent.query_param("dt"), "t");
  EXPECT_EQ(sent.query_param("q"), "Hello world");
  EXPECT_EQ(server.requests("GET", "/translate_a/single").size(), 3u);  // decoding failures send nothing
}

TEST_F(ReaderWindow, SpeechPlaysTheAudioOrTellsThePageItFailed) {
  const std::string mp3("ID3\x03\x00\xFF\xFB", 7);
  server.route("GET", "/translate_tts", [&](const fakes::Request& r) {
    if (r.query_param("q") == "missing") return Response::text(404, "no");
    return Response::text(200, mp3, "audio/mpeg");
  });
  using Kind = market::ReaderRequest::Kind;
  const std::string error_script = "if (window.__norvane_play_audio_error) { window.__norvane_play_audio_error(); }";
  EXPECT_EQ(
      answer({Kind::speak, "en", b64("Good news.")}),
      "if (window.__norvane_play_audio) { window.__norvane_play_audio('data:audio/mp3;base64," + b64(mp3) + "'); }");
  EXPECT_EQ(answer({Kind::speak, "en", b64("missing")}), error_script);
  EXPECT_EQ(answer({Kind::speak, "en", "%%%"}), error_script);
  EXPECT_EQ(answer({Kind::speak, "en", b64(std::string(market::kMaxSpeechBytes + 1, 'a'))}), error_script);
  const auto sent = server.requests("GET", "/translate_tts").at(0);
  EXPECT_EQ(sent.query_param("ie"), "UTF-8");
  EXPECT_EQ(sent.query_param("client"), "tw-ob");
  EXPECT_EQ(sent.query_param("tl"), "en");
  EXPECT_EQ(sent.query_param("q"), "Good news.");
}

TEST_F(ReaderWindow, TheNavigationHookCancelsPseudoUrlsAndLetsPagesThrough) {
  server.route("GET", "/translate_a/single",
               [](const fakes::Request&) { return Response::json(200, R"([[["Selam","Hi",null]]])"); });
  ASSERT_TRUE(open({{"url", "https://news.example/"}, {"title", "t"}}).ok);
  EXPECT_TRUE(windows->navigate("https://news.example/next"));
  EXPECT_FALSE(windows->navigate("norvane-translate://translate?lang=tr&text=" + pct(b64("Hi"))));
  EXPECT_FALSE(windows->navigate("NORVANE-TRANSLATE://x"));  // no keys: the empty text, the empty language
  const auto scripts = windows->scripts(2);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(server.requests("GET", "/translate_a/single").size(), 2u);
  const auto empty = server.requests("GET", "/translate_a/single");
  const bool one_empty = empty[0].query_param("q") == "" || empty[1].query_param("q") == "";
  EXPECT_TRUE(one_empty);

  auto parsed = market::reader_request("norvane-tts://speak?lang=en&text=a%2Bb%3D&lang=tr&text=" + pct("SGk="));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->kind, market::ReaderRequest::Kind::speak);
  EXPECT_EQ(parsed->lang, "tr");  // the last value wins
  EXPECT_EQ(parsed->text, "SGk=");
  EXPECT_FALSE(market::reader_request("https://news.example/?norvane-tts"));
}

TEST_F(ReaderWindow, RequestsBeyondTheTaskLimitAreAnsweredAtOnceAsFailed) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  server.route("GET", "/translate_a/single", [&](const fakes::Request&) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 20s, [&] { return release; });
    return Response::json(200, R"([[["ok","ok",null]]])");
  });
  ASSERT_TRUE(open({{"url", "https://news.example/"}, {"title", "t"}}).ok);
  for (std::size_t i = 0; i <= market::kMaxReaderTasks; ++i)
    EXPECT_FALSE(windows->navigate("norvane-translate://t?lang=en&text=" + pct(b64("x"))));
  auto scripts = windows->scripts(1);
  ASSERT_GE(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("\"Too many requests\""), std::string::npos) << scripts[0];
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  scripts = windows->scripts(market::kMaxReaderTasks + 1);
  EXPECT_EQ(scripts.size(), market::kMaxReaderTasks + 1);
}

}  // namespace
}  // namespace norvane::testing
