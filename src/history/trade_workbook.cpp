/*
 * Writes a list of fills to an .xlsx file through libxlsxwriter. write_trade_workbook opens a
 * workbook under a temporary name, adds one sheet, lets format_excel_sheet fill it, then closes it
 * and renames the file to the target. The summary formulas name fixed cells, so the layout is
 * binding: summary in rows 1 and 2, headers in row 3, fills from row 4. Sheet and formats belong
 * to the workbook and are gone once it is closed. The only state shared between calls is the
 * counter for temporary names.
 */
#include "history/trade_workbook.hpp"

#include <xlsxwriter.h>

#include <unistd.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

namespace norvane::history {
namespace {

namespace fs = std::filesystem;

// A text of nothing but white space gives an empty string.
std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(first, last - first + 1));
}

std::string upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A decimal text as a number, 0 when it does not read as a finite one.
double number_or_zero(const std::string& text) {
  // Trimmed first because std::from_chars skips no blanks. The whole text must be consumed: " 1.5
  // " gives 1.5, while "1.5x", an empty text or a value out of range gives 0.
  const std::string t = trimmed(text);
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return 0;
  return v;
}

// Decides whether a text cell becomes a number. Nothing is trimmed, so " 5" stays text. A leading
// "+" is stepped over because std::from_chars does not take one, and "inf" or "nan" parse but fail
// the finite test.
std::optional<double> reads_as_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const char* begin = text.data();
  if (*begin == '+') ++begin;
  double v = 0;
  const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Drops the milliseconds: 1,999 ms is second 1. A time the calendar functions cannot express comes
// back as its raw millisecond digits, so the cell is still filled.
std::string local_time_text(std::uint64_t ms) {
  const auto seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  std::array<char, 32> buf{};
  if (ms / 1000 > static_cast<std::uint64_t>(INT64_MAX) || localtime_r(&seconds, &tm) == nullptr ||
      std::strftime(buf.data(), buf.size(), "%Y-%m-%d %H:%M:%S", &tm) == 0)
    return std::to_string(ms);
  return buf.data();
}

struct WorkbookCloser {
  void operator()(lxw_workbook* wb) const { workbook_close(wb); }
};

// The formats of one workbook, one per combination of the style flags.
class Styles {
 public:
  explicit Styles(lxw_workbook* wb) : wb_(wb) {}

  // Returns the cached format for a combination or builds it once, so thousands of cells share a
  // few formats. A format must not be altered after it is handed out: the change would show in all
  // cells that use it. A null number_format and an empty one share the same key.
  lxw_format* get(bool bold, bool grey, bool centred, const char* number_format) {
    const auto key = std::make_tuple(bold, grey, centred, std::string(number_format ? number_format : ""));
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    // The workbook owns the format and frees it on closing, so this class deletes nothing.
    lxw_format* f = workbook_add_format(wb_);
    format_set_border(f, LXW_BORDER_THIN);
    format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    format_set_align(f, centred ? LXW_ALIGN_CENTER : LXW_ALIGN_RIGHT);
    if (bold) format_set_bold(f);
    if (grey) {
      format_set_pattern(f, LXW_PATTERN_SOLID);
      format_set_bg_color(f, 0xD9D9D9);
    }
    if (number_format) format_set_num_format(f, number_format);
    cache_.emplace(key, f);
    return f;
  }
  lxw_format* label() { return get(false, true, true, nullptr); }
  lxw_format* value(const char* number_format) { return get(true, false, false, number_format); }
  lxw_format* data_centred() { return get(false, false, true, nullptr); }
  lxw_format* data_number(const char* number_format) { return get(false, false, false, number_format); }

 private:
  lxw_workbook* wb_;
  std::map<std::tuple<bool, bool, bool, std::string>, lxw_format*> cache_;
};

// The number test comes first and sees the text untouched. Only the boolean test works on a
// lower-cased copy, so a text cell keeps its letter case.
void write_guessed(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const std::string& text, lxw_format* f) {
  if (const auto n = reads_as_number(text)) {
    worksheet_write_number(ws, row, col, *n, f);
    return;
  }
  const std::string l = lower(text);
  if (l == "true" || l == "false") {
    worksheet_write_boolean(ws, row, col, l == "true" ? 1 : 0, f);
    return;
  }
  worksheet_write_string(ws, row, col, text.c_str(), f);
}

// These patterns affect the display only: 1234.5 shows as 1,234.50 while the cell keeps its full
// value for the formulas.
constexpr const char* kQty = "#,##0.00";
constexpr const char* kPrice = "0.00000";
constexpr const char* kCommission = "0.00000000";

