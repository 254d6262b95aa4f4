#pragma once
// CommandDispatcher: the one place where a page's named command meets its native handler.
//
// Each subsystem registers its own handlers at start-up (a `register_<subsystem>_commands`
// function in its folder, called from core/commands/registry.cpp); the dispatcher is then
// handed to the window shell as its InvokeHandler and never changes again.
//
// Contract:
//  - Every call is answered exactly once — with one JSON value (null for a handler without a
//    result) or one error text — except by a handler that ends the process first.
//  - Unknown name (compared byte for byte): "Command {name} not found", the name as sent.
//  - Synchronous handlers run on the calling thread (the GTK thread) and must not block.
//    Every other handler runs as its own detached task on the runtime, on a strand of its own;
//    dispatch returns at once and answers arrive in no particular order. A call still queued
//    when the runtime stops (the process is ending) is never answered.
//  - A handler's CommandError (or any std::exception) answers the call with its what(),
//    unchanged; ArgumentError from CommandArgs carries the exact argument-error text. The
//    CommandArgs a handler gets is bound to its table row, so a read the row does not list
//    answers the call with ArgumentListError's internal-error text. Handlers
//    must read all their arguments before they act, so a bad argument leaves nothing done.
//  - The dispatcher logs nothing and serialises nothing: handlers that share data lock the
//    AsyncCells of AppState themselves.
//  - Registration (add_sync/add_async) is for start-up, before the first call; it throws
//    std::logic_error for a name the command table does not list, for a run mode other than
//    the table's, or for a name registered twice. dispatch/invoke are thread-safe once
//    registration is over.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dispatch/app_handle.hpp"
#include "dispatch/app_state.hpp"
#include "dispatch/command_args.hpp"
#include "dispatch/command_table.hpp"
#include "platform/runtime.hpp"
#include "shell/ipc.hpp"

namespace norvane::dispatch {

// What a handler gets: the page's arguments, and the injected state and application handle.
// A plain value; an async handler receives its own copy, which lives as long as its task.
struct CommandContext {
  std::string name;
  std::string window_label;  // the window whose page called
  CommandArgs args;
  std::shared_ptr<const AppState> state;
  std::shared_ptr<AppHandle> app;
};

using SyncCommand = std::function<json::Value(const CommandContext&)>;
using AsyncCommand = std::function<platform::Task<json::Value>(CommandContext)>;
// For a handler that answers a record directly: the page receives its fields in their own order.
using OrderedAsyncCommand = std::function<platform::Task<json::Ordered>(CommandContext)>;

// One call as the command bridge delivers it.
struct CommandCall {
  std::string window_label;
  std::string name;
  json::Value arguments = json::Value::object();
  shell::ReplyFn responder;
};

class CommandDispatcher {
 public:
  // state and app are injected into every call; executor is the runtime's (tasks get a strand
  // of it each).
  CommandDispatcher(std::shared_ptr<const AppState> state, std::shared_ptr<AppHandle> app, platform::Executor executor);

  // The async commands of one subsystem run on another runtime's executor: the order commands
  // share the exchange client's one thread, so their requests and answers need no thread hand-off.
  // Set during assembly, before the first call.
  void run_on(Subsystem owner, platform::Executor executor);

  void add_sync(std::string name, SyncCommand handler);
  void add_async(std::string name, AsyncCommand handler);
  void add_async_ordered(std::string name, OrderedAsyncCommand handler);

  // Answers whether the name was handled; when not, the call has not been answered and the
  // caller answers "Command {name} not found".
  [[nodiscard]] bool dispatch(CommandCall call);

  // The shell's InvokeHandler: dispatch, answering unknown names itself.
  void invoke(const std::string& window_label, const std::string& cmd, json::Value args, shell::ReplyFn reply);
  // Bound to this dispatcher, which must outlive the shell's use of it.
  [[nodiscard]] shell::InvokeHandler invoke_handler();

  [[nodiscard]] bool has(std::string_view name) const;
  [[nodiscard]] std::vector<std::string> registered_names() const;
  // Table rows that nothing has registered yet.
  [[nodiscard]] std::vector<std::string_view> unregistered_table_rows() const;

 private:
  struct Entry {
    RunMode mode;
    SyncCommand sync;
    AsyncCommand async;
    OrderedAsyncCommand ordered;
    const CommandSpec* row = nullptr;  // set on registration; its reads bound the handler's
  };
  void add(std::string name, Entry entry);
  void run(const Entry& entry, CommandCall call);
  [[nodiscard]] const platform::Executor& executor_for(const Entry& entry) const;

  std::shared_ptr<const AppState> state_;
  std::shared_ptr<AppHandle> app_;
  platform::Executor executor_;
  std::vector<std::pair<Subsystem, platform::Executor>> owner_executors_;
  std::unordered_map<std::string, Entry> entries_;
};

[[nodiscard]] std::string command_not_found_text(std::string_view name);

}  // namespace norvane::dispatch
