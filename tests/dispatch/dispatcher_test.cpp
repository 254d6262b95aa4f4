// Dispatch: names, run modes, answers exactly once, handler failures, injection, registration.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/commands/registry.hpp"
#include "dispatch/app_state.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/event_bus.hpp"
#include "shell/bridge_protocol.hpp"
#include "support/command_harness.hpp"

namespace norvane::dispatch {
namespace {

using json::Value;

// Replies as the shell would see them; counts per call so a second answer shows up.
struct Recorder {
  // Guards `replies`, so answers may arrive on any thread while a test is counting.
  std::mutex mutex;
  std::vector<std::pair<std::string, shell::InvokeReply>> replies;

  // The tag is copied into the responder but the recorder is held by raw pointer, so it has to
  // outlive every call still pending.
  shell::ReplyFn for_call(std::string tag) {
    return [this, tag](shell::InvokeReply r) {
      std::lock_guard lock(mutex);
      replies.emplace_back(tag, std::move(r));
    };
  }
  std::size_t count(const std::string& tag) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    // The comparison yields 0 or 1, so the sum is the number of replies under this tag.
    for (const auto& [t, r] : replies) n += t == tag;
    return n;
  }
  shell::InvokeReply only(const std::string& tag) {
    // count() locks the mutex itself and has to return before the lock below is taken; std::mutex
    // is not recursive, and locking first would deadlock.
    EXPECT_EQ(count(tag), 1u) << tag;
    std::lock_guard lock(mutex);
    for (const auto& [t, r] : replies)
      if (t == tag) return r;
    // Gives the caller something to compare when no answer came. With two answers the first is
    // returned, and the count check above has already failed.
    return shell::InvokeReply::failure("no reply");
  }
};

class Dispatch : public ::testing::Test {
 protected:
  Dispatch()
      : state_(std::make_shared<const AppState>(AppState::with_defaults())),
        bus_(std::make_shared<EventBus>()),
        dispatcher_(state_, bus_, io_.get_executor()) {}

  // Sends as the window `main`. A sync command's reply is recorded before this returns, an async
  // one's only once drain() has run.
  void call(const std::string& tag, const std::string& name, Value args = Value::object()) {
    dispatcher_.invoke("main", name, std::move(args), recorder_.for_call(tag));
  }
  void drain() {
    io_.run();
    // Without the restart a second drain() would return at once and leave its tasks queued.
    io_.restart();
  }

  boost::asio::io_context io_;
  std::shared_ptr<const AppState> state_;
  std::shared_ptr<EventBus> bus_;
  CommandDispatcher dispatcher_;
  Recorder recorder_;
};

TEST_F(Dispatch, NamesMatchExactly) {
  dispatcher_.add_async("get_app_version", [](CommandContext) -> platform::Task<Value> { co_return "9.7.5"; });
  call("exact", "get_app_version");
  call("capital", "Get_app_version");
  call("blank", "get_app_version ");
  call("listed but unregistered", "get_platform");
  call("never listed", "drop_tables");
  drain();
  EXPECT_EQ(recorder_.only("exact").value, "9.7.5");
  EXPECT_EQ(recorder_.only("capital").error, "Command Get_app_version not found");
  // Two spaces in the expected text: one belongs to the name as sent, the other to the message.
  EXPECT_EQ(recorder_.only("blank").error, "Command get_app_version  not found");
  // A command that is in the table but has no handler gets the same text as a name the table has
  // never held.
  EXPECT_EQ(recorder_.only("listed but unregistered").error, "Command get_platform not found");
  EXPECT_EQ(recorder_.only("never listed").error, "Command drop_tables not found");
}

TEST_F(Dispatch, DispatchLeavesUnknownNamesToTheBridge) {
  int answered = 0;
  // A false result means the responder has not been called and the caller still owes the page an
  // answer. invoke() supplies that answer itself, as the "not found" texts above show.
  EXPECT_FALSE(
      dispatcher_.dispatch(CommandCall{"main", "nope", Value::object(), [&](shell::InvokeReply) { ++answered; }}));
  EXPECT_EQ(answered, 0);
}

TEST_F(Dispatch, SyncRunsInlineAsyncRunsAsATask) {
  dispatcher_.add_sync("auth_is_token_valid", [](const CommandContext&) { return Value(true); });
  dispatcher_.add_async("get_platform", [](CommandContext) -> platform::Task<Value> { co_return "linux"; });

  // Queued before the sync call, so the sync answer can come first only if it does not wait its
  // turn behind them.
  for (int i = 0; i < 20; ++i) call("async", "get_platform");
  EXPECT_TRUE(
      dispatcher_.dispatch(CommandCall{"main", "auth_is_token_valid", Value::object(), recorder_.for_call("sync")}));
  // Answered at once, while every async call still waits for the runtime.
  EXPECT_EQ(recorder_.only("sync").value, true);
  // Nothing has run the context yet, so the tasks cannot have started.
  EXPECT_EQ(recorder_.count("async"), 0u);

  drain();
  EXPECT_EQ(recorder_.count("async"), 20u);
}

// A record answered directly reaches the page with its own field order, not sorted keys.
TEST_F(Dispatch, OrderedAnswerKeepsFieldOrderOnTheWire) {
  dispatcher_.add_async_ordered("check_version_compatibility", [](CommandContext) -> platform::Task<json::Ordered> {
    json::Ordered record;
    // Inserted first on purpose: sorted keys would put `currentVersion` ahead of `isCompatible`,
    // so the order on the wire shows which rule was used.
    record["isCompatible"] = true;
    record["currentVersion"] = "9.7.5";
    record["minimumVersion"] = "9.0.0";
    co_return record;
  });
  call("ordered", "check_version_compatibility", Value{{"currentVersion", "9.7.5"}});
  drain();
  const auto r = recorder_.only("ordered");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value["currentVersion"], "9.7.5");
  // Compares the encoded text, because looking fields up by key would not reveal their order.
  EXPECT_EQ(shell::encode_reply(r),
            R"({"ok":true,"value":{"isCompatible":true,"currentVersion":"9.7.5","minimumVersion":"9.0.0"}})");
}

