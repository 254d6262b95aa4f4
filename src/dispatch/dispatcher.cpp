/*
 * Binds handlers to names from the command table and runs them for calls from the web part.
 * Registration checks each name and run mode against the table and keeps the matching row, which
 * later supplies the argument rules and the owning subsystem. A call is looked up by name, wrapped
 * in a one-shot reply and given its context. Sync handlers then finish on the calling thread,
 * while async ones become tasks on their owner's executor, or the default one. Exceptions from
 * handlers become failure replies.
 */
#include "dispatch/dispatcher.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

namespace norvane::dispatch {

namespace {

// Forwards the first answer and drops any later one, so no path can answer a page twice.
// Copies share the guard.
class OnceReply {
 public:
  explicit OnceReply(shell::ReplyFn fn) : state_(std::make_shared<State>(std::move(fn))) {}

  void operator()(shell::InvokeReply reply) const noexcept {
    // The exchange is atomic, so when two threads answer at once only one of them sees false and
    // goes on.
    if (state_->sent.exchange(true)) return;
    if (!state_->fn) return;
    try {
      state_->fn(std::move(reply));
    } catch (...) {
      // The bridge failed to deliver; there is nobody left to tell.
    }
  }

 private:
  struct State {
    explicit State(shell::ReplyFn f) : fn(std::move(f)) {}
    shell::ReplyFn fn;
    std::atomic<bool> sent{false};
  };
  std::shared_ptr<State> state_;
};

// Rethrows the stored exception to recover its type. A std::exception yields its own message;
// anything else, such as a thrown int in command "x", yields "Command x failed".
std::string failure_text(const std::string& name, std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Command " + name + " failed";
  }
}

// The parameters are taken by value so that the coroutine frame owns them: the spawning call
// returns before the handler is done, and references would dangle.
platform::Task<void> run_async(AsyncCommand handler, CommandContext ctx, OnceReply reply) {
  // Copied first because the context is moved into the handler, and the failure text still needs
  // the name.
  const std::string name = ctx.name;
  std::exception_ptr error;
  try {
    json::Value value = co_await handler(std::move(ctx));
    reply(shell::InvokeReply::success(std::move(value)));
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  reply(shell::InvokeReply::failure(failure_text(name, error)));
}

platform::Task<void> run_async_ordered(OrderedAsyncCommand handler, CommandContext ctx, OnceReply reply) {
  const std::string name = ctx.name;
  std::exception_ptr error;
  try {
    json::Ordered value = co_await handler(std::move(ctx));
    reply(shell::InvokeReply::success_ordered(value));
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  reply(shell::InvokeReply::failure(failure_text(name, error)));
}

}  // namespace

std::string command_not_found_text(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return text;
}

CommandDispatcher::CommandDispatcher(std::shared_ptr<const AppState> state, std::shared_ptr<AppHandle> app,
                                     platform::Executor executor)
    : state_(std::move(state)), app_(std::move(app)), executor_(std::move(executor)) {}

void CommandDispatcher::add(std::string name, Entry entry) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) throw std::logic_error("command " + name + " is not in the command table");
  if (spec->mode != entry.mode)
    throw std::logic_error("command " + name + " is registered in another run mode than the table's");
  entry.row = spec;
  // The emplace may consume the name even when it inserts nothing, so the message takes it from
  // the table row.
  if (!entries_.emplace(std::move(name), std::move(entry)).second)
    throw std::logic_error("command " + std::string(spec->name) + " is registered twice");
}

// Keeps at most one executor per subsystem; a second call for the same owner replaces the first.
// The choice is read at each async call, so it also reaches commands registered earlier. Sync
// commands ignore it.
void CommandDispatcher::run_on(Subsystem owner, platform::Executor executor) {
  for (auto& [o, ex] : owner_executors_) {
    if (o == owner) {
      ex = std::move(executor);
      return;
    }
  }
  owner_executors_.emplace_back(owner, std::move(executor));
}

