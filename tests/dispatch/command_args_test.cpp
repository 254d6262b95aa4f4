// Argument reading through the dispatcher: the exact texts a page gets for missing, ill-typed,
// null and optional arguments, read in the table's order.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <functional>
#include <string>
#include <vector>

#include "dispatch/app_state.hpp"
#include "dispatch/command_table.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/event_bus.hpp"

namespace norvane::dispatch {
namespace {

using json::Value;

// Reads every argument the table lists for the command, in order, and answers what it read
// (absent optionals as null) — what a well-behaved handler does before it acts.
Value read_per_table(const CommandArgs& args) {
  // The result is dereferenced unchecked, so this helper serves only commands the table holds; the
  // fixture registers no others.
  const CommandSpec* spec = find_command(args.command());
  Value out = Value::object();
  // The first read that throws leaves the loop and the handler with it. With `timestampMs` sent as
  // "soon" and `visibilityState` missing, only `timestampMs` is reported.
  for (const ArgSpec& a : spec->args) {
    const std::string key(a.key);
    // The C++ type asked for has to match the listed kind. A mismatch would be answered with the
    // internal error that ArgumentList tests below, not with the argument error these cases
    // expect.
    switch (a.type) {
      case ArgType::text:
        // A missing optional is recorded as the text "<absent>", so an expected answer can tell a
        // key that was read and not found from one that was never read.
        out[key] = a.required ? Value(args.required<std::string>(a.key))
                              : Value(args.optional<std::string>(a.key).value_or("<absent>"));
        break;
      case ArgType::boolean:
        if (a.required) {
          out[key] = args.required<bool>(a.key);
        } else if (auto v = args.optional<bool>(a.key)) {
          // The condition asks whether the optional holds a value, not what the value is, so a
          // sent false is recorded as false and not as absent.
          out[key] = *v;
        } else {
          out[key] = "<absent>";
        }
        break;
      case ArgType::i64:
        if (a.required) {
          out[key] = args.required<std::int64_t>(a.key);
        } else if (auto v = args.optional<std::int64_t>(a.key)) {
          out[key] = *v;
        } else {
          out[key] = "<absent>";
        }
        break;
      case ArgType::u32:
        if (a.required) {
          out[key] = args.required<std::uint32_t>(a.key);
        } else if (auto v = args.optional<std::uint32_t>(a.key)) {
          // Stores an unsigned number, while the expected answer for `limit` is written as the int
          // literal 500; the case relies on JSON numbers comparing by value.
          out[key] = *v;
        } else {
          out[key] = "<absent>";
        }
        break;
      // Kinds without a case of their own are read as raw JSON and as required. A row that lists
      // such a key as optional cannot go through this helper, since reading it as required is
      // refused.
      default:
        out[key] = args.required<Value>(a.key);
    }
  }
  return out;
}

// The reader's own message for a value read as T.
template <class T>
std::string reader_message(const Value& v) {
  // Takes the cause from the JSON reader itself, so the cases built on it check how the dispatcher
  // wraps the message and which key it names. The wording is pinned separately in
  // WrongValuesAreNamedByKindOnly.
  try {
    (void)json::from_value<T>(v);
  } catch (const json::Error& e) {
    return e.what();
  }
  // Reached when nothing was thrown. A fatal assertion cannot be used in a function that returns a
  // value, so the failure is recorded and an empty cause is returned. This happens while the case
  // list is being built, before a label is in scope, hence the dumped value.
  ADD_FAILURE() << "the reader accepted " << v.dump();
  return {};
}

// The command comes first in the parameters but second in the text: for `exit_app` and `isVds` the
// result starts with "invalid args `isVds` for command `exit_app`: ".
std::string invalid(const std::string& cmd, const std::string& key, const std::string& cause) {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + cause;
}

struct Case {
  const char* label;
  const char* command;
  // Kept as text so that a number such as 4294967296 gets the kind the parser gives it, not the
  // kind of a C++ literal.
  const char* args;  // JSON text, parsed as the bridge parses the page's message
  bool ok;
  Value expected;  // the answer when ok, else the error text
};

// Registers one table-driven handler for several commands, so a case needs only a command name and
// its arguments. gtest builds a new fixture for each test, which starts the run counter at zero
// again.
class ArgumentReading : public ::testing::Test {
 protected:
  ArgumentReading()
      : dispatcher_(std::make_shared<const AppState>(AppState::with_defaults()), std::make_shared<EventBus>(),
                    io_.get_executor()) {
    // Each name has to be an async row of the table and may appear once; otherwise add_async
    // throws in this constructor and every test of the fixture fails.
    for (const char* name :
         {"ui_heartbeat", "set_window_maximizable", "set_screen_resolution", "exit_app", "set_backend_ban_until",
          "set_window_title", "sync_ban_from_binance", "queue_merged_trades_request"}) {
      dispatcher_.add_async(name, [this](CommandContext ctx) -> platform::Task<Value> {
        Value read = read_per_table(ctx.args);
        // Comes after the reads on purpose: a read that throws skips it, so the counter shows
        // whether a handler got past its arguments.
        ++handler_runs_;
        co_return read;
      });
    }
  }

