// The e-mail service against the fake account service's relay.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "account/fake_account.hpp"
#include "mail/email_service.hpp"
#include "platform/log.hpp"
#include "support/platform/log_capture.hpp"
#include "support/platform/manual_clock.hpp"

namespace norvane::mail {
namespace {

using namespace std::chrono_literals;
using platform::Task;

// The members depend on their order: the service is built from the relay's address and the clock,
// so both come before it and outlive it. Retry pauses run on the manual clock, while waits on
// futures use real time.
class EmailServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  platform::Runtime runtime{2};
  fakes::FakeAccountService relay;
  std::shared_ptr<EmailService> service =
      EmailService::create(EmailConfig{EmailConfig::endpoint_for(relay.base_url()), std::nullopt}, clock);

  // Runs the send on the runtime; the future holds "" on success or the error text.
  std::future<std::string> start(Task<void> send) {
    auto done = std::make_shared<std::promise<std::string>>();
    auto result = done->get_future();
    // The task and the promise are parameters, not captures, so they live in the coroutine frame.
    // Captures would die with the temporary lambda while the send is still suspended.
    runtime.spawn([](Task<void> t, std::shared_ptr<std::promise<std::string>> p) -> Task<void> {
      try {
        co_await std::move(t);
        p->set_value("");
      } catch (const EmailError& e) {
        p->set_value(e.what());
      }
    }(std::move(send), done));
    return result;
  }
  // For sends that finish without the manual clock being moved; one that pauses for a retry must
  // use start() and advance the clock.
  std::string run(Task<void> send) {
    auto f = start(std::move(send));
    EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
    return f.get();
  }
  std::vector<fakes::Request> sends() const { return relay.requests("POST", "/api/email", "send"); }
};

TEST(EmailConfig, EndpointUnderApiUrl) {
  EXPECT_EQ(EmailConfig::endpoint_for("http://127.0.0.1:9"), "http://127.0.0.1:9/api/email?op=send");
  // All trailing slashes are dropped, not just one, and an empty base leaves the bare path.
  EXPECT_EQ(EmailConfig::endpoint_for("http://127.0.0.1:9///"), "http://127.0.0.1:9/api/email?op=send");
  EXPECT_EQ(EmailConfig::endpoint_for(""), "/api/email?op=send");

  ::setenv("API_URL", "http://127.0.0.1:9/", 1);
  ::unsetenv("ADMIN_EMAIL");
  const auto c = EmailConfig::from_env();
  EXPECT_EQ(c.api_url, "http://127.0.0.1:9/api/email?op=send");
  EXPECT_FALSE(c.admin_email.has_value());
  ::unsetenv("API_URL");
  // Without API_URL a default base applies; only the path and query are checked, so the test does
  // not depend on the default host.
  EXPECT_TRUE(EmailConfig::from_env().api_url.ends_with("/api/email?op=send"));
}

TEST_F(EmailServiceTest, PlainSendPostsTheBodyInKeyOrder) {
  EXPECT_EQ(run(service->send_email("trader@example.com", "Subject \"1\"", "line1\nline2")), "");
  const auto reqs = sends();
  ASSERT_EQ(reqs.size(), 1u);
  // The whole text is compared, which pins the alphabetical key order as well as the escaping. In
  // the raw string \n is a backslash and an n, as JSON writes a line break.
  EXPECT_EQ(reqs[0].body,
            R"({"body":"line1\nline2","isHtml":false,"subject":"Subject \"1\"","to":"trader@example.com"})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(reqs[0].header("Authorization").has_value());
  EXPECT_FALSE(reqs[0].header("Cookie").has_value());
}

TEST_F(EmailServiceTest, StatusDecidesSuccess) {
  struct Case {
    unsigned status;
    const char* body;
    const char* expected;
  };
  // 299 and 300 sit on either side of the success limit. An empty error body still leaves the
  // prefix with its trailing space.
  const Case cases[] = {
      {201, "{}", ""},
      {299, "", ""},
      {300, "moved", "Email API error: moved"},
      {500, "", "Email API error: "},
      {404, "nope", "Email API error: nope"},
  };
  for (const auto& c : cases) {
    relay.enqueue("POST", "/api/email", "send", fakes::Response::text(c.status, c.body));
    EXPECT_EQ(run(service->send_email("a@b.c", "s", "b")), c.expected) << c.status;
  }
}

