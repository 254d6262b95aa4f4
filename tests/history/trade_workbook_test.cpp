// The trade-analysis workbook written and read back: its one sheet, the summary formulas over
// the fill rows, the header and fill cells with their guessed types, the hidden volume column,
// the merged captions and the frozen header rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "history/trade_workbook.hpp"
#include "xlsx_reader.hpp"

namespace norvane::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets an empty directory of its own, so whatever it finds there afterwards was left by
// the write under test.
class TradeWorkbook : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name keeps the directories of one run apart.
    dir = fs::temp_directory_path() /
          ("norvane-workbook-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run may have left under the same name; a missing directory is no
    // error here.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  // Runs after a failed ASSERT as well, so the directory does not outlive the test.
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// Quantity and price are text, as in the record itself, which lets a test pass one that is not a
// number. Side and buyer may both be absent, to exercise how the side is worked out.
types::UserTrade fill(std::uint64_t id, std::optional<std::string> side, std::string qty, std::string price,
                      bool maker = false, std::optional<bool> buyer = std::nullopt) {
  types::UserTrade t;
  t.symbol = "BTCUSDT";
  t.id = id;
  t.side = std::move(side);
  t.qty = std::move(qty);
  t.price = std::move(price);
  t.commission = "0.0125";
  t.commissionAsset = "USDT";
  t.time = 1'714'572'207'000;
  t.is_maker = maker;
  t.is_buyer = buyer;
  return t;
}

TEST_F(TradeWorkbook, SummaryHeaderAndFillRowsReadBack) {
  // The three fills cover the ways to a side: given in lower case, derived as SELL from not being
  // the buyer, and derived as BUY from being the buyer. The last also has an unreadable quantity.
  const std::vector<types::UserTrade> fills = {fill(101, "buy", "2", "100.5", true),
                                               fill(102, std::nullopt, "1.5", "110", false, false),
                                               fill(103, std::nullopt, "x", "99", false, true)};
  const fs::path target = dir / "out.xlsx";
  history::write_trade_workbook(target, "Futures", "BTCUSDT", fills);

  const auto zip = read_zip(target.string());
  EXPECT_NE(zip.at("xl/workbook.xml").find(R"(<sheet name="Futures_BTCUSDT")"), std::string::npos);
  EXPECT_EQ(zip.count("xl/worksheets/sheet2.xml"), 0u) << "one worksheet only";
  const auto cells = read_cells(zip, "xl/worksheets/sheet1.xml");

  // A non-empty formula is what gets compared and the value is then ignored; with an empty formula
  // the value counts.
  struct Expect {
    const char* ref;
    const char* type;
    const char* value;
    const char* formula;
  };
  // Rows 1 and 2 hold the summary, row 3 the headers and the fills start at row 4, so three fills
  // give the ranges 4 to 6. Only formula text is checked. Worked through, C1 is 2, C2 is 1.5 and
  // A2 is 0.5; I1 is 201 and I2 is 165, so the breakeven in K1 is 36 / 0.5 = 72.
  const std::vector<Expect> expected = {
      {"A1", "s", "Net Pos.", ""},
      {"B1", "s", "Tot.BUY Qty.", ""},
      {"C1", "n", "", R"(SUMIF(E4:E6,"BUY",F4:F6))"},
      {"E1", "n", "", "IF(C1>0,I1/C1,0)"},
      {"F1", "s", "Total BUY Volume", ""},
      {"I1", "n", "", R"(SUMIF(E4:E6,"BUY",H4:H6))"},
      {"J1", "s", "Breakeven Price", ""},
      {"K1", "n", "", "IF(A2<>0,(I1-I2)/A2,0)"},
      {"A2", "n", "", "C1-C2"},
      {"C2", "n", "", R"(SUMIF(E4:E6,"SELL",F4:F6))"},
      {"F2", "s", "Total SELL Volume", ""},
      {"J2", "s", "Current PnL($)", ""},
      {"K2", "n", "", "(E2-E1)*MIN(C1,C2)"},
      {"A3", "s", "Market", ""},
      {"C3", "s", "Transaction ID", ""},
      {"K3", "s", "Commission Amount", ""},
      {"A4", "s", "Futures", ""},
      {"B4", "s", "BTCUSDT", ""},
      {"C4", "n", "101", ""},  // the id text guessed as a number
      {"E4", "s", "BUY", ""},
      {"F4", "n", "2", ""},
      {"G4", "n", "100.5", ""},
      {"H4", "n", "", "F4*G4"},
      {"I4", "s", "MAKER", ""},
      {"J4", "s", "USDT", ""},
      {"K4", "n", "0.0125", ""},
      {"E5", "s", "SELL", ""},  // no side, not the buyer
      {"I5", "s", "TAKER", ""},
      {"E6", "s", "BUY", ""},  // no side, the buyer
      {"F6", "n", "0", ""},    // a quantity that does not read
      {"H6", "n", "", "F6*G6"},
  };
  for (const auto& e : expected) {
    ASSERT_TRUE(cells.count(e.ref)) << e.ref;
    const auto& c = cells.at(e.ref);
    EXPECT_EQ(c.type, e.type) << e.ref;
    if (*e.formula) EXPECT_EQ(c.formula, e.formula) << e.ref;
    else EXPECT_EQ(c.value, e.value) << e.ref;
  }
  // Row 7 would be the first one past the last fill.
  EXPECT_FALSE(cells.count("A7"));
  // The fill's time is 14:03 UTC on 1 May 2024, far enough into the day that the month is the same
  // in every time zone.
  EXPECT_TRUE(cells.at("D4").value.starts_with("2024-05-")) << cells.at("D4").value;

  const std::string& sheet = zip.at("xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find(R"(<mergeCell ref="F1:G1"/>)"), std::string::npos);
  EXPECT_NE(sheet.find(R"(<mergeCell ref="F2:G2"/>)"), std::string::npos);
  EXPECT_NE(sheet.find(R"(<pane ySplit="3" topLeftCell="A4" activePane="bottomLeft" state="frozen"/>)"),
            std::string::npos);
  // Column 8 is H, the quantity times price that I1 and I2 add up. It is hidden rather than
  // dropped because those sums need it.
  EXPECT_NE(sheet.find(R"(<col min="8" max="8" width="16.7109375" hidden="1" customWidth="1"/>)"), std::string::npos)
      << "the volume column is hidden";
  EXPECT_NE(zip.at("xl/styles.xml").find(R"(<fgColor rgb="FFD9D9D9"/>)"), std::string::npos);
  EXPECT_NE(zip.at("xl/styles.xml").find(R"(formatCode="0.00000000")"), std::string::npos);
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename(), "out.xlsx") << "no temporary file is left";
}

TEST_F(TradeWorkbook, NoFillsGivesSummaryOverRowFourAndHeadersOnly) {
  const fs::path target = dir / "empty.xlsx";
  history::write_trade_workbook(target, "Spot", "ETHUSDT", {});
  const auto zip = read_zip(target.string());
  EXPECT_NE(zip.at("xl/workbook.xml").find(R"(<sheet name="Spot_ETHUSDT")"), std::string::npos);
  const auto cells = read_cells(zip, "xl/worksheets/sheet1.xml");
  // With no fills the last row would be 3, above the first. The range is held at row 4 instead, a
  // blank row that sums to 0.
  EXPECT_EQ(cells.at("C1").formula, R"(SUMIF(E4:E4,"BUY",F4:F4))");
  EXPECT_EQ(cells.at("I2").formula, R"(SUMIF(E4:E4,"SELL",H4:H4))");
  EXPECT_TRUE(cells.count("K3"));
  EXPECT_FALSE(cells.count("A4"));
}

TEST_F(TradeWorkbook, FailedWriteKeepsWhatWasThere) {
  // The parent directory does not exist and the write does not create it. The failure has to
  // surface as WorkbookError and leave nothing behind in `dir`.
  EXPECT_THROW(history::write_trade_workbook(dir / "missing" / "x.xlsx", "Futures", "BTCUSDT", {}),
               history::WorkbookError);
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(TradeWorkbookNames, SheetNamesLabelsAndFileNames) {
  struct Case {
    std::string in;
    std::string sheet;
  };
  // Each forbidden character becomes one underscore, and an empty name becomes "Sheet". Names are
  // cut to 31, Excel's limit: "Futures_" is 8, so 23 letters fit, up to W. The limit counts
  // characters, not bytes: the umlauts take two bytes each in UTF-8, yet 31 of them are kept.
  const std::vector<Case> cases = {
      {"Futures_BTCUSDT", "Futures_BTCUSDT"},
      {"a*b/c:d?e[f\\g]h", "a_b_c_d_e_f_g_h"},
      {"*/:?", "____"},
      {"", "Sheet"},
      {"Futures_ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "Futures_ABCDEFGHIJKLMNOPQRSTUVW"},
      {std::string(40, 'x'), std::string(31, 'x')},
      {"ÄÖÜÄÖÜÄÖÜÄÖÜÄÖÜÄÖÜÄÖÜÄÖÜÄÖÜÄÖÜÄÖÜ", "ÄÖÜÄÖÜÄÖÜÄÖÜÄÖÜÄÖÜÄÖÜÄÖÜÄÖÜÄÖÜÄ"},
  };
  for (const auto& c : cases) EXPECT_EQ(history::sanitize_sheet_name(c.in), c.sheet) << c.in;
  // Surrounding blanks and case are ignored, but the rest must match in full: "spotx" falls back
  // to Futures, as do empty and unknown markets.
  EXPECT_EQ(history::market_label("  SPOT "), "Spot");
  for (const char* m : {"futures", "", "margin", "spotx"}) EXPECT_EQ(history::market_label(m), "Futures") << m;
  EXPECT_EQ(history::workbook_file_name("btcusdt"), "BTCUSDT_Trade_Analyse.xlsx");
}

}  // namespace
}  // namespace norvane::testing