void format_excel_sheet(lxw_worksheet* ws, Styles& styles, const std::string& label, const std::string& symbol,
                        const std::vector<types::UserTrade>& fills) {
  // Last data row, counted from 1 as in the formulas: two fills take rows 4 and 5, so n is 5.
  // Without fills it is 4, which keeps E4:E4 a forward range over an empty row instead of E4:E3
  // reaching into the headers.
  const std::size_t n = fills.empty() ? 4 : fills.size() + 3;
  // The library counts rows and columns from 0, the formula texts from A1: position (0, 2) here is
  // C1 there.
  const auto formula = [&](lxw_row_t r, lxw_col_t c, const std::string& text, const char* number_format) {
    worksheet_write_formula(ws, r, c, text.c_str(), styles.value(number_format));
  };
  const auto caption = [&](lxw_row_t r, lxw_col_t c, const char* text) {
    write_guessed(ws, r, c, text, styles.label());
  };
  caption(0, 0, "Net Pos.");
  caption(0, 1, "Tot.BUY Qty.");
  formula(0, 2, fmt::format(R"(SUMIF(E4:E{0},"BUY",F4:F{0}))", n), kQty);
  caption(0, 3, "W.A. BUY Price");
  // The test avoids a division by zero when nothing was bought; E2 does the same for sales.
  formula(0, 4, "IF(C1>0,I1/C1,0)", kPrice);
  // The caption spans F and G and the value goes to I, because column H between them is hidden.
  worksheet_merge_range(ws, 0, 5, 0, 6, "Total BUY Volume", styles.label());
  formula(0, 8, fmt::format(R"(SUMIF(E4:E{0},"BUY",H4:H{0}))", n), kQty);
  caption(0, 9, "Breakeven Price");
  // The price at which the open quantity recovers the net money spent, 0 for a flat position.
  // Bought 3 for 300 and sold 1 for 120: A2 is 2, so (300 - 120) / 2 = 90.
  formula(0, 10, "IF(A2<>0,(I1-I2)/A2,0)", kPrice);

  // Negative when more was sold than bought.
  formula(1, 0, "C1-C2", kQty);
  caption(1, 1, "Tot.SELL Qty.");
  formula(1, 2, fmt::format(R"(SUMIF(E4:E{0},"SELL",F4:F{0}))", n), kQty);
  caption(1, 3, "W.A. SELL Price");
  formula(1, 4, "IF(C2>0,I2/C2,0)", kPrice);
  worksheet_merge_range(ws, 1, 5, 1, 6, "Total SELL Volume", styles.label());
  formula(1, 8, fmt::format(R"(SUMIF(E4:E{0},"SELL",H4:H{0}))", n), kQty);
  caption(1, 9, "Current PnL($)");
  // Counts only the quantity that has both a buy and a sell. With averages 100 and 120, 3 bought
  // and 1 sold, it gives (120 - 100) * 1 = 20; with one side empty, MIN gives 0.
  formula(1, 10, "(E2-E1)*MIN(C1,C2)", kQty);

  // The order is tied to the column numbers of the fill loop and to the letters in the formulas (E
  // direction, F quantity, H volume); moving one means changing all three.
  static constexpr std::array<const char*, 11> kHeaders = {
      "Market", "Symbol Code", "Transaction ID", "Date Time",       "Transc.Direction", "Quantity",
      "Price",  "Volume",      "Maker/Taker",    "Commission Type", "Commission Amount"};
  for (std::size_t i = 0; i < kHeaders.size(); ++i) caption(2, static_cast<lxw_col_t>(i), kHeaders[i]);

  lxw_row_t row = 3;
  for (const auto& fill : fills) {
    // The exchange's own side text wins; otherwise is_buyer decides. A fill with neither is listed
    // as SELL and counts in the SELL sums.
    const std::string side = fill.side ? upper(*fill.side) : (fill.is_buyer.value_or(false) ? "BUY" : "SELL");
    write_guessed(ws, row, 0, label, styles.data_centred());
    write_guessed(ws, row, 1, symbol, styles.data_centred());
    write_guessed(ws, row, 2, std::to_string(fill.id), styles.data_centred());
    write_guessed(ws, row, 3, local_time_text(fill.time), styles.data_centred());
    write_guessed(ws, row, 4, side, styles.data_centred());
    // Written as a number without guessing, so a quantity that cannot be read becomes 0 rather
    // than text.
    worksheet_write_number(ws, row, 5, number_or_zero(fill.qty), styles.data_number(kQty));
    worksheet_write_number(ws, row, 6, number_or_zero(fill.price), styles.data_number(kPrice));
    // `row` counts from 0 and formulas from 1: the first fill has row 3 and gets F4*G4.
    worksheet_write_formula(ws, row, 7, fmt::format("F{0}*G{0}", row + 1).c_str(), styles.data_number(kQty));
    write_guessed(ws, row, 8, fill.is_maker.value_or(false) ? "MAKER" : "TAKER", styles.data_centred());
    write_guessed(ws, row, 9, fill.commissionAsset, styles.data_centred());
    worksheet_write_number(ws, row, 10, number_or_zero(fill.commission), styles.data_number(kCommission));
    ++row;
  }

  static constexpr std::array<double, 11> kWidths = {14, 18, 20, 22, 18, 18, 16, 16, 20, 20, 22};
  for (std::size_t i = 0; i < kWidths.size(); ++i) {
    const auto c = static_cast<lxw_col_t>(i);
    lxw_row_col_options hidden{};
    hidden.hidden = 1;
    // Index 7 is the volume column H. It is hidden, not left out, because the sums in I1 and I2
    // read it.
    worksheet_set_column_opt(ws, c, c, kWidths[i], nullptr, c == 7 ? &hidden : nullptr);
  }
  // Keeps the summary and header rows in view while the fills scroll.
  worksheet_freeze_panes(ws, 3, 0);
}

