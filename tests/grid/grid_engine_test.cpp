// The native grid engine through its commands, as the page calls them, and its level calculator.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/app_state.hpp"
#include "grid/grid_commands.hpp"
#include "grid/grid_engine.hpp"
#include "platform/json.hpp"
#include "platform/sync.hpp"
#include "support/command_harness.hpp"
#include "support/platform/log_capture.hpp"
#include "support/platform/manual_clock.hpp"

namespace norvane::grid {
namespace {

using json::Value;

// Drives the grid engine through its registered commands and checks the JSON they answer, then
// tests the level calculator and the engine's lock directly. Each harness owns an application
// state whose engine sits in an asynchronous cell, and a command has to lock that cell before it
// can work on the sessions. A session is created first and then addressed by the id in the reply.
// The clock is manual and the tests leave it at its starting time, so the expected timestamps are
// constants.
const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

// Holds just the required fields, so tests can remove or spoil one at a time. Optional ones such
// as rangeWidth are left out on purpose. A gridCount of n yields n + 1 levels.
Value params(std::uint32_t count, double lower, double upper, const char* type = "arithmetic") {
  return Value{{"symbol", "BTCUSDT"}, {"gridCount", count},  {"quantity", 1},      {"side", "long"},
               {"gridType", type},    {"lowerPrice", lower}, {"upperPrice", upper}};
}

// Swaps the default engine for one that runs on the given clock and leaves the rest of the state
// at its defaults.
dispatch::AppState state_with_engine(std::shared_ptr<platform::Clock> clock) {
  auto state = dispatch::AppState::with_defaults();
  state.grid_engine = std::make_shared<platform::AsyncCell<GridBotEngine>>(GridBotEngine::create(std::move(clock)));
  return state;
}

class GridCommands : public ::testing::Test {
 protected:
  GridCommands() : harness_(state_with_engine(clock_)) { register_grid_commands(harness_.dispatcher()); }

  // Uses EXPECT because ASSERT needs a function that returns void. After a failed create the
  // caller therefore goes on with whatever value the reply holds.
  Value create_ok(const Value& p) {
    auto reply = harness_.call("create_grid_session", Value{{"params", p}});
    EXPECT_TRUE(reply.ok) << reply.error;
    return reply.value;
  }