TEST_F(Dispatch, NoResultAnswersNull) {
  // A handler with nothing to return still completes the page's call: the reply is a success
  // carrying null.
  dispatcher_.add_async("log_message", [](CommandContext) -> platform::Task<Value> { co_return Value(); });
  call("null", "log_message", Value{{"message", "x"}});
  drain();
  const auto r = recorder_.only("null");
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
}

TEST_F(Dispatch, HandlerFailuresAnswerAnErrorOnce) {
  dispatcher_.add_async("set_market_type", [](CommandContext) -> platform::Task<Value> {
    throw CommandError("Invalid market type: x");
    // Never reached, but the co_return makes this lambda a coroutine, so the throw happens inside
    // the task. The `start_request_queue` handler below has none and throws from the plain call
    // instead.
    co_return Value();
  });
  dispatcher_.add_async("open_url", [](CommandContext) -> platform::Task<Value> {
    // Goes once through the executor's queue, so the exception is raised after the handler has
    // been suspended and resumed.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    throw std::runtime_error("Failed to open URL: boom");
  });
  dispatcher_.add_async("get_queue_stats", [](CommandContext) -> platform::Task<Value> {
    // An int has no what(), so the answer falls back to a general text that names the command.
    throw 42;
    co_return Value();
  });
  // Throws before it even builds its coroutine.
  dispatcher_.add_async("start_request_queue",
                        [](CommandContext) -> platform::Task<Value> { throw std::runtime_error("not started"); });
  // Sync handlers run inside invoke(), so an exception that was not caught there would surface in
  // the calling code.
  dispatcher_.add_sync("auth_needs_refresh", [](const CommandContext&) -> Value { throw std::out_of_range("clock"); });
  dispatcher_.add_sync("force_exit_process", [](const CommandContext&) -> Value { throw 7; });

  call("command error", "set_market_type");
  call("after a suspension", "open_url");
  call("non-standard", "get_queue_stats");
  call("eager", "start_request_queue");
  call("sync", "auth_needs_refresh");
  call("sync non-standard", "force_exit_process");
  drain();

  EXPECT_EQ(recorder_.only("command error").error, "Invalid market type: x");
  EXPECT_EQ(recorder_.only("after a suspension").error, "Failed to open URL: boom");
  EXPECT_EQ(recorder_.only("non-standard").error, "Command get_queue_stats failed");
  EXPECT_EQ(recorder_.only("eager").error, "not started");
  EXPECT_EQ(recorder_.only("sync").error, "clock");
  EXPECT_EQ(recorder_.only("sync non-standard").error, "Command force_exit_process failed");
}

