// Fuzz target: any text as a message from the page to the bridge. It is parsed as the bridge
// parses it; a request is then answered and echoed as an event the way the shell would (both
// must come out as valid JSON whatever the input held), and its arguments are read for the
// named command when the table lists them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>
#include <variant>

#include "args_reading.hpp"
#include "shell/bridge_protocol.hpp"

namespace {

void must_be_json(const std::string& text, const char* what) {
  if (!nlohmann::json::accept(text)) {
    std::fprintf(stderr, "%s is not valid JSON\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = shell::parse_bridge_message(text);
  if (auto* error = std::get_if<shell::BridgeParseError>(&parsed)) {
    must_be_json(shell::encode_reply(shell::InvokeReply::failure(error->message)), "the refusal");
    return 0;
  }
  auto& req = std::get<shell::BridgeRequest>(parsed);
  if (!req.args.is_object()) std::abort();
  if (req.is_plugin() && (req.plugin.empty() || req.op.empty())) std::abort();
  must_be_json(shell::encode_reply(shell::InvokeReply::success(req.args)), "the reply");
  must_be_json(shell::encode_reply(shell::InvokeReply::failure(req.cmd)), "the error reply");
  const shell::EventText event = std::make_shared<const std::string>(shell::event_message(req.cmd, req.args));
  const std::string script = shell::event_batch_script(std::span(&event, 1));
  const std::string_view head = "window.__NORVANE_IPC__&&window.__NORVANE_IPC__.dispatch(";
  if (!script.starts_with(head) || !script.ends_with(");")) std::abort();
  must_be_json(script.substr(head.size(), script.size() - head.size() - 2), "the event batch");
  if (const auto* spec = dispatch::find_command(req.cmd); spec != nullptr && spec->args_listed) {
    (void)fuzz::read_arguments(*spec, req.args);
  }
  return 0;
}