  // Sends one call and runs it to its end on the test's own thread. The responder refers to a
  // local vector, which is sound only because the queued work is finished before this returns.
  shell::InvokeReply call(const std::string& name, Value args) {
    std::vector<shell::InvokeReply> replies;
    dispatcher_.invoke("main", name, std::move(args), [&](shell::InvokeReply r) { replies.push_back(std::move(r)); });
    io_.run();
    // Once run() has used up its work the context counts as stopped, and the next run() would
    // return at once without this. Later cases would then get no reply.
    io_.restart();
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? shell::InvokeReply::failure("none") : replies.front();
  }

  // Declared before the dispatcher because members are built in declaration order and the
  // dispatcher takes this context's executor.
  boost::asio::io_context io_;
  CommandDispatcher dispatcher_;
  // A plain int is enough, since the handlers run inside io_.run() on the test's thread.
  int handler_runs_ = 0;
};

TEST_F(ArgumentReading, AnswersTheExactTexts) {
  // Shared by two cases: keys are matched exactly as listed, so sending `timestamp_ms` gives the
  // same text as sending no timestamp at all.
  const std::string missing_ts =
      invalid("ui_heartbeat", "timestampMs", "command ui_heartbeat missing required key timestampMs");
  // The numbers sit just outside their ranges. 4294967296 is one above the largest u32, and the
  // 1920 beside it is valid, so `height` is the key reported. 18446744073709551615 is 2^64-1,
  // which fits an unsigned 64-bit integer but not a signed one, whose limit is 2^63-1.
  const std::vector<Case> cases = {
      {"missing required key", "ui_heartbeat", R"({"visibilityState":"visible","hasFocus":true})", false, missing_ts},
      {"snake_case spelling is a missing key", "ui_heartbeat",
       R"({"timestamp_ms":5,"visibilityState":"visible","hasFocus":true})", false, missing_ts},
      {"first failure in argument order wins", "ui_heartbeat", R"({"timestampMs":"soon"})", false,
       invalid("ui_heartbeat", "timestampMs", reader_message<std::int64_t>("soon"))},
      {"later keys are read after earlier ones", "ui_heartbeat", R"({"timestampMs":5,"hasFocus":true})", false,
       invalid("ui_heartbeat", "visibilityState", "command ui_heartbeat missing required key visibilityState")},
      {"text for a boolean", "set_window_maximizable", R"({"maximizable":"yes"})", false,
       invalid("set_window_maximizable", "maximizable", reader_message<bool>("yes"))},
      {"null for a required value", "set_window_maximizable", R"({"maximizable":null})", false,
       invalid("set_window_maximizable", "maximizable", reader_message<bool>(nullptr))},
      {"negative for unsigned", "set_screen_resolution", R"({"width":-1,"height":1080})", false,
       invalid("set_screen_resolution", "width", reader_message<std::uint32_t>(json::parse("-1")))},
      {"too large for u32", "set_screen_resolution", R"({"width":1920,"height":4294967296})", false,
       invalid("set_screen_resolution", "height", reader_message<std::uint32_t>(json::parse("4294967296")))},
      {"fraction for an integer", "set_screen_resolution", R"({"width":1.5,"height":1})", false,
       invalid("set_screen_resolution", "width", reader_message<std::uint32_t>(json::parse("1.5")))},
      {"above i64 range", "sync_ban_from_binance", R"({"banUntil":18446744073709551615})", false,
       invalid("sync_ban_from_binance", "banUntil", reader_message<std::int64_t>(json::parse("18446744073709551615")))},
      {"wrong type for a present optional", "exit_app", R"({"isVds":"true"})", false,
       invalid("exit_app", "isVds", reader_message<bool>("true"))},
      {"optionals missing", "exit_app", "{}", true, Value{{"isVds", "<absent>"}, {"isSessionTakeover", "<absent>"}}},
      {"optional null", "set_backend_ban_until", R"({"banUntil":null})", true, Value{{"banUntil", "<absent>"}}},
      {"optional present", "queue_merged_trades_request", R"({"symbol":"BTCUSDT","limit":500})", true,
       Value{{"symbol", "BTCUSDT"}, {"limit", 500}}},
      {"extra keys ignored", "set_window_title", R"({"title":"Norvane","extra":[1,2],"Title":3})", true,
       Value{{"title", "Norvane"}}},
      {"arguments not an object read as no keys", "set_window_title", R"(["Norvane"])", false,
       invalid("set_window_title", "title", "command set_window_title missing required key title")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The counter keeps growing over the cases, so each one is compared with its own starting
    // point.
    const int runs_before = handler_runs_;
    const shell::InvokeReply reply = call(c.command, json::parse(c.args));
    // Fatal, because the checks below read either the value or the error depending on this flag.
    // One wrong outcome ends the whole loop.
    ASSERT_EQ(reply.ok, c.ok) << reply.error;
    if (c.ok) {
      EXPECT_EQ(reply.value, c.expected);
      EXPECT_EQ(handler_runs_, runs_before + 1);
    } else {
      // The expected text is held as a JSON string; get unwraps it so that plain text is compared,
      // without JSON quoting.
      EXPECT_EQ(reply.error, c.expected.get<std::string>());
      EXPECT_EQ(handler_runs_, runs_before) << "the handler went on after a bad argument";
    }
  }
}

TEST_F(ArgumentReading, BytesPayloadNamesTheKey) {
  // A bytes payload has no keys to look up. It still has to fail on the key the handler asked for,
  // with a cause that differs from that of a missing key.
  const auto reply = call("set_window_title", Value::binary({1, 2, 3}));
  EXPECT_EQ(reply.error,
            invalid("set_window_title", "title",
                    "command set_window_title expected a value for key title but the IPC call used a bytes payload"));
  // An absolute count works here because this test makes a single call on a new fixture.
  EXPECT_EQ(handler_runs_, 0);
}

TEST(CommandArgsText, NeverCarriesASentText) {
  // Built without a table row, so no list is consulted and the failure comes from converting the
  // value.
  const CommandArgs args("set_window_maximizable", Value{{"maximizable", "s3cr3t-value"}});
  try {
    (void)args.required<bool>("maximizable");
    // Reached only if the read returned. An exception of another type would pass the handler below
    // and fail the test too.
    FAIL() << "read a text as a boolean";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(std::string(e.what()).find("s3cr3t-value"), std::string::npos) << e.what();
  }
}

// Like reader_message, but reads through CommandArgs, so the result carries the whole text with
// its prefix. The command is fixed as `cmd` and the key as `k`, which the callers repeat in what
// they expect.
template <class T>
std::string error_reading(const Value& v) {
  try {
    (void)CommandArgs("cmd", Value{{"k", v}}).required<T>("k");
  } catch (const ArgumentError& e) {
    return e.what();
  }
  ADD_FAILURE() << "accepted " << v.dump();
  return {};
}

// Whatever the wrong value is, the text names the key and two kinds and nothing that was sent.
TEST(CommandArgsText, WrongValuesAreNamedByKindOnly) {
  // Hides the Case declared at namespace scope for the length of this test.
  struct Case {
    std::string error;
    const char* cause;
  };
  // Every value carries the digits 93871 or 55102, so one search can find a leak from texts and
  // numbers alike. The u32 case sends 93871000000, above 4294967295, and the i32 case its
  // negative, below -2147483648. The first value is not parsed, so it counts as a string although
  // it looks like an object.
  const Case cases[] = {
      {error_reading<bool>(R"({"apiKey":"K-93871","secretKey":"S-55102"})"), "expected bool, found string"},
      {error_reading<std::string>(json::parse(R"({"apiKey":"K-93871","secretKey":"S-55102"})")),
       "expected string, found object"},
      {error_reading<std::uint64_t>(json::parse("-93871")), "expected unsigned integer, found negative number"},
      {error_reading<std::int64_t>(json::parse("18446744073709551615")),
       "expected signed 64-bit integer, found integer out of range"},
      {error_reading<std::uint32_t>(json::parse("93871000000")),
       "expected unsigned 32-bit integer, found integer out of range"},
      {error_reading<std::int32_t>(json::parse("-93871000000")),
       "expected signed 32-bit integer, found integer out of range"},
      {error_reading<json::Decimal>("K-93871"), "expected decimal number, found string that is no decimal number"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error, std::string("invalid args `k` for command `cmd`: ") + c.cause);
    for (const char* sent : {"93871", "55102"}) EXPECT_EQ(c.error.find(sent), std::string::npos) << c.error;
  }
}

TEST(CommandArgsText, NulInATextIsRefusedNotCut) {
  // The length is given because a constructor taking only the literal would stop at the NUL: 7
  // characters, the NUL and 7 more make 15.
  const std::string with_nul("Norvane\0 hidden", 15);
  const CommandArgs args("set_window_title", Value{{"title", with_nul}, {"plain", "Norvane"}});
  EXPECT_EQ(error_reading<std::string>(with_nul),
            "invalid args `k` for command `cmd`: expected string without NUL characters, found string with a NUL");
  // A text that is present but refused throws from an optional read as well; it does not pass as
  // absent.
  EXPECT_THROW((void)args.optional<std::string>("title"), ArgumentError);
  EXPECT_EQ(args.required<std::string>("plain"), "Norvane");
}

// A handler's reads must be what its table row lists: anything else is answered with an
// internal error naming the command and key, never the value sent.
TEST(ArgumentList, RefusesReadsTheRowDoesNotList) {
  using Read = std::function<void(const CommandArgs&)>;
  struct Case {
    const char* label;
    const char* command;
    // Type-erased because each case asks for a different C++ type.
    Read read;
    std::string refusal;  // empty: the read is allowed
  };
  // `why` brings its own separator, a comma or a space, so nothing is inserted between it and the
  // key.
  const auto internal = [](const char* command, const char* key, const char* why) {
    return std::string("internal error: command ") + command + " reads argument " + key + why;
  };
  constexpr const char* kUnlisted = ", which its table row does not list";
  constexpr const char* kOtherKind = " as another kind than its table row lists";
  // Kinds are compared exactly, width included: 1920 would fit 64 bits, yet a u32 argument read as
  // u64 is refused. A raw JSON read is allowed for a record but not for a number or a text.
  const Case cases[] = {
      {"the listed read", "set_window_title", [](const CommandArgs& a) { (void)a.required<std::string>("title"); }, ""},
      {"a key the row does not list", "set_window_title",
       [](const CommandArgs& a) { (void)a.optional<std::string>("titel"); },
       internal("set_window_title", "titel", kUnlisted)},
      {"another kind", "set_window_title", [](const CommandArgs& a) { (void)a.required<bool>("title"); },
       internal("set_window_title", "title", kOtherKind)},
      {"an integer of another width", "set_screen_resolution",
       [](const CommandArgs& a) { (void)a.required<std::uint64_t>("width"); },
       internal("set_screen_resolution", "width", kOtherKind)},
      {"a required key read as optional", "set_window_title",
       [](const CommandArgs& a) { (void)a.optional<std::string>("title"); },
       internal("set_window_title", "title", " as optional, its table row lists it required")},
      {"an optional key read as required", "exit_app", [](const CommandArgs& a) { (void)a.required<bool>("isVds"); },
       internal("exit_app", "isVds", " as required, its table row lists it optional")},
      {"a record read as a JSON value", "set_binance_credentials",
       [](const CommandArgs& a) { (void)a.required<Value>("credentials"); }, ""},
      {"a number read as a JSON value", "cancel_futures_order",
       [](const CommandArgs& a) { (void)a.required<Value>("orderId"); },
       internal("cancel_futures_order", "orderId", kOtherKind)},
      {"order references as sent", "cancel_futures_orders_bulk",
       [](const CommandArgs& a) { (void)a.raw_value("orders", true); }, ""},
      {"a text as sent", "set_window_title", [](const CommandArgs& a) { (void)a.raw_value("title", true); },
       internal("set_window_title", "title", kOtherKind)},
  };
  const std::string sent = "s3cr3t-93871";
  // One object serves all cases. The misspelt `titel` is present too, so its refusal comes from
  // the table row and not from a missing key.
  const Value args{{"title", sent},           {"titel", sent}, {"width", 1920},
                   {"isVds", true},           {"orderId", 7},  {"credentials", Value{{"apiKey", sent}}},
                   {"orders", Value::array()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets its own dispatcher because a command can be registered only once, and
    // `set_window_title` appears in several cases.
    boost::asio::io_context io;
    CommandDispatcher d(std::make_shared<const AppState>(AppState::with_defaults()), std::make_shared<EventBus>(),
                        io.get_executor());
    // A coroutine lambda's captures stay in the lambda object, not in the coroutine frame, so that
    // object must live until the task ends; the dispatcher that received it outlives io.run().
    d.add_async(c.command, [read = c.read](CommandContext ctx) -> platform::Task<Value> {
      read(ctx.args);
      co_return "read";
    });
    std::vector<shell::InvokeReply> replies;
    d.invoke("main", c.command, args, [&](shell::InvokeReply r) { replies.push_back(std::move(r)); });
    io.run();
    ASSERT_EQ(replies.size(), 1u);
    if (c.refusal.empty()) {
      EXPECT_TRUE(replies[0].ok) << replies[0].error;
    } else {
      EXPECT_EQ(replies[0].error, c.refusal);
      EXPECT_EQ(replies[0].error.find(sent), std::string::npos);
    }
  }

  // A row without a list, and a reader without a row, read any key.
  const CommandSpec unlisted{"unlisted", Subsystem::remote, RunMode::async, {}, inject_none, false};
  // The row of `exit_app` lists `isVds` as optional, so this same required read is refused there.
  EXPECT_TRUE(CommandArgs("unlisted", args, &unlisted).required<bool>("isVds"));
  EXPECT_TRUE(CommandArgs("any", args).required<bool>("isVds"));
}

}  // namespace
}  // namespace norvane::dispatch
