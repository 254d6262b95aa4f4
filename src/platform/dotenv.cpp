/*
 * Reads KEY=value text and puts the pairs into the process environment, where variables that are
 * already set win. The search walks up from a start directory to the first regular .env file and
 * falls back to the executable's directory when none is found or that one fails to load. A file is
 * parsed to its end before the first variable is set, so a syntax error changes nothing. The
 * environment is shared by the whole process, so load before starting threads that read it.
 */
#include "platform/dotenv.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace norvane::settings {

namespace {

bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '.'; }
bool blank(char c) { return c == ' ' || c == '\t'; }

// A single forward cursor over the text. It holds only a view, so the text must outlive the
// parser. Code that steps over a newline must also advance line_, or later errors name the wrong
// line.
class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  std::vector<std::pair<std::string, std::string>> run() {
    std::vector<std::pair<std::string, std::string>> out;
    while (pos_ < t_.size()) {
      skip_blanks();
      if (at_line_end()) {
        next_line();
        continue;
      }
      if (t_[pos_] == '#') {
        skip_to_line_end();
        next_line();
        continue;
      }
      // The blank is part of the match, so "export=1" still defines a variable called export,
      // while "export =1" fails for want of a name.
      if (t_.substr(pos_, 7) == "export " || t_.substr(pos_, 7) == "export\t") {
        pos_ += 7;
        skip_blanks();
      }
      std::string name = read_name();
      skip_blanks();
      if (pos_ >= t_.size() || t_[pos_] != '=') fail("expected '=' after " + name);
      ++pos_;
      skip_blanks();
      std::string value = read_value();
      out.emplace_back(std::move(name), std::move(value));
      next_line();
    }
    return out;
  }

 private:
  [[noreturn]] void fail(const std::string& cause) const { throw DotenvError(line_, cause); }

  // A carriage return counts only together with a newline; the size test comes first because
  // substr throws past the end.
  bool at_line_end() const { return pos_ >= t_.size() || t_[pos_] == '\n' || t_.substr(pos_, 2) == "\r\n"; }
  void skip_blanks() {
    while (pos_ < t_.size() && blank(t_[pos_])) ++pos_;
  }
  void skip_to_line_end() {
    while (pos_ < t_.size() && t_[pos_] != '\n') ++pos_;
  }
  void next_line() {
    if (pos_ < t_.size() && t_[pos_] == '\r') ++pos_;
    if (pos_ < t_.size() && t_[pos_] == '\n') {
      ++pos_;
      ++line_;
    }
  }

  std::string read_name() {
    const std::size_t start = pos_;
    if (pos_ >= t_.size() || !name_start(t_[pos_])) fail("invalid variable name");
    while (pos_ < t_.size() && name_char(t_[pos_])) ++pos_;
    return std::string(t_.substr(start, pos_ - start));
  }

  // After a closing quote only blanks and a comment may follow on the line.
  void end_of_quoted() {
    skip_blanks();
    if (pos_ < t_.size() && t_[pos_] == '#') skip_to_line_end();
    if (pos_ < t_.size() && t_[pos_] == '\r') ++pos_;
    if (!(pos_ >= t_.size() || t_[pos_] == '\n')) fail("unexpected text after closing quote");
  }

  std::string read_value() {
    // A quoted value may span lines, so an unterminated one is reported at its opening line, not
    // at the end of the text.
    const std::size_t first_line = line_;
    if (pos_ < t_.size() && t_[pos_] == '\'') {
      ++pos_;
      std::string v;
      // Everything up to the next single quote is kept as it stands, backslashes and newlines
      // included.
      while (pos_ < t_.size() && t_[pos_] != '\'') {
        if (t_[pos_] == '\n') ++line_;
        v += t_[pos_++];
      }
      if (pos_ >= t_.size()) throw DotenvError(first_line, "unterminated single quote");
      ++pos_;
      end_of_quoted();
      return v;
    }
    if (pos_ < t_.size() && t_[pos_] == '"') {
      ++pos_;
      std::string v;
      while (pos_ < t_.size() && t_[pos_] != '"') {
        char c = t_[pos_++];
        // A backslash before a newline is an unknown escape, not a line continuation.
        if (c == '\\' && pos_ < t_.size()) {
          const char e = t_[pos_++];
          switch (e) {
            case 'n':
              v += '\n';
              break;
            case 'r':
              v += '\r';
              break;
            case 't':
              v += '\t';
              break;
            case '"':
              v += '"';
              break;
            case '\\':
              v += '\\';
              break;
            case '$':
              v += '$';
              break;
            case '\'':
              v += '\'';
              break;
            default:
              fail(std::string("unknown escape \\") + e);
          }
          continue;
        }
        if (c == '\n') ++line_;
        v += c;
      }
      if (pos_ >= t_.size()) throw DotenvError(first_line, "unterminated double quote");
      ++pos_;
      end_of_quoted();
      return v;
    }
    const std::size_t start = pos_;
    std::size_t end = pos_;
    while (pos_ < t_.size() && t_[pos_] != '\n') {
      // A '#' opens a comment only after a blank inside the value: "a#b" stays whole and "a #b"
      // gives "a". Blanks after '=' are already skipped, so "K= #x" gives "#x".
      if (t_[pos_] == '#' && pos_ > start && blank(t_[pos_ - 1])) {
        skip_to_line_end();
        break;
      }
      ++pos_;
      end = pos_;
    }
    // end stops before the comment, but blanks and the '\r' of a CRLF ending are still in the view
    // and get trimmed.
    std::string_view v = t_.substr(start, end - start);
    while (!v.empty() && (blank(v.back()) || v.back() == '\r')) v.remove_suffix(1);
    return std::string(v);
  }

  std::string_view t_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