  // Must stay declared before harness_: members are initialised in declaration order, and the
  // constructor passes clock_ on while it builds the harness. The other way round it would read a
  // pointer that is not yet constructed.
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  test::CommandHarness harness_;
};

TEST_F(GridCommands, CreateAnswersAStoppedSessionWithItsLevelsInFieldOrder) {
  // The level is set and the capture opened before the command runs, because the test ends by
  // looking for the line logged on creation.
  log::configure("norvane=info");
  log::Capture logs;
  auto reply = harness_.call("create_grid_session", Value{{"params", params(2, 100, 200)}});
  ASSERT_TRUE(reply.ok) << reply.error;
  const Value& s = reply.value;
  EXPECT_TRUE(std::regex_match(s["id"].get<std::string>(), kUuidV4));
  EXPECT_EQ(s["status"], "stopped");
  EXPECT_TRUE(s["startedAt"].is_null());
  EXPECT_TRUE(s["stoppedAt"].is_null());
  EXPECT_TRUE(s["stopTs"].is_null());
  EXPECT_EQ(s["symbol"], "BTCUSDT");
  // The same instant in two forms: createdAt is text, while startTs counts seconds since 1970.
  EXPECT_EQ(s["createdAt"], "2026-01-01T00:00:00Z");
  EXPECT_EQ(s["startTs"], 1767225600);
  EXPECT_EQ(s["totalTriggers"], 0);
  // Absent optional parameters are written back as null.
  EXPECT_TRUE(s["params"]["rangeWidth"].is_null());
  EXPECT_TRUE(s["params"]["closeAllOnStop"].is_null());

  // Two grids between 100 and 200 have a step of 50, so there are three levels at 100, 150 and
  // 200. Sides alternate from buy at index 0, and with a quantity of 1 each total value equals its
  // price.
  ASSERT_EQ(s["levels"].size(), 3U);
  const double prices[] = {100, 150, 200};
  const char* sides[] = {"buy", "sell", "buy"};
  std::set<std::string> ids;
  for (std::size_t i = 0; i < 3; ++i) {
    const Value& l = s["levels"][i];
    EXPECT_EQ(l["level"], i);
    EXPECT_DOUBLE_EQ(l["price"].get<double>(), prices[i]);
    EXPECT_EQ(l["side"], sides[i]);
    EXPECT_DOUBLE_EQ(l["totalValue"].get<double>(), prices[i]);
    EXPECT_TRUE(l["estimatedPnL"].is_null());
    EXPECT_EQ(l["triggered"], false);
    EXPECT_TRUE(l["triggeredAt"].is_null());
    EXPECT_EQ(l["triggerCount"], 0);
    EXPECT_TRUE(std::regex_match(l["id"].get<std::string>(), kUuidV4));
    ids.insert(l["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 3U);

  // The page receives the record's keys in the order of the record, not sorted.
  ASSERT_TRUE(reply.ordered_text.has_value());
  // Key order is checked on the raw text, by position.
  const std::string& text = *reply.ordered_text;
  const char* order[] = {"\"id\"",        "\"params\"",    "\"levels\"",    "\"status\"",
                         "\"createdAt\"", "\"startedAt\"", "\"stoppedAt\"", "\"totalTriggers\"",
                         "\"totalPnL\"",  "\"symbol\"",    "\"startTs\"",   "\"stopTs\"",
                         "\"pnl\""};
  std::size_t at = 0;
  for (const char* key : order) {
    // Keys of the session itself come after the nested params and levels are closed.
    const auto found = key == order[0] ? text.find(key) : text.rfind(key);
    ASSERT_NE(found, std::string::npos) << key;
    EXPECT_GE(found, at) << key;
    at = found;
  }
  EXPECT_TRUE(logs.contains("Grid bot session created: " + s["id"].get<std::string>()));
}

TEST_F(GridCommands, ParamsReadFromTheTwelveValueArrayAndFromOneKeyEnumObjects) {
  // Values are read by position. The fourth is the grid count, the seventh to ninth are side, grid
  // type and margin mode, and the last two are the lower and upper price. Nulls keep the place of
  // absent options.
  const Value array =
      Value::array({"ETHUSDT", 10, nullptr, 2, nullptr, 0.5, "short", "geometric", "cross", true, 100, 400});
  auto s = create_ok(array);
  EXPECT_EQ(s["params"]["side"], "short");
  EXPECT_EQ(s["params"]["marginMode"], "cross");
  ASSERT_EQ(s["levels"].size(), 3U);
  // A geometric grid multiplies by a fixed ratio: (400 / 100) to the power 1/2 is 2, so the levels
  // are 100, 200 and 400. An arithmetic grid would have 250 in the middle.
  EXPECT_DOUBLE_EQ(s["levels"][1]["price"].get<double>(), 200);
  EXPECT_DOUBLE_EQ(s["levels"][2]["price"].get<double>(), 400);

  Value p = params(2, 100, 400);
  // An enum may also arrive as an object whose single key is the variant's name. It is written
  // back as a plain string.
  p["gridType"] = Value{{"geometric", nullptr}};
  p["side"] = Value{{"neutral", nullptr}};
  p["somethingElse"] = "ignored";
  s = create_ok(p);
  EXPECT_EQ(s["params"]["gridType"], "geometric");
  EXPECT_EQ(s["params"]["side"], "neutral");
  EXPECT_DOUBLE_EQ(s["levels"][1]["price"].get<double>(), 200);
}

TEST_F(GridCommands, RefusalsNameTheFaultAndNeverEchoTheValue) {
  struct Case {
    const char* what;
    Value params;
    // Searched for as a substring, so a case can give just the part that matters.
    std::string error_part;
  };
  Value missing_side = params(2, 100, 200);
  missing_side.erase("side");
  // The odd name doubles as a marker: the loop below checks that it appears in no error text.
  Value bad_type = params(2, 100, 200, "fibonacci-secret");
  Value bad_count = params(2, 100, 200);
  bad_count["gridCount"] = -3;
  // Refusals come from two stages. Those that begin with "Failed to create grid session" come
  // after the parameters were read; the others come from reading them, which is why a count of -3
  // is reported as an invalid argument and a count of 0 is not. In the overflowing band the width
  // would be 3.4e308, beyond the largest double of about 1.8e308.
  const std::vector<Case> cases = {
      {"count 1", params(1, 100, 200), "Failed to create grid session: Grid count must be greater than 1"},
      {"count 0", params(0, 100, 200), "Failed to create grid session: Grid count must be greater than 1"},
      {"count too large", params(kMaxGridCount + 1, 100, 200),
       "Failed to create grid session: Grid count must be at most"},
      {"lower = upper", params(2, 200, 200),
       "Failed to create grid session: Upper price must be greater than lower price"},
      {"lower > upper", params(2, 300, 200),
       "Failed to create grid session: Upper price must be greater than lower price"},
      {"geometric lower 0", params(2, 0, 200, "geometric"),
       "Failed to create grid session: Lower price must be greater than 0 for geometric grid"},
      {"geometric lower < 0", params(2, -5, 200, "geometric"),
       "Failed to create grid session: Lower price must be greater than 0 for geometric grid"},
      {"overflowing band", params(2, -1.7e308, 1.7e308), "Failed to create grid session: "},
      {"missing side", missing_side, "missing field `side`"},
      {"unknown grid type", bad_type, "unknown variant"},
      {"negative count", bad_count, "invalid args `params`"},
      {"no params object", Value("text"), "invalid args `params`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = harness_.call("create_grid_session", Value{{"params", c.params}});
    ASSERT_FALSE(reply.ok);
    EXPECT_NE(reply.error.find(c.error_part), std::string::npos) << reply.error;
    EXPECT_EQ(reply.error.find("fibonacci-secret"), std::string::npos);
  }
  auto reply = harness_.call("create_grid_session", Value::object());
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.error.find("missing required key params"), std::string::npos) << reply.error;
  // Nothing was stored by any refusal.
  EXPECT_EQ(harness_.call("get_all_grid_sessions").value, Value::array());
}

// An arithmetic grid adds its step, here 25, so it can start at zero. A geometric one multiplies
// and would never leave zero, hence its separate refusal above.
TEST_F(GridCommands, ArithmeticLowerZeroIsAllowed) {
  auto s = create_ok(params(4, 0, 100));
  ASSERT_EQ(s["levels"].size(), 5U);
  EXPECT_DOUBLE_EQ(s["levels"][0]["price"].get<double>(), 0);
  EXPECT_DOUBLE_EQ(s["levels"][4]["price"].get<double>(), 100);
}

TEST_F(GridCommands, StatusCommandsChangeTheStoredSessionFromAnyStatus) {
  const std::string id = create_ok(params(2, 100, 200))["id"];
  const Value args{{"sessionId", id}};
  struct Step {
    const char* command;
    const char* answer;
    const char* status;
  };
  // The rows run in order on one session, each starting from the status the row before it left.
  // That covers starting an active session again and pausing a stopped one, both of which succeed.
  const Step steps[] = {{"start_grid_session", "Grid session started successfully", "active"},
                        {"start_grid_session", "Grid session started successfully", "active"},
                        {"pause_grid_session", "Grid session paused successfully", "paused"},
                        {"start_grid_session", "Grid session started successfully", "active"},
                        {"stop_grid_session", "Grid session stopped successfully", "stopped"},
                        {"pause_grid_session", "Grid session paused successfully", "paused"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.command);
    auto reply = harness_.call(step.command, args);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, step.answer);
    // Read back through a second command, which shows that the stored session changed and not just
    // the reply.
    EXPECT_EQ(harness_.call("get_grid_session", args).value["status"], step.status);
  }
  const Value s = harness_.call("get_grid_session", args).value;
  // Stop stamps stopTs in seconds; the dates stay null and start stamps nothing.
  EXPECT_EQ(s["stopTs"], 1767225600);
  EXPECT_TRUE(s["stoppedAt"].is_null());
  EXPECT_TRUE(s["startedAt"].is_null());
  EXPECT_EQ(s["startTs"], 1767225600);
}

TEST_F(GridCommands, UnknownAndHostileSessionIds) {
  // A well-formed id that no session has: it passes the argument check and gets as far as the
  // lookup. Reading it answers null, while the commands that change the status fail and name it.
  const std::string unknown = "0f0e0d0c-0b0a-4908-8706-050403020100";
  EXPECT_TRUE(harness_.call("get_grid_session", Value{{"sessionId", unknown}}).value.is_null());
  const std::pair<const char*, const char*> verbs[] = {
      {"start_grid_session", "start"}, {"pause_grid_session", "pause"}, {"stop_grid_session", "stop"}};
  for (const auto& [command, verb] : verbs) {
    auto reply = harness_.call(command, Value{{"sessionId", unknown}});
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, std::string("Failed to ") + verb + " grid session: Session not found: " + unknown);
  }
  // These are refused while the argument is read, before any lookup, and the error must not repeat
  // them.
  for (const char* hostile : {"", "../../etc/passwd", "a b", "x\ny"}) {
    auto reply = harness_.call("start_grid_session", Value{{"sessionId", hostile}});
    ASSERT_FALSE(reply.ok);
    EXPECT_NE(reply.error.find("invalid args `sessionId`"), std::string::npos);
    // An empty string is found at position 0 of any text, so the echo check makes sense only for
    // the others.
    if (*hostile != '\0') {
      EXPECT_EQ(reply.error.find(hostile), std::string::npos);
    }
  }
  EXPECT_FALSE(harness_.call("get_grid_session", Value{{"sessionId", std::string(65, 'a')}}).ok);
}

TEST_F(GridCommands, AllSessionsAreCopiesAndANewEngineStartsEmpty) {
  create_ok(params(2, 100, 200));
  create_ok(params(3, 10, 40, "geometric"));
  auto all = harness_.call("get_all_grid_sessions").value;
  ASSERT_EQ(all.size(), 2U);
  // Only the difference between the ids is checked, so the test does not rely on the order in
  // which the sessions are listed.
  EXPECT_NE(all[0]["id"], all[1]["id"]);

  // A restart builds a fresh engine: nothing survives.
  test::CommandHarness restarted(state_with_engine(clock_));
  register_grid_commands(restarted.dispatcher());
  EXPECT_EQ(restarted.call("get_all_grid_sessions").value, Value::array());
}

TEST(GridLevels, MatchTheWebLevelPricesOnTheSameInputs) {
  // The web part's generated prices on these bands (one price per level, rounded to 8
  // decimals there); the native engine does not round, so they agree to that grid.
  struct Case {
    GridType type;
    std::uint32_t count;
    double lower, upper;
    std::vector<double> web;
  };
  const std::vector<Case> cases = {
      {GridType::arithmetic, 2, 100, 200, {100, 150, 200}},
      {GridType::geometric, 2, 100, 400, {100, 200, 400}},
      {GridType::arithmetic, 3, 0.1, 0.2, {0.1, 0.13333333, 0.16666667, 0.2}},
      {GridType::geometric, 3, 1, 2, {1, 1.25992105, 1.58740105, 2}},
      {GridType::arithmetic, 4, 95000.5, 105000.5, {95000.5, 97500.5, 100000.5, 102500.5, 105000.5}},
  };
  for (const auto& c : cases) {
    GridBotParams p;
    p.symbol = "BTCUSDT";
    p.grid_type = c.type;
    p.grid_count = c.count;
    p.lower_price = c.lower;
    p.upper_price = c.upper;
    p.quantity = 0.5;
    auto result = GridBotEngine::calculate_grid_levels(p);
    // The result is a variant that holds the levels only on success. Without this check std::get
    // would throw on a refusal.
    ASSERT_TRUE(std::holds_alternative<std::vector<GridLevel>>(result));
    const auto& levels = std::get<std::vector<GridLevel>>(result);
    ASSERT_EQ(levels.size(), c.web.size());
    for (std::size_t i = 0; i < levels.size(); ++i) {
      // Half a unit in the eighth decimal, the most that rounding can move a price: 0.1333333333
      // against 0.13333333 differs by about 3.3e-9 and passes.
      EXPECT_NEAR(levels[i].price, c.web[i], 5e-9) << i;
      EXPECT_EQ(levels[i].side, i % 2 == 0 ? OrderSide::buy : OrderSide::sell);
      EXPECT_DOUBLE_EQ(levels[i].total_value, 0.5 * levels[i].price);
      EXPECT_TRUE(std::isfinite(levels[i].price));
    }
  }
}

TEST(GridLevels, LockOrderIsEngineThenMapAndAStatusWaitsForTheEngine) {
  // A command holding the engine keeps every other command waiting, level calculation included.
  auto state = state_with_engine(std::make_shared<platform::ManualClock>());
  // Copied before the state is moved into the harness, so the test and the commands share the same
  // cell and therefore the same lock.
  auto cell = state.grid_engine;
  test::CommandHarness harness(std::move(state));
  register_grid_commands(harness.dispatcher());
  // Has to happen before the lock is taken below, or this call would itself wait for the engine.
  const std::string id = harness.call("create_grid_session", Value{{"params", params(2, 100, 200)}}).value["id"];

  platform::Wakeup release;
  std::promise<void> locked;
  // The coroutine gets everything as parameters because those are kept in its own frame. Captures
  // would live in the temporary lambda, which is gone by the time the coroutine resumes.
  harness.runtime().spawn([](auto engine, platform::Wakeup wake, std::promise<void>* ready) -> platform::Task<void> {
    auto guard = co_await engine->lock();
    // Signals only once the lock is held, so the test cannot go on to issue the command too early.
    // The guard then lives until the wake-up arrives.
    ready->set_value();
    co_await wake.wait();
  }(cell, release, &locked));
  locked.get_future().wait();
  std::promise<shell::InvokeReply> answer;
  auto future = answer.get_future();
  // The call blocks until it is answered, so it needs a thread of its own while the test watches
  // the future.
  std::thread caller([&] { answer.set_value(harness.call("start_grid_session", Value{{"sessionId", id}})); });
  // No answer within 200 ms means the command is still waiting for the engine.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // Released: the waiting command goes on.
  release.notify();
  // Joining before the release would deadlock, since the caller finishes only after the lock is
  // free.
  caller.join();
  EXPECT_TRUE(future.get().ok);
}

}  // namespace
}  // namespace norvane::grid