// Together with the process id it gives simultaneous writes of the same target different temporary
// names, across threads as well as processes.
std::atomic<std::uint64_t> g_temp_counter{0};

}  // namespace

std::string market_label(std::string_view market) { return lower(trimmed(market)) == "spot" ? "Spot" : "Futures"; }

std::string sanitize_sheet_name(std::string_view name) {
  std::string out;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < name.size();) {
    // The first byte tells how many bytes the character has, for example 2 for 0xC3. The length is
    // then cut to what is left, so a sequence broken off at the end does not read past the name.
    const auto lead = static_cast<unsigned char>(name[i]);
    std::size_t len = 1;
    if (lead >= 0xF0) len = 4;
    else if (lead >= 0xE0) len = 3;
    else if (lead >= 0xC0) len = 2;
    len = std::min(len, name.size() - i);
    // 31 characters is Excel's limit for a sheet name; the count is of characters, not bytes.
    if (characters == 31) break;
    const char c = name[i];
    if (len == 1 && (c == '*' || c == '/' || c == ':' || c == '?' || c == '[' || c == '\\' || c == ']')) out += '_';
    else out.append(name.substr(i, len));
    ++characters;
    i += len;
  }
  return out.empty() ? std::string("Sheet") : out;
}

std::string workbook_file_name(std::string_view symbol) {
  return fmt::format("{}_Trade_Analyse.xlsx", upper(std::string(symbol)));
}

void write_trade_workbook(const fs::path& target, const std::string& label, const std::string& symbol,
                          const std::vector<types::UserTrade>& fills) {
  // For example ".BTCUSDT_Trade_Analyse.xlsx.4242-0.part" for process 4242 and its first write.
  // Staying in the target's directory keeps the later rename within one file system.
  const fs::path temp = target.parent_path() / fmt::format(".{}.{}-{}.part", target.filename().string(), ::getpid(),
                                                           g_temp_counter.fetch_add(1));
  std::error_code ec;
  // Clears a leftover of an earlier process that had the same id; a file that does not exist is no
  // error here.
  fs::remove(temp, ec);
  lxw_workbook* wb = workbook_new(temp.c_str());
  if (wb == nullptr) throw WorkbookError("could not create the workbook");
  const std::string sheet_name = sanitize_sheet_name(fmt::format("{}_{}", label, symbol));
  lxw_worksheet* ws = workbook_add_worksheet(wb, sheet_name.c_str());
  if (ws == nullptr) {
    // Closing is what frees the workbook, but it may also write the file, so the removal has to
    // come after it.
    workbook_close(wb);
    fs::remove(temp, ec);
    throw WorkbookError(fmt::format("Failed to access worksheet {}", sheet_name));
  }
  Styles styles(wb);
  format_excel_sheet(ws, styles, label, symbol, fills);
  // The file is written out here, and the workbook is freed even when that fails. wb, ws and the
  // formats in `styles` must not be used after this call.
  const lxw_error err = workbook_close(wb);
  if (err != LXW_NO_ERROR) {
    fs::remove(temp, ec);
    throw WorkbookError(lxw_strerror(err));
  }
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw WorkbookError(ec.message());
  }
}

}  // namespace norvane::history