std::string quoted(const std::filesystem::path& p) {
  std::string out = "\"";
  for (char c : p.string()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text) {
  // A UTF-8 byte order mark would otherwise be refused as the start of a name.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return Parser(text).run();
}

bool load_dotenv_file(const std::filesystem::path& file, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + file.string();
    return false;
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  // The test is on the input stream because an empty file sets failbit on buf; it loads as zero
  // pairs.
  if (in.bad()) {
    if (error) *error = "cannot read " + file.string();
    return false;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  try {
    pairs = parse_dotenv(buf.str());
  } catch (const DotenvError& e) {
    if (error) *error = file.string() + ": " + e.what();
    return false;
  }
  // Overwrite is 0, so the first of two equal names wins. A value with a NUL is skipped, since
  // setenv would cut it there.
  for (const auto& [name, value] : pairs) {
    if (value.find('\0') != std::string::npos) continue;
    ::setenv(name.c_str(), value.c_str(), 0);
  }
  return true;
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

DotenvOutcome load_dotenv(std::optional<std::filesystem::path> start, std::optional<std::filesystem::path> exe_dir) {
  DotenvOutcome out;
  if (!start) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) start = cwd;
  }
  out.current_dir = start;
  out.exe_dir = exe_dir ? exe_dir : executable_dir();

  if (start) {
    for (std::filesystem::path dir = *start;; dir = dir.parent_path()) {
      const auto candidate = dir / ".env";
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec)) {
        if (load_dotenv_file(candidate)) out.loaded = candidate;
        break;  // the first one found is the one; when it fails, the executable's directory is next
      }
      // The root is its own parent, which ends the walk; a relative start ends at its first
      // component.
      if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    }
  }
  if (!out.loaded && out.exe_dir) {
    const auto candidate = *out.exe_dir / ".env";
    if (load_dotenv_file(candidate)) out.loaded = candidate;
  }
  return out;
}

// An absent current directory prints as "" but an absent executable directory as None.
std::string DotenvOutcome::not_found_text() const {
  std::string s = ".env file not found. Checked: current_dir=";
  s += current_dir ? quoted(*current_dir) : std::string("\"\"");
  s += ", exe_dir=";
  s += exe_dir ? "Some(" + quoted(*exe_dir) + ")" : std::string("None");
  return s;
}

}  // namespace norvane::settings
