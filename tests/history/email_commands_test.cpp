// The e-mail commands through the dispatcher against the fake account service's relay: their
// answers, the not-configured texts, the recipient rules of the alert and attachment commands, the
// argument bounds, and logs that carry sizes but never a body or an attachment.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "account/fake_account.hpp"
#include "dispatch/app_state.hpp"
#include "dispatch/dispatcher.hpp"
#include "history/email_commands.hpp"
#include "mail/email_service.hpp"
#include "platform/log.hpp"
#include "support/platform/log_capture.hpp"
#include "support/platform/manual_clock.hpp"
#include "support/recording_app_handle.hpp"

namespace norvane::testing {
namespace {

using namespace std::chrono_literals;

// Each test builds its own dispatcher with dispatcher_with, sends commands through call and reads
// what left the process with sends. The clock, the runtime and the fake relay are shared by the
// dispatchers of one test, and so are the requests the relay has recorded.
class EmailCommands : public ::testing::Test {
 protected:
  // The level has to be set before the commands run, because a test checks lines logged at info.
  EmailCommands() { log::configure("norvane=info"); }
  ~EmailCommands() override {
    // Members are destroyed in reverse order, so the service, own_address and the relay go before
    // the runtime. Stopping the runtime here keeps its threads from using them while they
    // disappear.
    rt.stop();
    log::configure("");
  }

  // A null service puts the commands into the state of an application without e-mail settings. The
  // dispatcher must not outlive the fixture, because the address callback captures this.
  std::unique_ptr<dispatch::CommandDispatcher> dispatcher_with(std::shared_ptr<mail::EmailService> service) {
    auto s = dispatch::AppState::with_defaults();
    s.email_service = std::move(service);
    auto d = std::make_unique<dispatch::CommandDispatcher>(std::make_shared<const dispatch::AppState>(std::move(s)),
                                                           events, rt.executor());
    // The callback reads own_address when a command asks for it, so a test can change or reset the
    // address after the dispatcher was built and the next call sees it.
    history::register_email_commands(*d,
                                     [this]() -> platform::Task<std::optional<std::string>> { co_return own_address; });
    return d;
  }

  // Turns the callback reply into a blocking call. The loop advances the manual clock by 2 s only
  // when a wait is pending on it; without that a retry pause would never end and neither would the
  // loop. The promise sits in a shared_ptr so that the callback can be copied and the promise
  // lives until the reply arrives.
  shell::InvokeReply call(dispatch::CommandDispatcher& d, const std::string& name, nlohmann::json args) {
    auto promise = std::make_shared<std::promise<shell::InvokeReply>>();
    auto future = promise->get_future();
    d.invoke("main", name, std::move(args), [promise](shell::InvokeReply r) { promise->set_value(std::move(r)); });
    // The attachment sends pause 2 s between attempts on the manual clock.
    while (future.wait_for(0ms) != std::future_status::ready)
      if (clock->wait_for_pending(1, 5ms)) clock->advance(2s);
    return future.get();
  }

