/*
 * Opens a single in-app browser window, injects the reader script into its pages and answers the
 * translation and speech requests those pages make. A page asks by navigating to a pseudo-URL; the
 * navigation hook cancels it, starts a coroutine that decodes the text and fetches the answer over
 * HTTP, and the result goes back as a script run in the window. One shared state object, held by
 * both commands and the window's callbacks, carries the task count, the window generation and the
 * language listener. Opening a window replaces the previous one, and the generation number keeps
 * late callbacks of the old window away from the new one's listener.
 */
#include "market/reader_window.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/crypto.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"
#include "platform/settings.hpp"

namespace norvane::market {
namespace {

using dispatch::CommandContext;
using dispatch::CommandError;
using platform::Task;

const log::Logger& logger() { return log::root_logger(); }

// An unset variable takes the fallback, and both go through the same parser, so a configured
// address gets the same checks as the built-in one. Request paths are later appended directly,
// each starting with its own slash.
std::string base_from_env(std::string_view name, std::string_view fallback) {
  const auto value = settings::env(name);
  return settings::parse_base_url(name, value ? *value : fallback, settings::UrlKind::Http).str();
}

// Returns 0 to 15, or -1 for a character that is no hex digit; form_decode relies on the negative
// value to spot a broken escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded: "+" is a blank, "%XY" a byte; a broken escape stays as is.
std::string form_decode(std::string_view s) {
  // For example "a%2Bb+c" becomes "a+b c": %2B is 2 * 16 + 11 = 43, the plus sign, while the bare
  // plus turns into a blank. An escape cut off at the end, such as "%4", is copied unchanged. The
  // output can hold any byte, so it is not known to be UTF-8 yet.
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Checks the bytes before they are used as text. The lead byte gives the sequence length and the
// first bits of the code point, and each following byte adds six more. E2 82 AC, for instance,
// starts with 2, becomes 2 * 64 + 2 = 130 and then 130 * 64 + 44 = 8364, which is U+20AC. Empty
// input is valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      // A continuation byte in lead position, or a lead byte of F8 and above, cannot start a
      // sequence.
      return false;
    }
    // A sequence cut off by the end of the text is refused here, which also keeps the loop below
    // from reading past the view.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      // The range check after the loop needs the complete value: C0 80 passes the bit patterns but
      // yields 0, which is below 0x80 and therefore an overlong form.
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// The decoded text, or the error the page is told.
struct Decoded {
  // Empty whenever error is set. An empty text without an error is a valid result, so callers must
  // test error and not the text.
  std::string text;
  std::optional<std::string> error;
};

// Turns the Base64 text of a page request into checked UTF-8 of at most limit bytes. The checks
// run from cheap to costly, and the first that fails decides the message.
Decoded decode_text(std::string_view base64, std::size_t limit) {
  // Base64 grows by a third: a longer text cannot decode within the limit.
  if (base64.size() > (limit + 2) / 3 * 4) return {{}, "Text too long"};
  // The length check above bounds the work done here. With a limit of 4 it allows (4 + 2) / 3 * 4
  // = 8 characters, exactly what 4 bytes need with padding.
  const auto bytes = crypto::base64_decode(base64);
  if (!bytes) return {{}, "Base64 decoding failed"};
  // Still needed after the first check, because Base64 works in groups of three bytes: 8
  // characters may decode to 6 bytes although the limit is 4.
  if (bytes->size() > limit) return {{}, "Text too long"};
  std::string text(bytes->begin(), bytes->end());
  if (!valid_utf8(text)) return {{}, "UTF-8 decoding failed"};
  return {std::move(text), std::nullopt};
}

// Makes a caller's title fit for the log line and the window caption. Control characters are
// dropped, so "A\nB" becomes "AB", while bytes of 0x80 and above pass and multi-byte characters
// stay whole.
std::string title_text(std::string_view title) {
  std::string out;
  for (char c : title) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    out += c;
  }
  if (out.size() > kMaxReaderTitle) {
    // The limit counts bytes, so it may fall inside a character. The cut moves back while the
    // first byte to be dropped is a continuation byte; a two-byte letter straddling the limit is
    // then removed entirely instead of leaving half of it.
    std::size_t cut = kMaxReaderTitle;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

// Both requests share the timeout and the user agent; the body limit differs, since audio and
// translation JSON have separate size bounds.
platform::HttpConfig client_config(const ReaderOptions& options, std::size_t max_body) {
  platform::HttpConfig config;
  config.request_timeout = options.request_timeout;
  config.user_agent =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
      "Safari/537.36";
  config.max_body_bytes = max_body;
  return config;
}

// Answers with a script in every handled case: a failure becomes the error argument of the page's
// receive function, so the card does not stay on its waiting text. Request and options are taken
// by value because the coroutine outlives the navigation callback that started it.
Task<std::string> translate(ReaderRequest request, ReaderOptions options) {
  auto decoded = decode_text(request.text, kMaxTranslateBytes);
  if (decoded.error) co_return translation_script(std::nullopt, decoded.error);
  std::shared_ptr<platform::HttpClient> client;
  try {
    // The client runs on the executor of this coroutine, which is the strand on_navigation gave
    // it.
    auto executor = co_await boost::asio::this_coro::executor;
    client = platform::HttpClient::create(client_config(options, std::size_t{4} * 1024 * 1024),
                                          platform::Executor(executor));
  } catch (const std::exception&) {
    co_return translation_script(std::nullopt, "Failed to build HTTP client");
  }
  // The language and the text both come from the page, so they are percent-encoded. A language
  // such as "en&q=x" would otherwise add a parameter of its own to the query.
  const std::string url = options.translate_base +
                          "/translate_a/single?client=gtx&sl=auto&tl=" + platform::percent_encode(request.lang) +
                          "&dt=t&q=" + platform::percent_encode(decoded.text);
  platform::HttpResponse response;
  try {
    // Reached for transport failures; an answer with an error status does not have to throw and is
    // tested separately below.
    response = co_await client->get(url);
  } catch (const std::exception& e) {
    co_return translation_script(std::nullopt, std::string("Request failed: ") + e.what());
  }
  if (!response.ok()) {
    co_return translation_script(std::nullopt, "HTTP Error: " + platform::status_with_reason(response.status));
  }
  json::Value parsed;
  try {
    // The reply ends up as an expression inside a script. Parsing it and writing it out again
    // means only well-formed JSON gets there, never the raw response body.
    parsed = json::Value::parse(response.text());
  } catch (const std::exception&) {
    co_return translation_script(std::nullopt, "Invalid JSON response");
  }
  co_return translation_script(json::dump(parsed), std::nullopt);
}

// Works like translate, but every failure gives the same script without a cause, because the page
// shows one fixed warning for speech. That script also clears the page's queue, so the remaining
// pieces of the text are not requested.
Task<std::string> speak(ReaderRequest request, ReaderOptions options) {
  auto decoded = decode_text(request.text, kMaxSpeechBytes);
  if (decoded.error) co_return speech_script(std::nullopt);
  try {
    auto executor = co_await boost::asio::this_coro::executor;
    auto client =
        platform::HttpClient::create(client_config(options, kMaxSpeechAudioBytes), platform::Executor(executor));
    const std::string url = options.speech_base +
                            "/translate_tts?ie=UTF-8&tl=" + platform::percent_encode(request.lang) +
                            "&client=tw-ob&q=" + platform::percent_encode(decoded.text);
    auto response = co_await client->get(url);
    if (!response.ok()) co_return speech_script(std::nullopt);
    // The audio is passed on as Base64 because it has to travel inside a string literal of the
    // script.
    co_return speech_script(crypto::base64_encode(response.text()));
  } catch (const std::exception&) {
    co_return speech_script(std::nullopt);
  }
}

// What the commands of one registration share.
struct ReaderShared {
  // Also captured by the order listener on its own, so the window control can outlive this struct.
  std::shared_ptr<shell::WindowControl> windows;
  ReaderOptions options;
  // Translations and speech requests in flight, counted together against kMaxReaderTasks. Atomic
  // because the hook raises it on the GUI thread while the tasks lower it elsewhere.
  std::atomic<std::size_t> tasks{0};
  // Guards the three fields below; the task count does without it.
  std::mutex mutex;
  std::optional<dispatch::ListenerId> language_listener;  // of the open window
  std::uint64_t generation = 0;                           // counts opened windows
  bool closes_with_orders = false;                        // the order-confirmation listener is registered
};

// The navigation hook of one reader window (GUI thread): pseudo-URLs start a task and are
// cancelled, every other navigation proceeds to the shell's own check.
bool on_navigation(const std::shared_ptr<ReaderShared>& shared, const platform::Executor& executor,
                   const std::string& uri) {
  // Returning true lets the navigation go on, false cancels it. A pseudo-URL is cancelled on every
  // path, including those where no task starts, since it names no page that could be loaded.
  auto request = reader_request(uri);
  if (!request) return true;
  if (!shared->windows->exists(std::string(kReaderLabel))) return false;
  // Counting first and checking the old value makes the limit exact even when tasks finish at the
  // same moment. With the limit already reached, fetch_add returns that limit, the increment is
  // undone and the page is told at once.
  if (shared->tasks.fetch_add(1) >= kMaxReaderTasks) {
    shared->tasks.fetch_sub(1);
    const auto script = request->kind == ReaderRequest::Kind::translate
                            ? translation_script(std::nullopt, std::string("Too many requests"))
                            : speech_script(std::nullopt);
    (void)shared->windows->run_outside_script(std::string(kReaderLabel), script);
    return false;
  }
  // The lambda captures nothing and takes its state as parameters on purpose: parameters are moved
  // into the coroutine frame, while captures would belong to a lambda object that is gone once
  // this function returns.
  auto task = [](std::shared_ptr<ReaderShared> shared, ReaderRequest request) -> Task<void> {
    std::string script;
    try {
      script = co_await answer_reader_request(std::move(request), shared->options);
    } catch (...) {
      // The slot must be released on this path too, or each failure would lower the number of
      // tasks that can run. The rethrown exception reaches the completion handler below.
      shared->tasks.fetch_sub(1);
      throw;
    }
    shared->tasks.fetch_sub(1);
    // A window gone meanwhile simply gets nothing.
    (void)shared->windows->run_outside_script(std::string(kReaderLabel), script);
  };
  // Each request gets a strand of its own, so its steps never overlap while separate requests can
  // still run side by side.
  boost::asio::co_spawn(boost::asio::make_strand(executor), task(shared, std::move(*request)),
                        [](const std::exception_ptr& e) {
                          if (e) platform::detail::report_detached_failure(e);
                        });
  return false;
}

// Taking the id out under the lock means two callers cannot both remove the same listener. The
// call to unlisten comes after the lock is released. Without a stored id this does nothing.
void drop_language_listener(ReaderShared& shared, dispatch::AppHandle& app) {
  std::optional<dispatch::ListenerId> id;
  {
    std::lock_guard lock(shared.mutex);
    id = shared.language_listener;
    shared.language_listener.reset();
  }
  if (id) app.unlisten(*id);
}

// The order of steps matters: check the arguments, close the old window, start a new generation,
// drop the old listener, open the window, and only then listen for language changes. An error
// before or during opening therefore leaves no new language listener behind.
Task<json::Value> open_in_app_browser(std::shared_ptr<ReaderShared> shared, CommandContext ctx) {
  const auto url = ctx.args.required<std::string>("url");
  const auto title = title_text(ctx.args.required<std::string>("title"));
  const auto language_arg = ctx.args.optional<std::string>("language");
  // The address is the page's to choose, so it is checked before it is logged or used.
  if (auto refusal = settings::web_address_refusal(url)) throw CommandError("Invalid URL: " + *refusal);
  // This parsed form is for the log lines only; the window is given the address as the caller
  // wrote it.
  const auto shown = settings::parse_url(url).str();
  logger().info("🌐 Uygulama içi browser açılıyor: {} - {}", title, shown);
  const std::string label(kReaderLabel);
  // Old and new window use the same label. Closing is only requested here, so the pause gives the
  // old window time to go before the label is used again.
  if (shared->windows->exists(label)) {
    (void)shared->windows->request_close(label);
    co_await platform::sleep_for(shared->options.replace_pause);
  }
  // A missing or unknown language falls back to "EN" and does not fail the command.
  const auto language = reader_language(language_arg.value_or("EN")).value_or("EN");
  auto executor = co_await boost::asio::this_coro::executor;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(shared->mutex);
    // Raised before the old listener is dropped. If window 1 reports its destruction late, it
    // finds generation 2 and leaves the listener of window 2 alone.
    generation = ++shared->generation;
  }
  drop_language_listener(*shared, *ctx.app);
  bool first_open = false;
  {
    std::lock_guard lock(shared->mutex);
    // exchange returns the earlier value, so only the first open sees false and registers the
    // listener below. Its id is not kept: it serves later windows as well, and a second
    // registration would only repeat the close request.
    first_open = !std::exchange(shared->closes_with_orders, true);
  }
  // The reader never stays over an order that was just confirmed or dismissed.
  if (first_open) {
    ctx.app->listen("orderConfirmationClosed", [windows = shared->windows](const nlohmann::json&) {
      if (windows->exists(std::string(kReaderLabel))) (void)windows->request_close(std::string(kReaderLabel));
    });
  }

  shell::OutsideWindow window;
  window.label = label;
  window.url = url;
  window.title = title;
  window.width = 1000;
  window.height = 750;
  // The language is fixed into the start script at this point; later changes reach the open page
  // through the listener registered after opening.
  window.start_script = reader_start_script(language, shared->options);
  // The hook is called outside any coroutine, so it carries the executor on which its request
  // tasks are to run.
  window.navigation = [shared, executor = platform::Executor(executor)](const std::string& uri) {
    return on_navigation(shared, executor, uri);
  };
  // Held weakly so that a window's callback does not keep the application handle alive; once the
  // handle is gone there is nothing left to unregister.
  std::weak_ptr<dispatch::AppHandle> app = ctx.app;
  window.destroyed = [shared, app, generation] {
    auto handle = app.lock();
    if (!handle) return;
    // The generation test and the removal happen under one lock, so a newer window cannot store
    // its listener between them.
    std::lock_guard lock(shared->mutex);
    // A later window's listener stays.
    if (shared->generation != generation || !shared->language_listener) return;
    handle->unlisten(*shared->language_listener);
    shared->language_listener.reset();
  };
  if (auto error = co_await shared->windows->open_outside(std::move(window))) {
    throw CommandError("Failed to build browser window: " + *error);
  }
  // Payloads that are no object, lack a text "language" or name an unknown code are ignored. A
  // valid change updates the page's labels for later use, and if a card with a source text is
  // open, the script requests its translation again in the new language.
  const auto id = ctx.app->listen("norvane:language-changed", [shared](const nlohmann::json& payload) {
    if (!payload.is_object()) return;
    const auto it = payload.find("language");
    if (it == payload.end() || !it->is_string()) return;
    const auto code = reader_language(it->get<std::string>());
    if (!code) return;
    const auto script = "if (window.__norvane_update_target_lang) { window.__norvane_update_target_lang(" +
                        json::dump(json::Value(*code)) + "); }";
    (void)shared->windows->run_outside_script(std::string(kReaderLabel), script);
  });
  {
    std::lock_guard lock(shared->mutex);
    // The window may have been closed or replaced while it was opening. Its destroyed callback
    // would then have found no id to remove, so the fresh listener is kept only if this window is
    // still the current one and exists; otherwise it is removed right away.
    if (shared->generation == generation && shared->windows->exists(label)) {
      shared->language_listener = id;
    } else {
      ctx.app->unlisten(id);
    }
  }
  logger().info("✅ Uygulama içi browser açıldı: {}", shown);
  co_return json::Value(nullptr);
}

// Closing with no window open is a success, so the caller need not know whether one exists. The
// command returns after asking for the close and does not wait for it.
Task<json::Value> close_in_app_browser(std::shared_ptr<ReaderShared> shared, CommandContext ctx) {
  logger().info("🌐 Uygulama içi browser kapatılıyor");
  const std::string label(kReaderLabel);
  if (shared->windows->exists(label)) (void)shared->windows->request_close(label);
  (void)ctx;
  co_return json::Value(nullptr);
}

}  // namespace

// Each address can be redirected on its own. The first two are fetched by the program; the third
// is handed to the page, which opens it when a translation has failed and the user agrees.
ReaderOptions ReaderOptions::from_env() {
  ReaderOptions options;
  options.translate_base = base_from_env("NORVANE_TRANSLATE_URL", "https://translate.googleapis.com");
  options.speech_base = base_from_env("NORVANE_TTS_URL", "https://translate.google.com");
  options.translate_page = base_from_env("NORVANE_TRANSLATE_PAGE_URL", "https://translate.google.com");
  return options;
}

// Accepts either case, so "tr" gives "TR", and changes ASCII letters only. The four codes are the
// keys of the script's text table and must stay in step with it. The Chinese entry is "ZN" here,
// so "ZH" is refused.
std::optional<std::string> reader_language(std::string_view code) {
  std::string upper(code);
  for (auto& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "TR" || upper == "EN" || upper == "RU" || upper == "ZN") return upper;
  return std::nullopt;
}

std::string reader_start_script(const std::string& language, const ReaderOptions& options) {
  const auto code = reader_language(language).value_or("EN");
  // The assignments stand before the script because it reads the target language immediately.
  // Writing both values as JSON strings quotes and escapes them, so a quote in the address cannot
  // end the literal.
  return "window.__norvane_target_lang = " + json::dump(json::Value(code)) +
         ";\nwindow.__norvane_translate_page = " + json::dump(json::Value(options.translate_page)) + ";\n" +
         std::string(reader_script());
}

std::optional<ReaderRequest> reader_request(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string scheme(uri.substr(0, colon));
  // URL schemes are case-insensitive, so the comparison is made in lower case.
  for (auto& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  ReaderRequest request;
  if (scheme == "norvane-translate") {
    request.kind = ReaderRequest::Kind::translate;
  } else if (scheme == "norvane-tts") {
    request.kind = ReaderRequest::Kind::speak;
  } else {
    return std::nullopt;
  }
  // Whatever stands between the colon and the question mark, such as "//speak", is ignored; the
  // scheme alone decides the kind. A missing query leaves the fields at their defaults and still
  // counts as a request.
  auto query = uri.substr(colon + 1);
  const auto q = query.find('?');
  query = q == std::string_view::npos ? std::string_view{} : query.substr(q + 1);
  if (const auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    const auto amp = query.find('&');
    // When no "&" is left, amp is npos and substr takes the whole rest as the last pair.
    const auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = pair.find('=');
    // Splitting comes before decoding, so an encoded "&" or "=" inside a value stays part of it. A
    // pair without "=" has an empty value, and of repeated keys the last one wins.
    const auto key = form_decode(pair.substr(0, eq));
    const auto value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    if (key == "lang") request.lang = value;
    if (key == "text") request.text = value;
  }
  return request;
}

// The result is a script to run in the reader window, for failures as well as for answers.
Task<std::string> answer_reader_request(ReaderRequest request, ReaderOptions options) {
  if (request.kind == ReaderRequest::Kind::translate) co_return co_await translate(std::move(request), options);
  co_return co_await speak(std::move(request), options);
}

// result_json is inserted without quotes, as code, so it must already be valid JSON. The error is
// plain text and is quoted here. When both are given the error wins, and the result is left out.
std::string translation_script(const std::optional<std::string>& result_json, const std::optional<std::string>& error) {
  if (error) {
    return "if (window.__norvane_receive_translation) { window.__norvane_receive_translation(null, " +
           json::dump(json::Value(*error)) + "); }";
  }
  return "if (window.__norvane_receive_translation) { window.__norvane_receive_translation(" +
         result_json.value_or("null") + ", null); }";
}

// The argument is the audio already encoded as Base64, not the raw bytes. The data URL prefix must
// match the one the page compares against, or the page skips the piece and goes on to the next.
std::string speech_script(const std::optional<std::string>& mp3) {
  if (!mp3) return "if (window.__norvane_play_audio_error) { window.__norvane_play_audio_error(); }";
  // Base64 holds only letters, digits, "+", "/" and "=": nothing that could end the literal.
  return "if (window.__norvane_play_audio) { window.__norvane_play_audio('data:audio/mp3;base64," + *mp3 + "'); }";
}

void register_reader_commands(dispatch::CommandDispatcher& dispatcher, std::shared_ptr<shell::WindowControl> windows,
                              ReaderOptions options) {
  // One state object for both commands. The lambdas pass their shared pointer by value, so each
  // running command keeps the state alive by itself, even after the dispatcher has let go of its
  // handlers.
  auto shared = std::make_shared<ReaderShared>();
  shared->windows = std::move(windows);
  shared->options = std::move(options);
  dispatcher.add_async("open_in_app_browser", [shared](CommandContext ctx) -> Task<json::Value> {
    return open_in_app_browser(shared, std::move(ctx));
  });
  dispatcher.add_async("close_in_app_browser", [shared](CommandContext ctx) -> Task<json::Value> {
    return close_in_app_browser(shared, std::move(ctx));
  });
}

}  // namespace norvane::market
