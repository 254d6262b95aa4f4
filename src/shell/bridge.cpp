// Routing of the page's messages: who may send them, their parsing, and which part answers
// (the core's invoke handler, a pure plugin, a window or event operation, a dialog); events
// from the native side into the pages.
#include "platform/log.hpp"
#include "shell/permissions.hpp"
#include "shell/shell_impl.hpp"

namespace norvane::shell {

using nlohmann::json;

namespace {

void finish_reply(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

// Compares in time independent of where the texts differ: the token is a secret.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context, std::string cmd)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))),
      cmd_(std::move(cmd)) {}

PageReply::~PageReply() {
  if (!answered_.exchange(true)) {
    auto* reply = reply_;
    auto* context = context_;
    std::string text = encode_reply(InvokeReply::failure("Command " + cmd_ + " was not answered"));
    on_gtk_thread([reply, context, text] { finish_reply(reply, context, text); });
  }
}

void PageReply::answer(const InvokeReply& r) {
  if (answered_.exchange(true)) {
    log::root_logger().warn("command {} answered more than once; later answers ignored", cmd_);
    return;
  }
  auto* reply = reply_;
  auto* context = context_;
  std::string text = encode_reply(r);
  on_gtk_thread([reply, context, text = std::move(text)] { finish_reply(reply, context, text); });
}

void Shell::Impl::on_message(Win* win, JSCValue* value, WebKitScriptMessageReply* reply) {
  // Only the script in this window's top frame knows the token that leads every message. Any
  // other sender (a frame of the page, whatever its origin) is ignored: it gets no answer at all,
  // so it cannot even learn which commands exist.
  if (!jsc_value_is_string(value)) return;
  char* raw = jsc_value_to_string(value);
  std::string_view text = raw ? raw : "";
  const bool from_top_frame = text.size() >= win->bridge_token.size() &&
                              same_token(text.substr(0, win->bridge_token.size()), win->bridge_token);
  if (!from_top_frame) {
    g_free(raw);
    log::root_logger().warn("bridge message without the window's token ignored (window {})", win->config.label);
    return;
  }
  text.remove_prefix(win->bridge_token.size());

  auto answer = std::make_shared<PageReply>(reply, jsc_value_get_context(value), "?");
  if (!is_bridge_page(win)) {
    g_free(raw);
    const char* uri = win->view ? webkit_web_view_get_uri(win->view) : nullptr;
    log::root_logger().warn("bridge call refused from window {} at {}", win->config.label, uri ? uri : "");
    answer->answer(InvokeReply::failure("This page may not use the native bridge"));
    return;
  }
  auto parsed = parse_bridge_message(text);
  g_free(raw);
  if (auto* err = std::get_if<BridgeParseError>(&parsed)) {
    answer->answer(InvokeReply::failure(err->message));
    return;
  }
  auto& req = std::get<BridgeRequest>(parsed);
  answer->set_command(req.cmd);
  if (!req.is_plugin()) {
    if (!invoke) {
      answer->answer(InvokeReply::failure("Command " + req.cmd + " not found"));
      return;
    }
    // The answer keeps the reply alive; a handler that drops it unanswered still answers.
    invoke(win->config.label, req.cmd, std::move(req.args), [answer](InvokeReply r) { answer->answer(r); });
    return;
  }
  const char* uri = webkit_web_view_get_uri(win->view);
  if (auto refusal =
          check_plugin_call(options.config, req.plugin, req.op, win->config.label, uri ? uri : "", dev_origin)) {
    answer->answer(InvokeReply::failure(*refusal));
    return;
  }
  if (req.plugin == "dialog") {
    run_dialog_op(win, req, answer);
    return;
  }
  if (auto pure = run_pure_plugin(plugin_context(), req)) {
    answer->answer(*pure);
    return;
  }
  if (req.plugin == "window") {
    answer->answer(run_window_op(win, req));
  } else if (req.plugin == "event") {
    answer->answer(run_event_op(win, req));
  } else {
    answer->answer(InvokeReply::failure(req.plugin + "|" + req.op + " is not supported by this shell"));
  }
}

void Shell::Impl::deliver(Win* win, const std::string& event, const json& payload) {
  if (win->events) win->events->push(std::make_shared<const std::string>(event_message(event, payload)));
}

std::shared_ptr<PageEventQueue> Shell::Impl::make_event_queue(Win* win) {
  // The queue may be pushed to from any thread after the shell is gone; its flush then finds
  // nothing to flush into.
  return std::make_shared<PageEventQueue>(win->config.label, [weak = self, win] {
    on_gtk_thread([weak, win] {
      if (auto impl = weak.lock()) impl->flush_events(win);
    });
  });
}

namespace {

struct BatchWithPage {
  std::shared_ptr<PageEventQueue> queue;
  std::size_t cost;
};

// GIO calls this once for every run, also when the view went away or the page failed the
// script, so the queue is never left waiting for the page.
void batch_ran(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BatchWithPage> batch(static_cast<BatchWithPage*>(data));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
    g_object_unref(value);
  }
  if (error) g_error_free(error);
  batch->queue->batch_done(batch->cost);
}

}  // namespace

void Shell::Impl::flush_events(Win* win) {
  if (!win->events) return;
  PageEventQueue::Batch batch = win->events->take_batch();
  if (batch.messages.empty()) return;
  // evaluate_javascript runs in the main frame only.
  if (!win->window || !is_bridge_page(win)) {
    win->events->batch_done(batch.cost);
    return;
  }
  const std::string script = event_batch_script(batch.messages);
  webkit_web_view_evaluate_javascript(win->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, batch_ran, new BatchWithPage{win->events, batch.cost});
}

}  // namespace norvane::shell