  // These are attempts, failed ones included, so an empty list shows that a command stopped before
  // the network. The list grows over the whole test unless clear_requests is called.
  [[nodiscard]] std::vector<fakes::Request> sends() const { return relay.requests("POST", "/api/email", "send"); }

  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  platform::Runtime rt{2};
  fakes::FakeAccountService relay;
  std::shared_ptr<RecordingAppHandle> events = std::make_shared<RecordingAppHandle>();
  // The capitals are deliberate: the builders below use lower case, so their sends pass only if
  // the comparison ignores case.
  std::optional<std::string> own_address = std::string("Trader@Example.com");
  // Declared last because its initializer needs the relay's address and the clock. The nullopt
  // means that no administrator address is configured.
  std::shared_ptr<mail::EmailService> service = mail::EmailService::create(
      mail::EmailConfig{mail::EmailConfig::endpoint_for(relay.base_url()), std::nullopt}, clock);
};

// The extra keys replace those of the same name, so alert({{"toEmail", 5}}) changes the recipient
// alone and leaves a valid subject and message.
nlohmann::json alert(nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json a = {{"toEmail", "trader@example.com"}, {"subject", "Hello"}, {"message", "line one\nline two"}};
  a.update(extra);
  return a;
}
// The recipient has a blank on both sides, which the recipient check has to ignore. The attachment
// text is 12 characters long, the size the log line must show.
nlohmann::json attachment(nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json a = {{"toEmail", " trader@example.com "},
                      {"subject", "Dashboard"},
                      {"message", "the secret body"},
                      {"attachmentBase64", "QUJDREVGRw=="},
                      {"attachmentName", "dashboard_1714572207000.jpg"}};
  a.update(extra);
  return a;
}
nlohmann::json two_attachments() {
  return {{"toEmail", "trader@example.com"}, {"subject", "Two"},           {"message", "m"},
          {"attachment1Base64", "QQ=="},     {"attachment1Name", "a.jpg"}, {"attachment2Base64", "Qg=="},
          {"attachment2Name", "b.png"}};
}

TEST_F(EmailCommands, AnswersAndWhatReachesTheRelay) {
  auto d = dispatcher_with(service);
  // The capture has to exist before the first call, or the lines checked at the end would be
  // missed.
  log::Capture capture;
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string answer;
  };
  // The third row sends an attachment with no content: it counts as a valid send, not as a missing
  // argument.
  const std::vector<Case> cases = {
      {"send_email_alert", alert(), "Email sent successfully"},
      {"send_email_with_attachment", attachment(), "Email sent successfully"},
      {"send_email_with_attachment", attachment({{"attachmentBase64", ""}}), "Email sent successfully"},
      {"send_email_with_two_attachments", two_attachments(), "Email sent successfully (with 2 attachments)"},
  };
  for (const auto& c : cases) {
    auto r = call(*d, c.command, c.args);
    EXPECT_TRUE(r.ok) << c.command << ": " << r.error;
    EXPECT_EQ(r.value, c.answer) << c.command;
  }
  // Each call waits for its reply, so the requests stand in the order of the table and index 0 to
  // 3 match its rows. Exactly four also means that a successful send is not repeated.
  const auto sent = sends();
  ASSERT_EQ(sent.size(), 4u);
  const auto first = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(first["to"], "trader@example.com");
  EXPECT_EQ(first["body"], "line one\nline two");
  const auto with = nlohmann::json::parse(sent[1].body);
  EXPECT_EQ(with["attachments"][0]["filename"], "dashboard_1714572207000.jpg");
  EXPECT_EQ(with["attachments"][0]["content"], "QUJDREVGRw==");
  // The empty attachment still travels as an entry with empty content; it is not dropped from the
  // list.
  EXPECT_EQ(nlohmann::json::parse(sent[2].body)["attachments"][0]["content"], "");
  EXPECT_EQ(nlohmann::json::parse(sent[3].body)["attachments"].size(), 2u);
  EXPECT_TRUE(capture.contains("📧 send_email_with_attachment called: Dashboard ->  trader@example.com "));
  // The size is that of the Base64 text as received, 12 characters, not of the decoded data.
  EXPECT_TRUE(capture.contains("Attachment size: 12 bytes"));
  // The checks cover every captured line of all four commands. The attachment is searched without
  // its padding, so a line cut before the end would be found too.
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.find("the secret body"), std::string::npos) << line;
    EXPECT_EQ(line.find("QUJDREVGRw"), std::string::npos) << line;
    EXPECT_EQ(line.find("line one"), std::string::npos) << line;
  }
}

TEST_F(EmailCommands, FailuresAndMissingService) {
  auto none = dispatcher_with(nullptr);
  // Two texts exist for a missing service: the alert and administrator commands share this one,
  // both attachment commands use the longer one below.
  EXPECT_EQ(call(*none, "send_email_alert", alert()).error, "Email service not configured (SMTP settings missing)");
  EXPECT_EQ(call(*none, "send_email_to_admin", {{"subject", "s"}, {"message", "m"}}).error,
            "Email service not configured (SMTP settings missing)");
  const std::string api =
      "Email service not configured. Backend API connection must be checked. Check API_URL environment variable.";
  EXPECT_EQ(call(*none, "send_email_with_attachment", attachment()).error, api);
  EXPECT_EQ(call(*none, "send_email_with_two_attachments", two_attachments()).error, api);

  auto d = dispatcher_with(service);
  // One queued failure is enough here. If the alert command tried again, the relay would give its
  // normal answer and there would be no error to compare.
  relay.enqueue("POST", "/api/email", "send", fakes::Response::text(500, "quota"));
  EXPECT_EQ(call(*d, "send_email_alert", alert()).error, "Email sending error: Email API error: quota");
  // No administrator address: nothing is sent, and the caller hears it.
  EXPECT_EQ(call(*d, "send_email_to_admin", {{"subject", "s"}, {"message", "m"}}).error,
            "Admin email sending error: Admin email address is not configured");
  // The attachment command repeats a failed send, so one 502 is queued for each of three attempts.
  // With fewer, a later attempt would succeed and the error would stay empty.
  for (int i = 0; i < 3; ++i) relay.enqueue("POST", "/api/email", "send", fakes::Response::text(502, "gw"));
  const auto r = call(*d, "send_email_with_attachment", attachment());
  EXPECT_TRUE(r.error.starts_with("Email sending error: Email API hatası (ekli): Status 502")) << r.error;

  auto admin = dispatcher_with(mail::EmailService::create(
      mail::EmailConfig{mail::EmailConfig::endpoint_for(relay.base_url()), "ops@example.com"}, clock));
  // The failed attempts above are still recorded; without clearing them the count of one below
  // would not hold.
  relay.clear_requests();
  EXPECT_EQ(call(*admin, "send_email_to_admin", {{"subject", "s"}, {"message", "m"}}).value,
            "Admin email sent successfully");
  ASSERT_EQ(sends().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sends()[0].body)["to"], "ops@example.com");
}

