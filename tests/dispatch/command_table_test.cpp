// The command table as data: its size, owners, run modes and argument lists.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "dispatch/app_state.hpp"
#include "dispatch/command_table.hpp"
#include "platform/runtime.hpp"

namespace norvane::dispatch {
namespace {

TEST(CommandTable, HoldsEveryCommandOnce) {
  const auto table = command_table();
  // The total is also the sum of the per-owner counts below, so adding or removing a command means
  // changing this number and its owner's.
  EXPECT_EQ(table.size(), 145u);
  std::set<std::string_view> names;
  std::map<Subsystem, int> per_owner;
  std::set<std::string_view> sync;
  for (const auto& row : table) {
    EXPECT_TRUE(names.insert(row.name).second) << "duplicate " << row.name;
    EXPECT_EQ(row.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string_view::npos) << row.name;
    // Compares addresses: the lookup has to return the table's own row, not a copy or another row
    // of the same name.
    EXPECT_EQ(find_command(row.name), &row);
    ++per_owner[row.owner];
    if (row.mode == RunMode::sync) sync.insert(row.name);
    for (const auto& arg : row.args) {
      EXPECT_EQ(arg.key.find('_'), std::string_view::npos) << row.name << " takes camelCase keys, not " << arg.key;
    }
    // An empty list with the flag set is a valid state, a command that takes no arguments. Listed
    // arguments with the flag unset are not.
    if (!row.args_listed) {
      EXPECT_TRUE(row.args.empty()) << row.name;
    }
  }
  EXPECT_EQ(per_owner, (std::map<Subsystem, int>{{Subsystem::app_core, 28},
                                                 {Subsystem::exchange_access, 8},
                                                 {Subsystem::streams, 9},
                                                 {Subsystem::orders, 8},
                                                 {Subsystem::trading, 13},
                                                 {Subsystem::accounts, 33},
                                                 {Subsystem::market_data, 17},
                                                 {Subsystem::history, 16},
                                                 {Subsystem::remote, 13}}));
  // The mode decides which add function accepts a command, so changing a row's mode affects its
  // registration as well as this set.
  EXPECT_EQ(sync, (std::set<std::string_view>{"auth_needs_refresh", "auth_is_token_valid", "force_exit_process"}));
}

TEST(CommandTable, LooksNamesUpExactly) {
  // Fatal, because the next statement dereferences the result.
  ASSERT_NE(find_command("ui_heartbeat"), nullptr);
  const auto& hb = *find_command("ui_heartbeat");
  ASSERT_EQ(hb.args.size(), 3u);
  EXPECT_EQ(hb.args[0].key, "timestampMs");
  EXPECT_EQ(hb.args[0].type, ArgType::i64);
  EXPECT_TRUE(hb.args[0].required);
  EXPECT_EQ(hb.injected, inject_state);
  EXPECT_EQ(find_command("exit_app")->injected, inject_app);
  EXPECT_FALSE(find_command("exit_app")->args[1].required);
  // The lookup neither folds case nor trims blanks, and a name it does not know gives null.
  EXPECT_EQ(find_command("Ui_heartbeat"), nullptr);
  EXPECT_EQ(find_command("ui_heartbeat "), nullptr);
  EXPECT_EQ(find_command(""), nullptr);
}

TEST(AppStateDefaults, StartValues) {
  const AppState s = AppState::with_defaults();
  EXPECT_EQ(s.last_heartbeat_ms->load(), 0u);
  EXPECT_EQ(s.email_service, nullptr);
  // Not a member of the state but shared by the process, so a test that set it earlier in the same
  // run would break this check.
  EXPECT_FALSE(IS_VDS_MODE_ACTIVE.load());
  // The remaining fields are read through awaitable getters, which need a runtime to run on.
  platform::Runtime rt(1);
  EXPECT_TRUE(rt.block_on(s.awake_guard_enabled->get()));
  EXPECT_EQ(rt.block_on(s.awake_guard_child->get()), nullptr);
  // Two steps: the state is fetched first, then the manager inside it is awaited in turn.
  const WindowManagerState wm = rt.block_on(s.window_manager->get());
  EXPECT_EQ(rt.block_on(wm.manager->get()), nullptr);
}

}  // namespace
}  // namespace norvane::dispatch
