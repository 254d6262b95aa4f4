#pragma once
// The reader window: outside pages (news links) in a second window of the shell, with a
// selection toolbar, translation and read-aloud added by the reader script.
//
// Contract:
// - open_in_app_browser {url, title, language?} accepts only what settings::web_address_refusal
//   accepts (absolute http or https with a host, bounded length, no blanks or control
//   characters); anything else fails "Invalid URL: {reason}" and opens nothing. The title is cut
//   to kMaxReaderTitle bytes, control characters dropped. A second call replaces the open window,
//   so at most one window labelled kReaderLabel exists.
// - The reader window is an outside window of the shell (shell::OutsideWindow): no command
//   bridge, no program events. The only way its page reaches the program is the two pseudo-URL
//   navigations (norvane-translate:, norvane-tts:), which the navigation hook cancels and answers
//   by running one script in the page.
// - The language (argument, or the "norvane:language-changed" event while the window is open)
//   is upper-cased and must be TR, EN, RU or ZN; the argument falls back to EN, an event with any
//   other value is ignored. It enters a script only as a JSON string literal.
// - Translation and speech text is strict Base64 of UTF-8, at most kMaxTranslateBytes /
//   kMaxSpeechBytes once decoded; at most kMaxReaderTasks run at a time, a request beyond that is
//   answered at once as failed. Answers are written into the page as JSON literals only.
// - The outside services' addresses are settings: NORVANE_TRANSLATE_URL (default
//   https://translate.googleapis.com), NORVANE_TTS_URL (default https://translate.google.com) and
//   NORVANE_TRANSLATE_PAGE_URL (the service's own page the reader offers when a translation fails,
//   default https://translate.google.com).
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/dispatcher.hpp"
#include "platform/runtime.hpp"
#include "shell/window_control.hpp"

namespace norvane::market {

inline constexpr std::string_view kReaderLabel = "news_browser";
inline constexpr std::size_t kMaxReaderTitle = 512;
inline constexpr std::size_t kMaxTranslateBytes = std::size_t{8} * 1024;
inline constexpr std::size_t kMaxSpeechBytes = 1024;
inline constexpr std::size_t kMaxSpeechAudioBytes = std::size_t{4} * 1024 * 1024;
inline constexpr std::size_t kMaxReaderTasks = 4;
inline constexpr std::chrono::milliseconds kReaderRequestTimeout{10'000};

struct ReaderOptions {
  std::string translate_base;  // scheme://host[:port], no trailing "/"
  std::string speech_base;
  std::string translate_page;
  std::chrono::milliseconds request_timeout = kReaderRequestTimeout;
  // Waited after asking an old reader window to close, before the new one opens.
  std::chrono::milliseconds replace_pause{150};

  // From the settings above; throws settings::Error on an invalid value.
  [[nodiscard]] static ReaderOptions from_env();
};

// "TR", "EN", "RU" or "ZN" for a code that upper-cases to one of them, else nullopt.
[[nodiscard]] std::optional<std::string> reader_language(std::string_view code);

// The script that runs at the start of every reader page: the target language (JSON literal),
// the translation page address, then the reader script.
[[nodiscard]] std::string reader_start_script(const std::string& language, const ReaderOptions& options);

// The reader script itself.
[[nodiscard]] std::string_view reader_script();

// A pseudo-URL navigation of the reader page.
struct ReaderRequest {
  enum class Kind { translate, speak };
  Kind kind = Kind::translate;
  std::string lang;  // as sent
  std::string text;  // as sent (Base64)
};

// The request a navigation carries, or nullopt for an ordinary navigation (allowed to proceed).
[[nodiscard]] std::optional<ReaderRequest> reader_request(std::string_view uri);

// Runs one request against the outside service and answers the script to run in the page.
// Never throws: every failure is a script too.
[[nodiscard]] platform::Task<std::string> answer_reader_request(ReaderRequest request, ReaderOptions options);

// The scripts a request's outcome becomes.
[[nodiscard]] std::string translation_script(const std::optional<std::string>& result_json,
                                             const std::optional<std::string>& error);
[[nodiscard]] std::string speech_script(const std::optional<std::string>& mp3);

// open_in_app_browser and close_in_app_browser over the shell's windows.
void register_reader_commands(dispatch::CommandDispatcher& dispatcher, std::shared_ptr<shell::WindowControl> windows,
                              ReaderOptions options = ReaderOptions::from_env());

}  // namespace norvane::market