// A plain e-mail is no relay: it goes out only for a logged-in user, to that user's own address or
// the operator's, and a refusal names neither address.
TEST_F(EmailCommands, AlertsGoOnlyToTheLoggedInUserOrTheOperator) {
  const std::string no_session = "Email can only be sent for a logged-in user";
  const std::string recipient =
      "Email can only be sent to the logged-in user's e-mail address or the operator's address";
  // In own, nullopt means no session and an empty text means a session without an address. The two
  // differ: the first is refused even for the operator's address, the second may still write to
  // the operator. An empty recipient never matches an empty own address.
  const struct {
    std::optional<std::string> own;
    std::optional<std::string> admin;
    const char* to;
    std::string error;  // empty: sent
  } cases[] = {
      {"Trader@Example.com", std::nullopt, " trader@example.com ", ""},
      {"Trader@Example.com", std::nullopt, "thief@example.com", recipient},
      {"Trader@Example.com", std::nullopt, "", recipient},
      {"Trader@Example.com", "ops@example.com", "OPS@example.com", ""},
      {"Trader@Example.com", "ops@example.com", "thief@example.com", recipient},
      {"", std::nullopt, "", recipient},
      {"", "ops@example.com", "ops@example.com", ""},
      {std::nullopt, std::nullopt, "trader@example.com", no_session},
      {std::nullopt, "ops@example.com", "ops@example.com", no_session},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.to) + " / " + c.own.value_or("(no session)"));
    own_address = c.own;
    // The operator's address belongs to the service's configuration, so each row needs a new
    // service and a new dispatcher.
    auto d = dispatcher_with(mail::EmailService::create(
        mail::EmailConfig{mail::EmailConfig::endpoint_for(relay.base_url()), c.admin}, clock));
    relay.clear_requests();
    const auto r = call(*d, "send_email_alert", alert({{"toEmail", c.to}}));
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok) << r.error;
      ASSERT_EQ(sends().size(), 1u);
      EXPECT_EQ(nlohmann::json::parse(sends()[0].body)["to"], c.to);
    } else {
      EXPECT_EQ(r.error, c.error);
      EXPECT_TRUE(sends().empty());
    }
  }
}

TEST_F(EmailCommands, AttachmentsGoOnlyToTheLoggedInUserAndArgumentsAreBounded) {
  auto d = dispatcher_with(service);
  const std::string refused = "Attachments can only be sent to the logged-in user's e-mail address";
  EXPECT_EQ(call(*d, "send_email_with_attachment", attachment({{"toEmail", "thief@example.com"}})).error, refused);
  auto two = two_attachments();
  two["toEmail"] = "thief@example.com";
  EXPECT_EQ(call(*d, "send_email_with_two_attachments", two).error, refused);
  // The dispatcher stays the same; the reset works because the address is asked for on each call.
  // Unlike the alert, an attachment gets the same refusal without a session as with a wrong
  // recipient.
  own_address.reset();
  EXPECT_EQ(call(*d, "send_email_with_attachment", attachment()).error, refused) << "no session, no attachment";
  // The address has to match again, so that the rows below can fail only because of their
  // arguments.
  own_address = "trader@example.com";

  struct Case {
    const char* command;
    nlohmann::json args;
    const char* key;
  };
  // Each oversized value is one byte above its limit, the shortest length that must be refused.
  // The last two rows cover a value of the wrong type and a missing key.
  const std::vector<Case> cases = {
      {"send_email_with_attachment", attachment({{"attachmentName", "../../etc/passwd"}}), "attachmentName"},
      {"send_email_with_attachment", attachment({{"attachmentName", ".hidden"}}), "attachmentName"},
      {"send_email_with_attachment", attachment({{"attachmentName", ""}}), "attachmentName"},
      {"send_email_with_attachment",
       attachment({{"attachmentBase64", std::string(history::kMaxAttachmentBytes + 1, 'A')}}), "attachmentBase64"},
      {"send_email_alert", alert({{"message", std::string(history::kMaxMessageBytes + 1, 'm')}}), "message"},
      {"send_email_alert", alert({{"subject", std::string(history::kMaxSubjectBytes + 1, 's')}}), "subject"},
      {"send_email_alert", alert({{"toEmail", 5}}), "toEmail"},
      {"send_email_to_admin", {{"subject", "s"}}, "message"},
  };
  for (const auto& c : cases) {
    const auto r = call(*d, c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_TRUE(r.error.starts_with(std::string("invalid args `") + c.key + "`")) << r.error;
    EXPECT_LT(r.error.size(), 300u) << "the value is not echoed";
  }
  // Nothing was cleared in this test, so this covers the refused recipients as well as the bad
  // arguments.
  EXPECT_TRUE(sends().empty());
}

}  // namespace
}  // namespace norvane::testing