TEST_F(Dispatch, AFailingResponderDoesNotEscape) {
  dispatcher_.add_sync("auth_is_token_valid", [](const CommandContext&) { return Value(true); });
  dispatcher_.add_async("get_platform", [](CommandContext) -> platform::Task<Value> { co_return "linux"; });
  int calls = 0;
  auto throwing = [&](shell::InvokeReply) {
    ++calls;
    throw std::runtime_error("page gone");
  };
  // The three calls cover the paths that answer: inline, from a task, and for an unknown name.
  EXPECT_NO_THROW(dispatcher_.invoke("main", "auth_is_token_valid", Value::object(), throwing));
  // This only queues the task; its responder throws during drain(), which is why that call is
  // checked as well.
  EXPECT_NO_THROW(dispatcher_.invoke("main", "get_platform", Value::object(), throwing));
  EXPECT_NO_THROW(dispatcher_.invoke("main", "unknown", Value::object(), throwing));
  EXPECT_NO_THROW(drain());
  // One per call: a responder that throws is not called a second time with an error reply.
  EXPECT_EQ(calls, 3);
}

TEST_F(Dispatch, InjectsStateAppAndCaller) {
  // Raw pointers, to check that the handler sees the very objects the dispatcher was built with
  // and not copies.
  const AppState* seen_state = nullptr;
  AppHandle* seen_app = nullptr;
  std::string seen_label, seen_name;
  dispatcher_.add_async("initialize_app", [&](CommandContext ctx) -> platform::Task<Value> {
    seen_state = ctx.state.get();
    seen_app = ctx.app.get();
    seen_label = ctx.window_label;
    seen_name = ctx.name;
    co_return Value();
  });
  // Calls invoke() directly because the fixture's call() always sends `main` as the window label.
  dispatcher_.invoke("splash", "initialize_app", Value::object(), recorder_.for_call("init"));
  drain();
  EXPECT_EQ(seen_state, state_.get());
  // The app handle given to a handler is the event bus itself.
  EXPECT_EQ(seen_app, bus_.get());
  EXPECT_EQ(seen_label, "splash");
  EXPECT_EQ(seen_name, "initialize_app");
}

TEST_F(Dispatch, AsyncTaskKeepsItsStateAlive) {
  // Observes the state without counting as an owner.
  std::weak_ptr<const AppState> weak = state_;
  dispatcher_.add_async("initialize_app", [](CommandContext ctx) -> platform::Task<Value> {
    co_return ctx.state->last_heartbeat_ms->load();
  });
  call("init", "initialize_app");
  // Drops the fixture's reference while the task is still queued. The handler does not touch the
  // state until drain(), so it must still have an owner by then.
  state_.reset();
  EXPECT_FALSE(weak.expired()) << "the queued task holds its own reference";
  drain();
  EXPECT_EQ(recorder_.only("init").value, 0);
}

TEST_F(Dispatch, RegistrationFollowsTheTable) {
  auto noop_async = [](CommandContext) -> platform::Task<Value> { co_return Value(); };
  auto noop_sync = [](const CommandContext&) { return Value(); };
  // The four refusals in turn: a name outside the table, a sync row added as async, an async row
  // added as sync, and an empty handler.
  EXPECT_THROW(dispatcher_.add_async("bench_noop", noop_async), std::logic_error);
  EXPECT_THROW(dispatcher_.add_async("auth_is_token_valid", noop_async), std::logic_error);
  EXPECT_THROW(dispatcher_.add_sync("get_app_version", noop_sync), std::logic_error);
  EXPECT_THROW(dispatcher_.add_async("get_app_version", AsyncCommand{}), std::logic_error);
  // Succeeds although two attempts under this name have just failed, so a refused registration
  // does not take the name. The repeat below is refused because the name is now in use.
  dispatcher_.add_async("get_app_version", noop_async);
  EXPECT_THROW(dispatcher_.add_async("get_app_version", noop_async), std::logic_error);
  EXPECT_TRUE(dispatcher_.has("get_app_version"));
  // has() reports handlers, not table rows: `get_platform` is a listed command but was not
  // registered here.
  EXPECT_FALSE(dispatcher_.has("get_platform"));
}

