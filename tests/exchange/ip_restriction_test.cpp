/*
 * Checks how an exchange error is recognised as an address restriction and which alerts follow
 * from it. An error text is first matched against fixed markers; a match raises one event for the
 * web part and one for WhatsApp every time, and an e-mail at most once per address pair and hour.
 * The fixture adds a fake account service, which receives the e-mails, to the exchange, clock and
 * event recorder it inherits. Events and e-mails arrive from other threads, so the tests wait for
 * them before they compare.
 */
#include <gtest/gtest.h>

#include <thread>

#include "account/fake_account.hpp"
#include "ban_fixture.hpp"
#include "exchange/ip_restriction.hpp"
#include "mail/email_service.hpp"
#include "support/platform/log_capture.hpp"

namespace norvane::testing {
namespace {

using namespace std::chrono_literals;

TEST(IpRestriction, MarkersAreMatchedExactly) {
  struct Row {
    const char* text;
    bool restriction;
  };
  // A marker may stand anywhere in the text: "-20145" matches because it contains "-2014". Letter
  // case counts, so the lower-case name does not match.
  const Row rows[] = {
      {R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})", true},
      {"code -20145 inside a longer number", true},
      {"-2014 key format", true},
      {"IP_RESTRICTED", true},
      {"IP_WHITELIST_REQUIRED for this key", true},
      {"ip_not_whitelisted", false},
      {R"({"code":-1021,"msg":"Timestamp outside"})", false},
  };
  for (const auto& row : rows) EXPECT_EQ(binance::is_ip_restriction_error(row.text), row.restriction) << row.text;
}

TEST(IpRestriction, EmailBodyIsPlainTextLinesShowingOnlyValidAddresses) {
  EXPECT_TRUE(binance::is_ipv4_text("85.10.0.255"));
  // An address needs exactly four numbers from 0 to 255, without leading zeros, spaces or anything
  // after the last one.
  for (const char* bad : {"", "256.1.1.1", "1.2.3", "1.2.3.4.5", "01.2.3.4", "1.2.3.4 ", "1.2.3.4<b>", "::1"})
    EXPECT_FALSE(binance::is_ipv4_text(bad)) << bad;

  // The old value is not a valid address, so the body shows "Bilinmiyor" in its place and none of
  // the given text gets in.
  const std::string body = binance::ip_change_email_body("<script>alert(1)</script>", "85.10.1.2");
  EXPECT_EQ(body,
            "Hello,\n\nThe IP address of the computer running NorVane has changed.\n\n"
            "Old IP Address: Bilinmiyor\nNew IP Address: 85.10.1.2\n\n"
            "You need to update your Binance API whitelist settings. The bot will not be able to trade until you add "
            "the new IP address to the API whitelist.\n\n"
            "If this change was not authorized by you, please check your security settings.\n\n"
            "Best regards,\nNorVane Team");
  // Read as plain text: no markup and no entities.
  for (const char* markup : {"<", ">", "&"}) EXPECT_EQ(body.find(markup), std::string::npos) << markup;
}

class IpAlerts : public BanFixture {
 protected:
  // Waits (real time, for the relay's own thread) until n e-mails were accepted.
  std::size_t emails_once(std::size_t n) {
    // Polls up to 1000 times with 10 ms between, about 10 s at most. On a timeout the current
    // count is returned, so the caller's comparison reports the shortfall.
    for (int i = 0; i < 1000 && account.sent_emails().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return account.sent_emails().size();
  }

  IpAlerts() {
    mail::EmailConfig config;
    config.api_url = mail::EmailConfig::endpoint_for(account.base_url());
    rt.block_on(
        client->set_email_service(std::make_shared<mail::EmailService>(config, platform::HttpClient::create(), clock)));
    rt.block_on(client->set_user_email("trader@example.com"));
  }

  // A -2015 answer from the exchange, handed to the alerts as the caller would.
  bool restricted_request() {
    // Queues the refusal for the signed request that request() sends next; its error text is then
    // what the alerts examine.
    fake.enqueue("GET", fakes::kFuturesTestSignedPath, fakes::exchange_error(401, -2015, fakes::kMsgInvalidApiKey));
    const std::string error = request();
    EXPECT_NE(error.find("-2015"), std::string::npos) << error;
    return rt.block_on(alerts.check_and_handle(*client, error));
  }

  fakes::FakeAccountService account;
  binance::IpRestrictionAlerts alerts{clock, "905551112233"};
};

TEST_F(IpAlerts, RestrictionRaisesBothEventsAndOneEscapedEmailPerAddressPairAndHour) {
  // The old address carries markup. The mail checked below equals the one for an empty old
  // address, so the value was replaced and not escaped.
  rt.block_on(client->set_ip_addresses("10.0.0.1\"><img src=x>", "85.10.1.2"));
  ASSERT_TRUE(restricted_request());

  ASSERT_TRUE(events->wait_for("ip-restriction-detected", 1));
  ASSERT_TRUE(events->wait_for("whatsapp-ip-alert", 1));
  const auto web = events->last("ip-restriction-detected");
  EXPECT_NE(web.at("error").get<std::string>().find("-2015"), std::string::npos);
  EXPECT_EQ(web.at("timestamp"), now_ms());
  const auto whatsapp = events->last("whatsapp-ip-alert");
  EXPECT_EQ(whatsapp.at("phoneNumber"), "905551112233");
  EXPECT_EQ(whatsapp.at("errorMessage"), "Binance API IP Kısıtlaması: " + web.at("error").get<std::string>());

  ASSERT_EQ(emails_once(1), 1u);
  auto mails = account.sent_emails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].at("to"), "trader@example.com");
  EXPECT_EQ(mails[0].at("subject"), binance::kIpChangeSubject);
  EXPECT_EQ(mails[0].at("body"), binance::ip_change_email_body("", "85.10.1.2"));

