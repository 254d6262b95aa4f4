#pragma once
// export_trades_to_xlsx: the whole fill history of each chosen (market, symbol) as a
// trade-analysis workbook (trade_workbook.hpp).
//
// Contract:
// - selections: 1 to kMaxExportSelections entries, each {marketType, symbol} or a
//   [marketType, symbol] pair of texts. The symbol, trimmed and upper-cased, must match
//   ^[A-Z0-9]{1,30}$ ("Invalid symbol: ..." naming what is expected, never the value); it names
//   the file, so it can never carry a path. An empty list answers "No selections provided".
// - outputPath comes from the page and is not trusted. One selection writes outputPath itself
//   when it ends in ".xlsx" (any case) and is no directory, else "{SYMBOL}_Trade_Analyse.xlsx"
//   in its parent; several selections write those names into outputPath's parent when it has an
//   extension, else into outputPath. Every such target must be absolute and, with "..", symlinks
//   and the file itself resolved, lie inside the export directory (the user's download folder),
//   or lie in the folder of a path the save dialog answered (SaveAnswers), named as the user
//   named it there (that name, or it with ".xlsx" appended) or by the validated symbol; anything
//   else is refused before any key or request. The page alone cannot name a place outside the
//   download folder.
// - The same symbol in both markets of one call is written as "{SYMBOL}_{Market}_Trade_Analyse.xlsx"
//   (Market "Spot" or "Futures") instead of one file replacing the other; the answer for several
//   selections, "{} files created in {}", counts the files actually written.
// - Refusals in this order: arguments, the request queue's ban, the keys. Fills are read through
//   a client of the call's own on the process-wide exchange state; the first failure ends the
//   call, workbooks already written stay. Takes no bulk lock.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

#include "dispatch/dispatcher.hpp"
#include "trading/trading_commands.hpp"

namespace norvane::history {

inline constexpr std::size_t kMaxExportSelections = 200;

// The download folder, inside which an export may always write; asked on every call.
using ExportRoot = std::function<std::filesystem::path()>;
// The paths the save dialog answered, newest first; asked on every call.
using SaveAnswers = std::function<std::vector<std::filesystem::path>()>;

inline constexpr const char* kExportPlaceText =
    "Export path must be the file chosen in the save dialog or inside the download folder";

void register_export_commands(dispatch::CommandDispatcher& dispatcher, trading::KeySourceFactory keys, ExportRoot root,
                              SaveAnswers answers);

}  // namespace norvane::history