// Many calls on a real multi-threaded runtime: each answered exactly once, whatever the order.
TEST(DispatchOnRuntime, EveryConcurrentCallAnswersOnce) {
  test::CommandHarness harness(AppState::with_defaults(), nullptr, 4);
  harness.dispatcher().add_async("queue_merged_trades_request", [](CommandContext ctx) -> platform::Task<Value> {
    // Suspends each call once, so that calls can interleave across the runtime's threads.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    const auto limit = ctx.args.optional<std::uint32_t>("limit");
    // Tests presence, not value. Call 0 sends a limit of 0 and must be answered with 0, not with
    // this error.
    if (!limit) throw CommandError("no limit");
    co_return *limit;
  });
  constexpr int kCalls = 400;
  std::latch done(kCalls);
  // Sized at construction because atomics can be neither copied nor moved. A counter rather than a
  // flag, so a second answer would show as 2.
  std::vector<std::atomic<int>> answers(kCalls);
  // Each responder writes only its own slot, so no lock is needed.
  std::vector<shell::InvokeReply> replies(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    Value args{{"symbol", "BTCUSDT"}};
    // Even calls send their index as the limit and odd ones leave it out, which mixes successes
    // and failures in the same run.
    if (i % 2 == 0) args["limit"] = static_cast<std::uint32_t>(i);
    harness.dispatcher().invoke("main", "queue_merged_trades_request", args, [&, i](shell::InvokeReply r) {
      replies[i] = std::move(r);
      answers[i]++;
      // Counted down last: everything written before it is visible to the test thread once wait()
      // returns.
      done.count_down();
    });
  }
  // A call that is never answered shows up as a hang here, not as a failed check.
  done.wait();
  harness.runtime().stop();
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_EQ(answers[i].load(), 1) << i;
    if (i % 2 == 0) {
      EXPECT_EQ(replies[i].value, i);
    } else {
      EXPECT_EQ(replies[i].error, "no limit");
    }
  }
}

TEST(DispatchHarness, CallsLikeAPage) {
  test::CommandHarness harness;
  harness.dispatcher().add_async("get_app_version", [](CommandContext) -> platform::Task<Value> { co_return "9.7.5"; });
  // The harness returns the reply directly, so no recorder or explicit drain is needed.
  EXPECT_EQ(harness.call("get_app_version").value, "9.7.5");
  EXPECT_EQ(harness.call("get_app_Version").error, "Command get_app_Version not found");
}

TEST(CommandRegistry, RegistersOnlyTableCommandsInTheirModes) {
  boost::asio::io_context io;
  CommandDispatcher d(std::make_shared<const AppState>(AppState::with_defaults()), std::make_shared<EventBus>(),
                      io.get_executor());
  // Registration has to work with no services at all. Since adding an unlisted name or using the
  // wrong mode throws, the absence of an exception is what checks the modes.
  ASSERT_NO_THROW(core::register_all_commands(d, core::CommandServices{}));
  for (const auto& name : d.registered_names()) EXPECT_NE(find_command(name), nullptr) << name;
}

// The web part's argument types come from the table: a command a handler serves must list what
// it reads, or its callers go untyped and its reads unchecked.
TEST(CommandRegistry, EveryServedCommandListsItsArguments) {
  boost::asio::io_context io;
  CommandDispatcher d(std::make_shared<const AppState>(AppState::with_defaults()), std::make_shared<EventBus>(),
                      io.get_executor());
  core::register_all_commands(d, core::CommandServices{});
  for (const auto& name : d.registered_names()) {
    const CommandSpec* row = find_command(name);
    // Fatal, because the row is dereferenced next.
    ASSERT_NE(row, nullptr) << name;
    // Checks the flag and not the list's length, so a command without arguments passes as long as
    // its row says so.
    EXPECT_TRUE(row->args_listed) << name;
  }
}

// Commands no other test calls through the dispatcher: with every listed argument sent, each
// reads them all and stops at the missing service, not at its argument list.
TEST(CommandRegistry, UntestedRowsListWhatTheirHandlersRead) {
  test::CommandHarness harness;
  core::register_all_commands(harness.dispatcher(), core::CommandServices{});
  // The arguments are valid for their rows, so the expected answer is the handler's complaint
  // about a service it was not given.
  const struct {
    const char* command;
    const char* args;
    const char* answer;
  } cases[] = {
      {"connect_binance_websocket", R"({"symbols":["BTCUSDT"],"interval":"1m"})", "Binance client is not available"},
      {"connect_mini_ticker_stream", R"({"marketType":"futures"})", "Binance client is not available"},
      {"save_database_credentials", R"({"server":"db","database":"norvane","username":"u","password":"p","port":1433})",
       "Credential vault is not available"},
  };
  for (const auto& c : cases) {
    // A row that disagrees with its handler would be answered with an "invalid args" or "internal
    // error" text instead of the service message.
    EXPECT_EQ(harness.call(c.command, json::parse(c.args)).error, c.answer) << c.command;
  }
}

}  // namespace
}  // namespace norvane::dispatch
