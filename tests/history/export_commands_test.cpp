// export_trades_to_xlsx through the dispatcher against the fake exchange: the workbooks it
// writes, read back; where they go for one and several selections; the symbols and paths it
// refuses before any key or request.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "history/export_commands.hpp"
#include "stats_fixture.hpp"
#include "xlsx_reader.hpp"

namespace norvane::testing {
namespace {

using fakes::Market;
namespace fs = std::filesystem;

// Selections as [marketType, symbol] pairs (a braced list of two texts would read as an object).
nlohmann::json pairs(const std::vector<std::pair<std::string, std::string>>& list) {
  // Starting from an array makes an empty list come out as [] and not as null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [market, symbol] : list) out.push_back(nlohmann::json::array({market, symbol}));
  return out;
}

// Gives each test its own directory tree with a download folder and a place outside it, and
// registers the export command with callbacks for the keys, the folder and the save dialog's
// answers. They read the fixture's members at call time, so a test may set answers after
// construction.
class ExportCommands : public HistoryFixture {
 protected:
  ExportCommands() {
    // The test's name is part of the path, so tests running side by side do not share files.
    base = fs::temp_directory_path() /
           ("norvane-export-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A run that was interrupted may have left files, which would make checks for existing or
    // absent files meaningless.
    fs::remove_all(base);
    root = base / "Downloads";
    // The reports folder must exist beforehand, because the command does not create directories.
    fs::create_directories(root / "reports");
    fs::create_directories(base / "outside");
    history::register_export_commands(
        *dispatcher, [this](const dispatch::AppState&) { return keys.source(); }, [this] { return root; },
        [this] { return answers; });
  }
  // remove_all deletes symlinks without following them, so the links some tests create are no
  // danger to their targets.
  ~ExportCommands() override { fs::remove_all(base); }

  nlohmann::json args(nlohmann::json selections, const fs::path& out) {
    return {{"userCode", "alice"}, {"selections", std::move(selections)}, {"outputPath", out.string()}};
  }
  // Counts both markets, so zero proves that neither was asked for trades.
  [[nodiscard]] std::size_t trade_requests() const {
    return fake.requests("GET", "/fapi/v1/userTrades").size() + fake.requests("GET", "/api/v3/myTrades").size();
  }

  fs::path base;
  fs::path root;
  std::vector<fs::path> answers;  // what the save dialog answered, newest first
};

TEST_F(ExportCommands, OneSelectionWritesTheChosenFileWithTheFills) {
  seed(Market::futures, "BTCUSDT", 1, "BUY", 2, 100, 5000, true);
  seed(Market::futures, "BTCUSDT", 2, "SELL", 1, 110, 4000);
  // The ending is recognised whatever its case, and the answer keeps the path exactly as it was
  // chosen.
  const fs::path chosen = root / "reports" / "mine.XLSX";
  // Blanks and lower case in the selection are normalised: " futures " and " btcusdt " become the
  // sheet Futures_BTCUSDT.
  auto reply = pumped("export_trades_to_xlsx", args({{{"marketType", " futures "}, {"symbol", " btcusdt "}}}, chosen));
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, chosen.string());
  const auto zip = read_zip(chosen.string());
  EXPECT_NE(zip.at("xl/workbook.xml").find(R"(<sheet name="Futures_BTCUSDT")"), std::string::npos);
  // Fills start at row 4, so the two seeded trades take rows 4 and 5.
  const auto cells = read_cells(zip, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(cells.at("E4").value, "BUY");
  EXPECT_EQ(cells.at("F4").value, "2");
  EXPECT_EQ(cells.at("G4").value, "100");
  EXPECT_EQ(cells.at("I4").value, "MAKER");
  EXPECT_EQ(cells.at("E5").value, "SELL");
  EXPECT_EQ(cells.at("G5").value, "110");
  // The range follows the number of fills: two fills from row 4 end at row 5. A fixed range would
  // leave out or add rows.
  EXPECT_EQ(cells.at("C1").formula, R"(SUMIF(E4:E5,"BUY",F4:F5))");
  EXPECT_FALSE(cells.count("A6"));

  // Without the .xlsx ending the file takes the symbol's name beside the chosen path.
  reply = pumped("export_trades_to_xlsx", args(pairs({{"spot", "ethusdt"}}), root / "reports" / "report"));
  ASSERT_TRUE(reply.ok) << reply.error;
  // The last part of the path, "report", is dropped and only its directory is kept. This test
  // seeds no spot fills, and a workbook is written all the same.
  EXPECT_EQ(reply.value, (root / "reports" / "ETHUSDT_Trade_Analyse.xlsx").string());
  EXPECT_NE(read_zip(reply.value.get<std::string>()).at("xl/workbook.xml").find(R"(name="Spot_ETHUSDT")"),
            std::string::npos);
}

// The market goes into a file name only when the same symbol is chosen in both markets. BTCUSDT
// needs it, or the second workbook would overwrite the first; ETHUSDT appears once and keeps the
// short name.
TEST_F(ExportCommands, SeveralSelectionsGoIntoOneDirectoryAndBothMarketsKeepTwoFiles) {
  seed(Market::futures, "BTCUSDT", 1, "BUY", 1, 100, 5000);
  seed(Market::spot, "BTCUSDT", 2, "BUY", 3, 90, 5000);
  auto reply = pumped("export_trades_to_xlsx", args({{{"marketType", "futures"}, {"symbol", "BTCUSDT"}},
                                                     {{"marketType", "spot"}, {"symbol", "BTCUSDT"}},
                                                     {{"marketType", "futures"}, {"symbol", "ETHUSDT"}}},
                                                    root / "reports" / "x.xlsx"));
  ASSERT_TRUE(reply.ok) << reply.error;
  // With several selections a path ending in .xlsx only supplies its parent directory, which the
  // answer names; x.xlsx itself is never created, as checked below.
  EXPECT_EQ(reply.value, "3 files created in " + (root / "reports").string());
  const auto futures = read_cells(read_zip((root / "reports" / "BTCUSDT_Futures_Trade_Analyse.xlsx").string()),
                                  "xl/worksheets/sheet1.xml");
  const auto spot =
      read_cells(read_zip((root / "reports" / "BTCUSDT_Spot_Trade_Analyse.xlsx").string()), "xl/worksheets/sheet1.xml");
  EXPECT_EQ(futures.at("F4").value, "1");
  EXPECT_EQ(futures.at("A4").value, "Futures");
  EXPECT_EQ(spot.at("F4").value, "3");
  EXPECT_EQ(spot.at("A4").value, "Spot");
  EXPECT_TRUE(fs::exists(root / "reports" / "ETHUSDT_Trade_Analyse.xlsx"));
  EXPECT_FALSE(fs::exists(root / "reports" / "x.xlsx"));

  // Without an extension the path is the directory itself; a missing one fails the first write.
  reply =
      pumped("export_trades_to_xlsx", args(pairs({{"futures", "BTCUSDT"}, {"futures", "ETHUSDT"}}), root / "nothere"));
  EXPECT_FALSE(reply.ok);
  // The folder lies inside the download folder, so the place check lets it pass and the failure
  // comes from writing. The text names the first selection, where the work stopped.
  EXPECT_TRUE(reply.error.starts_with("XLSX write failed for BTCUSDT: ")) << reply.error;
  EXPECT_FALSE(fs::exists(root / "nothere"));
}

TEST_F(ExportCommands, HostileSymbolsAndPathsAreRefusedBeforeKeysAndRequests) {
  // The link's own path lies inside the download folder, so comparing path texts would accept it;
  // only resolving the link shows that it leads outside.
  fs::create_directory_symlink(base / "outside", root / "link");
  struct Case {
    const char* name;
    nlohmann::json selections;
    std::string path;
    std::string error;
  };
  const std::string outside = history::kExportPlaceText;
  const std::string bad_symbol = "Invalid symbol: expected 1 to 30 ASCII letters or digits";
  // The symbol rows use a valid place and the path rows a valid symbol, so each row has one reason
  // to fail. 31 letters is the first length over the limit. With the folder itself as path, the
  // file would take the symbol's name in the parent directory, which is outside.
  const std::vector<Case> cases = {
      {"a parent step in the symbol", pairs({{"futures", "../x"}}), (root / "r").string(), bad_symbol},
      {"a slash in the symbol", pairs({{"futures", "A/B"}}), (root / "r").string(), bad_symbol},
      {"an empty symbol", pairs({{"futures", ""}}), (root / "r").string(), bad_symbol},
      {"a symbol of 31 characters", pairs({{"futures", std::string(31, 'A')}}), (root / "r").string(), bad_symbol},
      {"no selections", nlohmann::json::array(), (root / "r.xlsx").string(), "No selections provided"},
      {"a path outside", pairs({{"futures", "BTCUSDT"}}), (base / "outside" / "x.xlsx").string(), outside},
      {"parent steps out of the folder", pairs({{"futures", "BTCUSDT"}}), (root / ".." / "outside" / "x.xlsx").string(),
       outside},
      {"a symlink out of the folder", pairs({{"futures", "BTCUSDT"}}), (root / "link" / "x.xlsx").string(), outside},
      {"a relative path", pairs({{"futures", "BTCUSDT"}}), "x.xlsx", outside},
      {"the folder itself puts the file in its parent", pairs({{"futures", "BTCUSDT"}}), root.string(), outside},
      {"several into a directory outside", pairs({{"futures", "BTCUSDT"}, {"spot", "BTCUSDT"}}), "/etc", outside},
  };
  for (const auto& c : cases) {
    // Cleared for each row, so that the count below belongs to this row alone.
    fake.clear_requests();
    EXPECT_EQ(error("export_trades_to_xlsx", args(c.selections, c.path)), c.error) << c.name;
    EXPECT_EQ(trade_requests(), 0u) << c.name;
  }
  // The lookups are not cleared between rows, so this holds for the whole table.
  EXPECT_TRUE(keys.lookups.empty()) << "refused before the keys";
  EXPECT_TRUE(fs::is_empty(base / "outside"));

  // In turn: no array at all, a pair with one element, an object without a market, and a market
  // that is not text.
  const std::vector<nlohmann::json> malformed = {
      nlohmann::json("BTCUSDT"), nlohmann::json::array({nlohmann::json::array({"futures"})}),
      nlohmann::json::array({nlohmann::json{{"symbol", "BTCUSDT"}}}),
      nlohmann::json::array({nlohmann::json{{"marketType", 1}, {"symbol", "X"}}})};
  for (const auto& m : malformed) {
    const std::string e = error("export_trades_to_xlsx", args(m, root / "r.xlsx"));
    EXPECT_TRUE(e.starts_with("invalid args `selections` for command `export_trades_to_xlsx`")) << e;
  }
}

TEST_F(ExportCommands, OutsideTheDownloadFolderOnlyWhereTheSaveDialogAnswered) {
  seed(Market::futures, "BTCUSDT", 1, "BUY", 2, 100, 5000, true);
  const fs::path picked = base / "picked";
  fs::create_directories(picked);
  fs::create_directories(base / "elsewhere");
  fs::create_directory_symlink(base / "elsewhere", picked / "link");
  // The answer that matters is the second one, so entries after the first have to count as well.
  answers = {base / "older" / "x.xlsx", picked / "report"};
  struct Case {
    const char* name;
    nlohmann::json selections;
    fs::path path;
    std::optional<fs::path> written;  // nullopt: refused
  };
  const auto btc = pairs({{"futures", "BTCUSDT"}});
  // An answer permits its own name, that name with .xlsx added, and files named after symbols in
  // the same folder. It does not open the folder for other names, nor the name for other folders.
  const std::vector<Case> cases = {
      {"the answered name with the extension the page appends", btc, picked / "report.xlsx", picked / "report.xlsx"},
      {"the answered name without an extension: the symbol's name beside it", btc, picked / "report",
       picked / "BTCUSDT_Trade_Analyse.xlsx"},
      {"several into the answered folder", pairs({{"futures", "BTCUSDT"}, {"spot", "ETHUSDT"}}), picked / "report.xlsx",
       picked / "BTCUSDT_Trade_Analyse.xlsx"},
      {"another name in the answered folder", btc, picked / "evil.xlsx", std::nullopt},
      {"the answered name in another folder", btc, base / "elsewhere" / "report.xlsx", std::nullopt},
      {"through a symlink in the answered folder", btc, picked / "link" / "report.xlsx", std::nullopt},
      {"parent steps from the answered folder", btc, picked / ".." / "elsewhere" / "report.xlsx", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_requests();
    // Two rows expect the same BTCUSDT file, so one left by the row before would pass for a new
    // one. symlink_status looks at the link itself, which keeps the link for the row that needs
    // it.
    for (const auto& e : fs::directory_iterator(picked))
      if (!fs::is_symlink(e.symlink_status())) fs::remove(e.path());
    const auto reply = pumped("export_trades_to_xlsx", args(c.selections, c.path));
    if (!c.written) {
      EXPECT_EQ(reply.error, history::kExportPlaceText);
      EXPECT_EQ(trade_requests(), 0u);
      // A refused row has no workbook to read.
      continue;
    }
    ASSERT_TRUE(reply.ok) << reply.error;
    ASSERT_TRUE(fs::exists(*c.written));
    EXPECT_NE(read_zip(c.written->string()).at("xl/workbook.xml").find(R"(<sheet name="Futures_BTCUSDT")"),
              std::string::npos);
  }
  // The link and the parent steps both lead to this folder, so a refusal that came too late would
  // leave a file here.
  EXPECT_TRUE(fs::is_empty(base / "elsewhere"));
  EXPECT_FALSE(fs::exists(picked / "evil.xlsx"));

  // Without any answer of the dialog the same paths are refused.
  answers.clear();
  // A file left from the table would make the last check fail for the wrong reason.
  fs::remove(picked / "report.xlsx");
  EXPECT_EQ(error("export_trades_to_xlsx", args(btc, picked / "report.xlsx")), history::kExportPlaceText);
  EXPECT_FALSE(fs::exists(picked / "report.xlsx"));
}

TEST_F(ExportCommands, BanAndKeysComeAfterTheArguments) {
  // 61,000 ms ahead gives the 1 minute and 1 second of the text. The arguments are valid, so the
  // ban is the first thing that can stop the call.
  rt.block_on(set_ban(queue_clock->epoch_ms() + 61'000));
  EXPECT_EQ(error("export_trades_to_xlsx", args(pairs({{"futures", "BTCUSDT"}}), root / "r.xlsx")),
            "API ban aktif. 1 dakika 1 saniye sonra tekrar deneyin.");
  // Lifting the ban lets the next call get as far as the keys.
  rt.block_on(set_ban(std::nullopt));
  auto a = args(pairs({{"futures", "BTCUSDT"}}), root / "r.xlsx");
  // No keys are stored for this user, so the lookup fails after the arguments were accepted.
  a["userCode"] = "carol";
  EXPECT_EQ(error("export_trades_to_xlsx", a), "API credentials not found. Please set your API keys first.");
  EXPECT_EQ(trade_requests(), 0u);
  EXPECT_FALSE(fs::exists(root / "r.xlsx"));
}

}  // namespace
}  // namespace norvane::testing