const platform::Executor& CommandDispatcher::executor_for(const Entry& entry) const {
  for (const auto& [owner, ex] : owner_executors_) {
    if (owner == entry.row->owner) return ex;
  }
  return executor_;
}

void CommandDispatcher::add_sync(std::string name, SyncCommand handler) {
  if (!handler) throw std::logic_error("command " + name + " has no handler");
  add(std::move(name), Entry{RunMode::sync, std::move(handler), {}, {}});
}

void CommandDispatcher::add_async(std::string name, AsyncCommand handler) {
  if (!handler) throw std::logic_error("command " + name + " has no handler");
  add(std::move(name), Entry{RunMode::async, {}, std::move(handler), {}});
}

void CommandDispatcher::add_async_ordered(std::string name, OrderedAsyncCommand handler) {
  if (!handler) throw std::logic_error("command " + name + " has no handler");
  add(std::move(name), Entry{RunMode::async, {}, {}, std::move(handler)});
}

// True means only that the command exists, even if its handler fails. On false nothing has been
// answered, so replying is left to the caller.
bool CommandDispatcher::dispatch(CommandCall call) {
  const auto it = entries_.find(call.name);
  if (it == entries_.end()) return false;
  run(it->second, std::move(call));
  return true;
}

void CommandDispatcher::invoke(const std::string& window_label, const std::string& cmd, json::Value args,
                               shell::ReplyFn reply) {
  const auto it = entries_.find(cmd);
  if (it == entries_.end()) {
    OnceReply(std::move(reply))(shell::InvokeReply::failure(command_not_found_text(cmd)));
    return;
  }
  run(it->second, CommandCall{window_label, cmd, std::move(args), std::move(reply)});
}

void CommandDispatcher::run(const Entry& entry, CommandCall call) {
  OnceReply reply(std::move(call.responder));
  CommandArgs args(call.name, std::move(call.arguments), entry.row);
  CommandContext ctx{std::move(call.name), std::move(call.window_label), std::move(args), state_, app_};

  if (entry.mode == RunMode::sync) {
    try {
      reply(shell::InvokeReply::success(entry.sync(ctx)));
    } catch (...) {
      reply(shell::InvokeReply::failure(failure_text(ctx.name, std::current_exception())));
    }
    return;
  }

  // The context is moved away while the task is being started, yet the catch below needs the name.
  const std::string name = ctx.name;
  try {
    if (entry.ordered) {
      // Each call gets a strand of its own: steps within one call never overlap, but two calls of
      // the same command may. The empty completion handler drops nothing useful, since the
      // coroutine has already turned a handler's exception into a reply.
      boost::asio::co_spawn(boost::asio::make_strand(executor_for(entry)),
                            run_async_ordered(entry.ordered, std::move(ctx), reply), [](std::exception_ptr) {});
    } else {
      boost::asio::co_spawn(boost::asio::make_strand(executor_for(entry)),
                            run_async(entry.async, std::move(ctx), reply), [](std::exception_ptr) {});
    }
  } catch (...) {
    // Reached when starting the task throws, so the page still gets an answer.
    reply(shell::InvokeReply::failure(failure_text(name, std::current_exception())));
  }
}

// The returned function holds a bare pointer to this dispatcher, which must outlive it.
shell::InvokeHandler CommandDispatcher::invoke_handler() {
  return [this](const std::string& window_label, const std::string& cmd, json::Value args, shell::ReplyFn reply) {
    invoke(window_label, cmd, std::move(args), std::move(reply));
  };
}

bool CommandDispatcher::has(std::string_view name) const { return entries_.count(std::string(name)) != 0; }

std::vector<std::string> CommandDispatcher::registered_names() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps table order. The views point into the table's rows, not into the registered entries.
std::vector<std::string_view> CommandDispatcher::unregistered_table_rows() const {
  std::vector<std::string_view> missing;
  for (const auto& row : command_table())
    if (!has(row.name)) missing.push_back(row.name);
  return missing;
}

}  // namespace norvane::dispatch
