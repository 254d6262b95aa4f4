#pragma once
// export_trades_to_xlsx: the whole fill history of each chosen (market, symbol) as a
// trade-analysis workbook (trade_workbook.hpp).
//
// Contract:
// - selections: 1 to kMaxExportSelections entries, each {marketType, symbol} or a
//   [marketType, symbol] pair of texts. The symbol, trimmed and upper-cased, must match
//   ^[A-Z0-9]{1,30}$ ("Invalid symbol: ..." naming what is expected, never the value); it names
//   the file, so it can never carry a path. An empty list answers "No selections provided".
// - outputPath comes from the page and is not trusted: it must be absolute and, with "..",
//   symlinks and the file itself resolved, lie inside the export directory (the user's download
//   folder); anything else is refused before any key or request. Inside it the user's chosen
//   name is kept: one selection writes outputPath itself when it ends in ".xlsx" (any case) and
//   is no directory, else "{SYMBOL}_Trade_Analyse.xlsx" in its parent; several selections write
//   that name into outputPath's parent when it has an extension, else into outputPath.
// - The same symbol in both markets of one call is written as "{SYMBOL}_{Market}_Trade_Analyse.xlsx"
//   (Market "Spot" or "Futures") instead of one file replacing the other; the answer for several
//   selections, "{} files created in {}", counts the files actually written.
// - Refusals in this order: arguments, the request queue's ban, the keys. Fills are read through
//   a client of the call's own on the process-wide exchange state; the first failure ends the
//   call, workbooks already written stay. Takes no bulk lock.
#include <cstddef>
#include <filesystem>
#include <functional>

#include "dispatch/dispatcher.hpp"
#include "trading/trading_commands.hpp"

namespace norvane::history {

inline constexpr std::size_t kMaxExportSelections = 200;

// The directory every export must stay inside; asked on every call.
using ExportRoot = std::function<std::filesystem::path()>;

void register_export_commands(dispatch::CommandDispatcher& dispatcher, trading::KeySourceFactory keys, ExportRoot root);

}  // namespace norvane::history
