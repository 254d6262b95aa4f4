#pragma once
// The trade-analysis workbook: one worksheet per file with a two-row summary of live formulas
// (net position, bought and sold quantity and volume, weighted averages, break-even price and
// the profit of the matched quantity), a header row and one row per fill.
//
// Contract:
// - write_trade_workbook builds the workbook in memory and writes it to a temporary file beside
//   `target`, which then replaces `target` in one rename: a failed write leaves whatever was
//   there before. Failures throw WorkbookError with the writer's own text.
// - Formulas are stored without computed results; the spreadsheet program computes them.
// - Text cells use type guessing: a text that reads as a finite number becomes a number cell,
//   "TRUE"/"FALSE" in any case a boolean, anything else stays text.
// - Dates are the fill time in the machine's local time zone ("%Y-%m-%d %H:%M:%S").
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/types.hpp"

namespace norvane::history {

class WorkbookError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "Spot" for a market text that is "spot" after trimming and lower-casing, else "Futures".
[[nodiscard]] std::string market_label(std::string_view market);

// Each of * / : ? [ \ ] replaced by "_", cut to 31 characters (never inside a UTF-8 character),
// "Sheet" when empty.
[[nodiscard]] std::string sanitize_sheet_name(std::string_view name);

// "{}_Trade_Analyse.xlsx" with the upper-cased symbol.
[[nodiscard]] std::string workbook_file_name(std::string_view symbol);

void write_trade_workbook(const std::filesystem::path& target, const std::string& label, const std::string& symbol,
                          const std::vector<types::UserTrade>& fills);

}  // namespace norvane::history
