/*
 * Writes the fills of chosen symbols into workbook files. A call turns its raw arguments into
 * validated selections, those into a plan of target paths, and checks the targets against the
 * permitted folders before the ban check, the key loading and the first request. It then works
 * through the selections one at a time: read the fills, check the target again, write. Selections,
 * file names and targets are parallel lists, so an index must mean the same entry in all three.
 */
#include "history/export_commands.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "exchange/binance_client.hpp"
#include "history/history_common.hpp"
#include "history/trade_workbook.hpp"
#include "trading/program_keys.hpp"

namespace norvane::history {
namespace {

// A co_await never stands inside a braced initialiser or a conditional expression here: g++ 12
// mis-destroys their temporaries.

namespace fs = std::filesystem;
using binance::BinanceClient;
using dispatch::CommandContext;
using dispatch::CommandError;
using platform::Task;

constexpr std::size_t kMaxPathBytes = 4096;

struct Selection {
  std::string market;  // trimmed and lower-cased
  std::string label;   // "Spot" or "Futures"
  std::string symbol;  // trimmed and upper-cased
};

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

// Changes ASCII letters only, whatever the locale; other bytes stay as they are and make
// is_workbook_symbol refuse a symbol.
std::string cased(std::string s, bool up) {
  for (auto& c : s) {
    if (up && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!up && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Expects text that is already upper-cased: "btcusdt" is refused here.
bool is_workbook_symbol(const std::string& s) {
  if (s.empty() || s.size() > 30) return false;
  for (const char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::vector<Selection> read_selections(const CommandContext& ctx) {
  const nlohmann::json* raw = ctx.args.raw_value("selections", true);
  // Always throws, so the code after a failed test can rely on it, such as the dereference of raw
  // after the null test.
  const auto bad = [&](const char* cause) {
    throw dispatch::ArgumentError(dispatch::invalid_args_text(ctx.name, "selections", cause));
  };
  if (raw == nullptr) bad("command export_trades_to_xlsx missing required key selections");
  if (!raw->is_array()) bad("expected a list of {marketType, symbol}");
  if (raw->size() > kMaxExportSelections) bad("expected at most 200 selections");
  std::vector<Selection> out;
  for (const auto& entry : *raw) {
    const nlohmann::json* market = nullptr;
    const nlohmann::json* symbol = nullptr;
    // Both pointers stay null for any other shape, such as a plain text or a three-element list,
    // and one test below refuses them all. The pair [" FUTURES ", "btcusdt"] becomes market
    // "futures" and symbol "BTCUSDT".
    if (entry.is_object()) {
      const auto m = entry.find("marketType");
      const auto s = entry.find("symbol");
      if (m != entry.end()) market = &*m;
      if (s != entry.end()) symbol = &*s;
    } else if (entry.is_array() && entry.size() == 2) {
      market = &entry[0];
      symbol = &entry[1];
    }
    if (market == nullptr || symbol == nullptr || !market->is_string() || !symbol->is_string())
      bad("expected each selection as {marketType, symbol} or [marketType, symbol] texts");
    Selection sel;
    sel.market = cased(trimmed(market->get<std::string>()), false);
    sel.label = market_label(sel.market);
    sel.symbol = cased(trimmed(symbol->get<std::string>()), true);
    if (!is_workbook_symbol(sel.symbol)) throw CommandError("Invalid symbol: expected 1 to 30 ASCII letters or digits");
    out.push_back(std::move(sel));
  }
  return out;
}

// The resolved form of p (symlinks of its existing part followed, ".." folded); nullopt when
// it cannot be resolved.
std::optional<fs::path> resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  if (ec) return std::nullopt;
  return r;
}

// Compares whole path components, so "/home/Downloads2" does not count as inside
// "/home/Downloads", as it would with a text prefix. The root itself counts as inside. A path that
// cannot be resolved counts as outside.
bool inside(const fs::path& path, const fs::path& root) {
  const auto p = resolved(path);
  const auto r = resolved(root);
  if (!p || !r) return false;
  auto pi = p->begin();
  for (auto ri = r->begin(); ri != r->end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // a trailing separator of the root
    if (pi == p->end() || *pi != *ri) return false;
  }
  return true;
}

constexpr const char* kOutsideText = kExportPlaceText;

bool same_place(const fs::path& a, const fs::path& b) {
  const auto ra = resolved(a);
  const auto rb = resolved(b);
  return ra && rb && *ra == *rb;
}

// Where one call may write: the download folder, and the folders of the save dialog's answers
// under the names the user typed there or the names built from the validated symbols.
struct Places {
  fs::path root;
  std::vector<fs::path> answers;
  std::vector<std::string> symbol_names;
};

// With the answer "/d/report" and the symbol BTCUSDT, "/d/report.xlsx" and
// "/d/BTCUSDT_Trade_Analyse.xlsx" are accepted while "/d/other.xlsx" is not. The folder must be
// the answer's own; a subfolder does not match.
bool answered(const fs::path& target, const Places& places) {
  const std::string name = target.filename().string();
  const bool symbol_name =
      std::find(places.symbol_names.begin(), places.symbol_names.end(), name) != places.symbol_names.end();
  for (const auto& answer : places.answers) {
    if (!answer.is_absolute() || !answer.has_filename()) continue;
    const std::string typed = answer.filename().string();
    if (!symbol_name && name != typed && name != typed + ".xlsx") continue;
    if (same_place(target.parent_path(), answer.parent_path())) return true;
  }
  return false;
}

// Returns when the target is permitted and throws otherwise. An empty root is skipped, which
// leaves only the dialog's answers.
void confine(const fs::path& target, const Places& places) {
  if (!target.is_absolute()) throw CommandError(kOutsideText);
  if (!places.root.empty() && inside(target, places.root)) return;
  if (answered(target, places)) return;
  throw CommandError(kOutsideText);
}

bool existing_directory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::string path_text(const fs::path& p) {
  // The JSON writer replaces bytes that are not UTF-8.
  return p.string();
}

// A file name per selection: the symbol's own, or with the market when the call has the same
// symbol in both markets.
std::vector<std::string> file_names(const std::vector<Selection>& selections) {
  // A set, so the same selection listed twice still counts as one market. BTCUSDT in both markets
  // gives BTCUSDT_Spot_Trade_Analyse.xlsx and BTCUSDT_Futures_Trade_Analyse.xlsx, while a symbol
  // in one market keeps its short name.
  std::map<std::string, std::set<std::string>> markets;
  for (const auto& s : selections) markets[s.symbol].insert(s.label);
  std::vector<std::string> names;
  for (const auto& s : selections) {
    if (markets[s.symbol].size() > 1) names.push_back(fmt::format("{}_{}_Trade_Analyse.xlsx", s.symbol, s.label));
    else names.push_back(workbook_file_name(s.symbol));
  }
  return names;
}

struct Plan {
  std::vector<fs::path> targets;  // one per selection
  fs::path directory;             // where several go
};

// Needs at least one selection; it only computes paths and creates nothing.
Plan plan_targets(const std::vector<Selection>& selections, const fs::path& output) {
  Plan plan;
  const fs::path parent = output.has_parent_path() ? output.parent_path() : fs::path(".");
  const auto names = file_names(selections);
  if (selections.size() == 1) {
    // The directory test keeps a folder whose name ends in ".xlsx" from being taken for a file.
    // "/d/Fills.XLSX" is used as given; "/d/fills" becomes "/d/BTCUSDT_Trade_Analyse.xlsx".
    const bool own = !existing_directory(output) && cased(output.string(), false).ends_with(".xlsx");
    plan.targets.push_back(own ? output : parent / names[0]);
    plan.directory = plan.targets[0].parent_path();
    return plan;
  }
  // Decided by the text alone, without asking the disk: "/d/all.xlsx" sends the files to "/d",
  // "/d/all" sends them to "/d/all".
  plan.directory = output.has_extension() ? parent : output;
  for (const auto& name : names) plan.targets.push_back(plan.directory / name);
  return plan;
}

// Any standard exception is reported with the market label and the symbol, so that a call with
// many selections shows which one failed. No partial list is returned.
Task<std::vector<types::UserTrade>> read_fills(BinanceClient& client, const binance::RequestContext& context,
                                               const Selection& sel) {
  std::optional<std::string> failure;
  std::vector<types::UserTrade> fills;
  try {
    fills =
        co_await client.get_user_trades_all_from_id(context, sel.symbol, 0, binance::kTradePageMax, std::nullopt, true);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure)
    throw CommandError(fmt::format("Failed to get user trades for {} {}: {}", sel.label, sel.symbol, *failure));
  co_return fills;
}

Task<std::string> export_cmd(trading::KeySourceFactory factory, ExportRoot root, SaveAnswers answers,
                             CommandContext ctx) {
  const auto user = ctx.args.required<std::string>("userCode");
  const std::vector<Selection> selections = read_selections(ctx);
  const auto output_text = ctx.args.required<std::string>("outputPath");
  if (output_text.size() > kMaxPathBytes)
    throw dispatch::ArgumentError(dispatch::invalid_args_text(ctx.name, "outputPath", "expected at most 4096 bytes"));
  if (selections.empty()) throw CommandError("No selections provided");

  const fs::path output(output_text);
  if (!output.is_absolute()) throw CommandError(kOutsideText);
  const Plan plan = plan_targets(selections, output);
  // The permitted places are collected once, so a dialog answered while the fills are being read
  // does not widen them for this call.
  Places places;
  places.root = root ? root() : fs::path();
  if (answers) places.answers = answers();
  places.symbol_names = file_names(selections);  // from the validated symbols only
  // Every target is tested before anything is sent, so one bad path refuses the whole call instead
  // of leaving part of the files written.
  for (const auto& t : plan.targets) confine(t, places);

  co_await refuse_during_ban(ctx);
  auto keys = co_await trading::command_keys(factory, ctx, user, kCommandKeyTexts);
  auto shared = trading::shared_client(ctx);
  BinanceClient client(shared->state());

  // Holds distinct paths: if BTCUSDT on spot is listed twice, its workbook is written twice but
  // counted once in the answer.
  std::set<fs::path> written;
  for (std::size_t i = 0; i < selections.size(); ++i) {
    const Selection& sel = selections[i];
    const binance::RequestContext context = context_of(keys, sel.market);
    const std::vector<types::UserTrade> fills = co_await read_fills(client, context, sel);
    // Checked again just before writing: the folders may have changed while the fills were read.
    confine(plan.targets[i], places);
    try {
      write_trade_workbook(plan.targets[i], sel.label, sel.symbol, fills);
    } catch (const WorkbookError& e) {
      if (selections.size() == 1) throw CommandError(fmt::format("XLSX write failed: {}", e.what()));
      throw CommandError(fmt::format("XLSX write failed for {}: {}", sel.symbol, e.what()));
    }
    written.insert(plan.targets[i]);
  }
  if (selections.size() == 1) co_return path_text(plan.targets[0]);
  co_return fmt::format("{} files created in {}", written.size(), path_text(plan.directory));
}

Task<json::Value> export_value(trading::KeySourceFactory factory, ExportRoot root, SaveAnswers answers,
                               CommandContext ctx) {
  // Awaited into a local first, in line with the rule on co_await at the top.
  std::string answer = co_await export_cmd(std::move(factory), std::move(root), std::move(answers), std::move(ctx));
  co_return json::Value(std::move(answer));
}

}  // namespace

void register_export_commands(dispatch::CommandDispatcher& dispatcher, trading::KeySourceFactory keys, ExportRoot root,
                              SaveAnswers answers) {
  // The captures are copied on each call, because the handler can run again; only ctx is moved.
  dispatcher.add_async("export_trades_to_xlsx", [keys, root, answers](CommandContext ctx) {
    return export_value(keys, root, answers, std::move(ctx));
  });
}

}  // namespace norvane::history