TEST_F(EmailServiceTest, UnreachableRelayIsTheTransportError) {
  // The connection is refused, so no status or body exists and the caller gets one set text.
  auto dead = EmailService::create(EmailConfig{EmailConfig::endpoint_for("http://127.0.0.1:1"), {}}, clock);
  EXPECT_EQ(run(dead->send_email("a@b.c", "s", "b")), "Failed to send email request to API");
}

TEST_F(EmailServiceTest, AdminWithoutAddressFailsAndSendsNothing) {
  EXPECT_EQ(run(service->send_to_admin("s", "b")), "Admin email address is not configured");
  // An empty address counts as not configured, the same as no value at all.
  auto empty = EmailService::create(EmailConfig{EmailConfig::endpoint_for(relay.base_url()), ""}, clock);
  EXPECT_EQ(run(empty->send_to_admin("s", "b")), "Admin email address is not configured");
  // Must come before the configured service sends, since the relay keeps all requests of the test.
  EXPECT_TRUE(sends().empty());
  auto with_admin =
      EmailService::create(EmailConfig{EmailConfig::endpoint_for(relay.base_url()), "admin@example.com"}, clock);
  EXPECT_EQ(run(with_admin->send_to_admin("s", "b")), "");
  ASSERT_EQ(sends().size(), 1u);
  EXPECT_NE(sends()[0].body.find(R"("to":"admin@example.com")"), std::string::npos);
}

TEST_F(EmailServiceTest, AttachmentSendRetriesTwoSecondsApart) {
  // Two queued failures are used up by the first two attempts; the third gets the relay's ordinary
  // success answer.
  relay.enqueue("POST", "/api/email", "send", fakes::Response::text(503, "busy"));
  relay.enqueue("POST", "/api/email", "send", fakes::Response::text(503, "busy"));
  // Created before the send starts, so the warning of the first attempt is captured too.
  log::Capture capture;
  auto result = start(service->send_email_with_attachment("a@b.c", "report", "see file", "QUJD", "trades.xlsx"));
  for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
    ASSERT_TRUE(relay.server().wait_for_requests(attempt, 10s));
    // The pause has to be registered on the clock before it moves. Advancing earlier would leave
    // the later timer waiting for another 2 s that never comes.
    ASSERT_TRUE(clock->wait_for_pending(1));
    EXPECT_EQ(sends().size(), attempt);  // nothing more before the 2 s pause has passed
    clock->advance(2s);
  }
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), "");
  const auto reqs = sends();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].body,
            R"({"attachments":[{"content":"QUJD","filename":"trades.xlsx"}],"body":"see file","isHtml":false,)"
            R"("subject":"report","to":"a@b.c"})");
  EXPECT_TRUE(capture.contains("⚠️ Email API hatası (ekli): Status 503 Service Unavailable - busy (deneme 1/3)"));
  EXPECT_TRUE(capture.contains("(deneme 2/3)"));
}

TEST_F(EmailServiceTest, TwoAttachmentSendFailsWithTheLastErrorAfterThreeAttempts) {
  for (int i = 0; i < 3; ++i) relay.enqueue("POST", "/api/email", "send", fakes::Response::text(502, "gw"));
  auto result =
      start(service->send_email_with_two_attachments("a@b.c", "s", "b", "AA==", "one.xlsx", "Qg==", "two.xlsx"));
  // Three attempts have two pauses between them; the last failure is reported at once, without a
  // further wait.
  for (int pause = 0; pause < 2; ++pause) {
    ASSERT_TRUE(clock->wait_for_pending(1));
    clock->advance(2s);
  }
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  // The caller's text carries the status and body of the last reply but no attempt count, unlike
  // the log lines.
  EXPECT_EQ(result.get(), "Email API hatası (2 ekli): Status 502 Bad Gateway - gw");
  const auto reqs = sends();
  ASSERT_EQ(reqs.size(), 3u);
  // The attachments keep the order of the arguments.
  EXPECT_NE(reqs[0].body.find(R"("attachments":[{"content":"AA==","filename":"one.xlsx"},)"
                              R"({"content":"Qg==","filename":"two.xlsx"}])"),
            std::string::npos);
}

}  // namespace
}  // namespace norvane::mail
