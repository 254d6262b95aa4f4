/*
 * Checks the text that passes between a page and the shell, in both directions. Incoming text goes
 * through parse_bridge_message, which yields either a BridgeRequest or a BridgeParseError, so the
 * tests ask the variant which one it holds. Outgoing replies and event batches are encoded and
 * mostly parsed back as JSON, so that content is compared rather than spacing; the ordered-record
 * test compares raw text because key order is its subject.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/json.hpp"
#include "shell/bridge_protocol.hpp"

namespace norvane::shell {
namespace {

using nlohmann::json;

TEST(BridgeProtocol, ParsesCommandsAndPluginOperations) {
  auto own = std::get<BridgeRequest>(parse_bridge_message(R"({"cmd":"ui_heartbeat","args":{"timestampMs":5}})"));
  EXPECT_EQ(own.cmd, "ui_heartbeat");
  EXPECT_FALSE(own.is_plugin());
  EXPECT_EQ(own.args["timestampMs"], 5);

  // The name splits at the colon and the bar: plugin:window|set_size gives plugin "window" and op
  // "set_size".
  auto plugin = std::get<BridgeRequest>(parse_bridge_message(R"({"cmd":"plugin:window|set_size"})"));
  EXPECT_EQ(plugin.plugin, "window");
  EXPECT_EQ(plugin.op, "set_size");
  EXPECT_EQ(plugin.args, json::object());  // absent args read as {}

  auto null_args = std::get<BridgeRequest>(parse_bridge_message(R"({"cmd":"x","args":null})"));
  EXPECT_EQ(null_args.args, json::object());
}

TEST(BridgeProtocol, RefusesMalformedMessages) {
  // args may be absent or null, but an array or a string is refused. The three plugin entries lack
  // the bar, the plugin name and the operation in turn.
  for (const char* bad : {"", "not json", "[]", R"({"args":{}})", R"({"cmd":""})", R"({"cmd":5})",
                          R"({"cmd":"x","args":[1]})", R"({"cmd":"x","args":"a"})", R"({"cmd":"plugin:window"})",
                          R"({"cmd":"plugin:|op"})", R"({"cmd":"plugin:window|"})"}) {
    EXPECT_TRUE(std::holds_alternative<BridgeParseError>(parse_bridge_message(bad))) << bad;
  }
}

// A depth of 2 gives "deep":[[]]. The brackets stay balanced, so depth is the only ground for
// refusing the message.
std::string nested_message(std::size_t depth) {
  return R"({"cmd":"x","args":{"deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}}";
}

TEST(BridgeProtocol, RefusesNestingDeeperThanTheReaderLimit) {
  // The message and its args object take two levels of the limit.
  const std::size_t room = norvane::json::kMaxDepth - 2;
  EXPECT_TRUE(std::holds_alternative<BridgeRequest>(parse_bridge_message(nested_message(room))));
  // room + 1 is the first depth past the limit; the huge one must come back as an ordinary error
  // too.
  for (const std::size_t depth : {room + 1, std::size_t{100'000}}) {
    auto refused = parse_bridge_message(nested_message(depth));
    ASSERT_TRUE(std::holds_alternative<BridgeParseError>(refused)) << depth;
    EXPECT_EQ(std::get<BridgeParseError>(refused).message, "bridge message is nested deeper than 512 levels");
  }
}

TEST(BridgeProtocol, EncodesRepliesAndEvents) {
  EXPECT_EQ(json::parse(encode_reply(InvokeReply::success("9.7.5"))), json({{"ok", true}, {"value", "9.7.5"}}));
  EXPECT_EQ(json::parse(encode_reply(InvokeReply::success(nullptr))), json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(json::parse(encode_reply(InvokeReply::failure("Command x not found"))),
            json({{"ok", false}, {"error", "Command x not found"}}));
  // Invalid UTF-8 in an error text must not throw out of the bridge.
  json decoded;
  // The JSON parser itself rejects invalid UTF-8, so parsing the reply back also shows that the
  // encoder replaced or dropped the bad byte.
  EXPECT_NO_THROW(decoded = json::parse(encode_reply(InvokeReply::failure("bad \xff byte"))));
  EXPECT_EQ(decoded["ok"], false);

  // A batch is one call with the messages in order; hostile names and payloads stay JSON strings.
  const std::vector<EventText> batch = {
      std::make_shared<const std::string>(event_message("order\");alert(1);//", {{"q", "</script>"}})),
      std::make_shared<const std::string>(event_message("second", {{"bad", "\xff"}})),
  };
  const std::string script = event_batch_script(batch);
  const std::string prefix = "window.__NORVANE_IPC__&&window.__NORVANE_IPC__.dispatch(";
  ASSERT_EQ(script.rfind(prefix, 0), 0u);
  ASSERT_EQ(script.substr(script.size() - 2), ");");
  // Cutting off the prefix and the closing ");" leaves the bare argument. It parses as one array
  // only if the quote and bracket in the first event name were escaped.
  json arg = json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
  ASSERT_TRUE(arg.is_array());
  ASSERT_EQ(arg.size(), 2u);
  EXPECT_EQ(arg[0]["event"], "order\");alert(1);//");
  EXPECT_EQ(arg[0]["payload"]["q"], "</script>");
  EXPECT_EQ(arg[1]["event"], "second");
  EXPECT_EQ(event_batch_script({}), prefix + "[]);");
}

}  // namespace
}  // namespace norvane::shell

namespace norvane::shell {
namespace {

TEST(BridgeProtocol, OrderedRecordsKeepTheirFieldOrder) {
  // Plain json sorts its keys and would put alpha before zeta, so both the record and the encoder
  // must keep insertion order.
  nlohmann::ordered_json record;
  record["zeta"] = 1;
  record["alpha"] = 2;
  const std::string text = encode_reply(InvokeReply::success_ordered(record));
  EXPECT_EQ(text, R"({"ok":true,"value":{"zeta":1,"alpha":2}})");
}

}  // namespace
}  // namespace norvane::shell