  // The poll fails again 30 s later: the events repeat, the e-mail does not.
  advance(30s);
  ASSERT_TRUE(restricted_request());
  ASSERT_TRUE(events->wait_for("ip-restriction-detected", 2));
  ASSERT_TRUE(events->wait_for("whatsapp-ip-alert", 2));

  // After the hour the same pair may be mailed again; exactly one more arrives.
  advance(1h);
  ASSERT_TRUE(restricted_request());
  ASSERT_TRUE(events->wait_for("ip-restriction-detected", 3));
  // The third restriction comes 1 h 30 s after the first. Two e-mails for three restrictions means
  // the repeat after 30 s sent none, and the request count confirms it at the server.
  EXPECT_EQ(emails_once(2), 2u);
  EXPECT_EQ(account.server().request_count(), 2u);
}

TEST_F(IpAlerts, WithoutAUserAddressOnlyTheEventsGoOut) {
  // A second client on the same state, given events and an e-mail service but no user address, so
  // the missing address is what stops the mail.
  auto bare = std::make_shared<binance::BinanceClient>(state);
  rt.block_on(bare->set_app_handle(events));
  mail::EmailConfig config;
  config.api_url = mail::EmailConfig::endpoint_for(account.base_url());
  rt.block_on(
      bare->set_email_service(std::make_shared<mail::EmailService>(config, platform::HttpClient::create(), clock)));
  log::Capture capture;
  // The bare upper-case marker is enough without any error code, and the call still returns true
  // although no mail can go out.
  EXPECT_TRUE(rt.block_on(alerts.check_and_handle(*bare, "IP_NOT_WHITELISTED")));
  EXPECT_TRUE(
      capture.contains("⚠️ IP değişikliği e-postası gönderilemedi: Kullanıcı e-posta adresi bulunamadı"));
  ASSERT_TRUE(events->wait_for("ip-restriction-detected", 1));
  ASSERT_TRUE(events->wait_for("whatsapp-ip-alert", 1));
  EXPECT_EQ(account.server().request_count(), 0u);

  EXPECT_FALSE(rt.block_on(alerts.check_and_handle(*bare, "ip_not_whitelisted")));
  EXPECT_EQ(events->count("ip-restriction-detected"), 1u);
}

}  // namespace
}  // namespace norvane::testing
