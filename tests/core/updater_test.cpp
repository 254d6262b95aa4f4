/*
 * Tests the updater from version text to a started installer. The first tests call the pure parts
 * directly: version parsing and ordering, the verdict on a probe answer, and Ed25519 signature
 * checks. The fixture then runs whole updates against a loopback server, with a fresh key pair and
 * a private temporary directory. An update picks the AppImage or the package, downloads it,
 * fetches the .sig next to it, verifies, starts the installer and quits. Recorded requests,
 * spawned commands, quit counts and leftover files show how far a run got before it was refused.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <compare>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/loopback_server.hpp"
#include "core/updater.hpp"
#include "platform/crypto.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"
#include "platform/runtime.hpp"
#include "support/platform/log_capture.hpp"
#include "support/signing_key.hpp"

namespace fs = std::filesystem;
using namespace norvane;
using fakes::LoopbackServer;
using fakes::Response;

namespace {

// ---- versions ------------------------------------------------------------------------------

TEST(CompareVersions, OrdersByNumberNotText) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering want;
  };
  // Pairs where text order or narrow arithmetic would go wrong: as text 9.7.5 sorts after 9.7.10,
  // and 4294967295 is the largest unsigned 32-bit value. A plus sign and leading zeros do not
  // change a number, so +1.02.3 equals 1.2.3.
  const Case cases[] = {
      {"1.10.0", "1.9.9", std::strong_ordering::greater},
      {"1.0.0", "1.0.0", std::strong_ordering::equal},
      {"+1.02.3", "1.2.3", std::strong_ordering::equal},
      {"0.9.9", "1.0.0", std::strong_ordering::less},
      {"2.0.0", "1.99.99", std::strong_ordering::greater},
      {"1.2.4294967295", "1.2.4294967294", std::strong_ordering::greater},
      {"9.7.5", "9.7.10", std::strong_ordering::less},
  };
  for (const auto& c : cases) EXPECT_EQ(updater::compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(CompareVersions, RefusesAnythingButThreeUnsignedNumbers) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The number of pieces is judged first: without exactly three, the general format error is
  // given. With three, the first bad piece names the error, so 1.2/3.4 splits into 1, 2/3 and 4
  // and fails on minor. 4294967296 is one past the 32-bit limit.
  const Case cases[] = {
      // A refused text is never echoed, whatever the page put into it.
      {"1.2", updater::kVersionFormatError},
      {"1.2.3.4", updater::kVersionFormatError},
      {"abc", updater::kVersionFormatError},
      {"{\"apiKey\":\"K\",\"secretKey\":\"TOPSECRET\"}", updater::kVersionFormatError},
      {"SECRETSECRET123_SECRETSECRET123", updater::kVersionFormatError},
      {"1.2\n\x01", updater::kVersionFormatError},
      {"ééééééééé", updater::kVersionFormatError},
      {"v1.2.3", "Invalid major version"},
      {"-1.2.3", "Invalid major version"},
      {"1..3", "Invalid minor version"},
      {"1.2.3 ", "Invalid patch version"},
      {"1.2.4294967296", "Invalid patch version"},
      {"1.2.+", "Invalid patch version"},
      {"1.2/3.4", "Invalid minor version"},
  };
  for (const auto& c : cases) {
    try {
      (void)updater::parse_version(c.text);
      // Reached when the parser returns normally, which would otherwise let a wrongly accepted
      // text pass unnoticed.
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const updater::VersionError& e) {
      EXPECT_STREQ(e.what(), c.error) << c.text;
    }
  }
}

TEST(VersionCompatibility, OlderThanMinimumIsFlaggedAndLogged) {
  // The level is set explicitly so the test does not depend on the default log settings.
  log::configure("norvane::updater=info");
  log::Capture capture;
  const auto old = updater::check_version_compatibility("0.9.9");
  EXPECT_FALSE(old.is_compatible);
  EXPECT_TRUE(capture.contains("❌ VERSION UYUMSUZ: 0.9.9 < 1.0.0"));
  log::configure("");

  EXPECT_EQ(json::dump(json::to_ordered(updater::check_version_compatibility("1.0.0"))),
            R"({"is_compatible":true,"current_version":"1.0.0","minimum_version":"1.0.0","download_url":""})");
  // The caller's own spelling is kept, although +01.0.0 compares equal to the minimum 1.0.0.
  EXPECT_EQ(updater::check_version_compatibility("+01.0.0").current_version, "+01.0.0");
  EXPECT_THROW((void)updater::check_version_compatibility("abc"), updater::VersionError);
}

TEST(ProbeJudge, HeaderCasesAServerMayAnswer) {
  using std::nullopt;
  using O = std::optional<std::string>;
  struct Case {
    bool head;
    int status;
    O type, length;
    bool want;
  };
  // Status and HTML type can reject either method, but length matters for GET alone. There 1000000
  // is still too small and 1000001 passes, while a length of 0 passes just like a missing one.
  // HTML is recognised in upper case and with a charset behind it.
  const Case cases[] = {
      {true, 200, O("application/octet-stream"), O("5"), true},  // HEAD: length never counts
      {true, 200, O("text/html; charset=utf-8"), nullopt, false},
      {false, 200, O("TEXT/HTML"), O("5000000"), false},
      {false, 200, nullopt, nullopt, true},
      {false, 200, nullopt, O("0"), true},
      {false, 200, nullopt, O("1000000"), false},
      {false, 200, nullopt, O("1000001"), true},
      {false, 200, O("text/h\x01tml"), O("2000000"), true},  // invalid header text counts as empty
      {false, 404, nullopt, O("2000000"), false},
      {true, 301, nullopt, nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(updater::judge_probe_answer(c.head, c.status, c.type, c.length), c.want)
        << c.head << " " << c.status << " " << c.type.value_or("-") << " " << c.length.value_or("-");
  }
}

// ---- the update location --------------------------------------------------------------------

using test::KeyPair;

TEST(Signature, RawAndPemKeysRawAndBase64Signatures) {
  KeyPair kp;
  ASSERT_TRUE(kp.key);
  const std::string msg = "installer bytes";
  const std::string sig = kp.sign(msg);
  EXPECT_TRUE(updater::verify_signature(kp.public_base64(), sig, msg));
  // The signature may arrive as raw bytes or as base64 with a trailing newline, and the key as
  // bare base64 or PEM.
  EXPECT_TRUE(updater::verify_signature(kp.public_pem(), crypto::base64_encode(sig) + "\n", msg));
  EXPECT_FALSE(updater::verify_signature(kp.public_base64(), sig, msg + "!"));
  EXPECT_FALSE(updater::verify_signature(kp.public_base64(), "short", msg));
  KeyPair other;
  EXPECT_FALSE(updater::verify_signature(other.public_base64(), sig, msg));
  // An unusable key throws, whereas a signature that is too short or does not match returns false.
  // Callers have to handle both outcomes.
  EXPECT_THROW((void)updater::verify_signature("", sig, msg), updater::UpdateError);
  EXPECT_THROW((void)updater::verify_signature("bm90IGEga2V5", sig, msg), updater::UpdateError);
}

// Gives each test its own server, keys and temporary directory, and a config wired to them. Spawn
// and quit are replaced by recorders, so an update can run to its end without starting a program
// or ending the test process. Tests change config_ before the call to reach a refusal or the real
// start.
class UpdateServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing X characters in place, so it needs a writable buffer, and
    // templ holds the final name afterwards.
    std::string templ = (fs::temp_directory_path() / "updater-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    tmp_ = templ;
    config_.base_url = server_.base_url();
    config_.temp_dir = tmp_;
    config_.public_key = keys_.public_base64();
    // Program and arguments go into one flat list, so a command with one argument adds two
    // entries.
    config_.spawn = [this](const std::string& program, const std::vector<std::string>& args) {
      spawned_.push_back(program);
      for (const auto& a : args) spawned_.push_back(a);
    };
    // A coroutine lambda reaches its captures through the closure object, so the closure has to
    // outlive the task it returns.
    config_.quit = [this]() -> platform::Task<void> {
      ++quits_;
      co_return;
    };
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }

  static constexpr const char* kAppImage = "/downloads/NORVANE_9.8.0_amd64.AppImage";
  static constexpr const char* kDeb = "/downloads/NORVANE_9.8.0_amd64.deb";

  bool exists(const std::string& version = "9.8.0") {
    return rt_.block_on(updater::check_update_file_exists(config_, version));
  }
  // Turns the outcome into text for comparison. A run without an error gives "<no error>", which
  // no expected message matches, and exceptions of other types still escape and fail the test.
  std::string update_error(const std::string& version = "9.8.0") {
    try {
      rt_.block_on(updater::trigger_app_update(config_, version));
    } catch (const updater::UpdateError& e) {
      return e.what();
    }
    return "<no error>";
  }
  // Registers HEAD and GET together because the updater may probe with one and download with the
  // other. The handlers hold copies of body and type, since they run after this function has
  // returned. Tests call it again on the same path to change the answer.
  void serve(const std::string& path, std::string body, std::string type = "application/octet-stream") {
    server_.route("HEAD", path, [type](const fakes::Request&) { return Response::text(200, "", type); });
    server_.route("GET", path, [body, type](const fakes::Request&) { return Response::text(200, body, type); });
  }
  // Files left in the private download directories.
  std::vector<fs::path> downloads() const {
    std::vector<fs::path> out;
    for (const auto& d : fs::directory_iterator(tmp_)) {
      if (d.path().filename() == "installer-ran") continue;  // the stub installer's own marker
      EXPECT_TRUE(d.path().filename().string().starts_with("norvane-update-"));
      // Masking with perms::all compares just the permission bits: the directory must be 0700,
      // closed to group and others.
      EXPECT_EQ(fs::status(d.path()).permissions() & fs::perms::all, fs::perms::owner_all);
      for (const auto& f : fs::directory_iterator(d.path())) out.push_back(f.path());
    }
    return out;
  }

  // Everything left in the temporary directory but the stub installer's marker.
  std::vector<fs::path> left() const {
    std::vector<fs::path> out;
    for (const auto& d : fs::directory_iterator(tmp_))
      if (d.path().filename() != "installer-ran") out.push_back(d.path());
    return out;
  }

  // Must exist before the helpers run, since they drive the updater's tasks to completion on it
  // through block_on.
  platform::Runtime rt_{2};
  LoopbackServer server_;
  KeyPair keys_;
  fs::path tmp_;
  updater::UpdaterConfig config_;
  std::vector<std::string> spawned_;
  int quits_ = 0;
};

TEST_F(UpdateServerTest, AppImageMissingFallsBackToThePackage) {
  // The AppImage path has no route, so its HEAD fails and the package is chosen. The package gets
  // a single HEAD because it is the fallback and is not tried during the choice.
  server_.route("HEAD", kDeb,
                [](const fakes::Request&) { return Response::text(200, "", "application/vnd.debian.binary-package"); });
  EXPECT_TRUE(exists());
  const auto heads = server_.requests("HEAD", kDeb);
  EXPECT_EQ(heads.size(), 1u);
  EXPECT_EQ(server_.requests("HEAD", kAppImage).size(), 1u);
  EXPECT_TRUE(server_.requests("GET", kDeb).empty()) << "a 2xx HEAD answer is judged on its own";
}

TEST_F(UpdateServerTest, HeadNotAllowedJudgesTheGetAnswer) {
  struct Case {
    std::size_t body;
    bool want;
  };
  // The 405 answer to HEAD makes the updater send a GET, where body size does count. The sizes
  // cover zero and both sides of the 1000000 limit.
  for (const Case c : {Case{0, true}, Case{1'000'000, false}, Case{1'000'001, true}}) {
    server_.route("HEAD", kDeb, [](const fakes::Request&) { return Response::text(405, ""); });
    // The size is copied into the handler because the loop variable is gone before the fixture's
    // routes are.
    server_.route("GET", kDeb, [n = c.body](const fakes::Request&) {
      return Response::text(200, std::string(n, 'x'), "application/octet-stream");
    });
    EXPECT_EQ(exists(), c.want) << c.body;
  }
}

TEST_F(UpdateServerTest, HtmlErrorPagesAndUnreachableServersAnswerFalse) {
  server_.route("HEAD", kAppImage,
                [](const fakes::Request&) { return Response::text(200, "", "text/html; charset=utf-8"); });
  // The 200 status is enough to choose the AppImage, but the HTML type then fails the probe. There
  // is no second fallback to the package at that point.
  EXPECT_FALSE(exists());
  EXPECT_EQ(server_.requests("HEAD", kAppImage).size(), 2u) << "the AppImage was chosen, then probed";

  server_.stop();
  // A refused connection is reported as false, not thrown.
  EXPECT_FALSE(exists());
}

TEST_F(UpdateServerTest, RefusedVersionsSendNothing) {
  // Versions end up in a URL path and a file name, so slashes, query text, empty pieces and counts
  // of one or five are refused. The checks after the loop show this happens before any network or
  // disk work.
  for (const char* v : {"1.2/../3", "../../etc/passwd", "9.8.0/x", "9", "9.8.0.1.2", "9..8", "9.8.", "9.8.0?x=1"}) {
    EXPECT_THROW((void)exists(v), updater::UpdateError) << v;
    EXPECT_TRUE(update_error(v).starts_with("Refused update version: ")) << v;
  }
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(UpdateServerTest, TwoToFourPieceVersionsAreLookedFor) {
  // File names accept two to four pieces, a wider range than parse_version, which insists on
  // three.
  for (const char* v : {"9.8", "9.8.0.1"}) {
    serve(std::string("/downloads/NORVANE_") + v + "_amd64.deb", "package");
    EXPECT_TRUE(exists(v)) << v;
  }
}

TEST_F(UpdateServerTest, NoExitRoadRefusesBeforeAnyRequest) {
  // Without a way to quit, the update would download an installer and then stay running beside it,
  // so it is refused up front.
  config_.quit = nullptr;
  EXPECT_EQ(update_error(), "Update refused: the program has no exit road for the installer");
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(UpdateServerTest, NoSigningKeyRefusesBeforeAnyRequest) {
  config_.public_key.reset();
  EXPECT_EQ(update_error(), "Update refused: no update signing key is configured (NORVANE_UPDATE_PUBKEY)");
  // A key that is present but malformed gets its own message, and is also detected before the
  // first request.
  config_.public_key = "not a key";
  EXPECT_EQ(update_error(), "Update refused: NORVANE_UPDATE_PUBKEY is not an Ed25519 public key");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(UpdateServerTest, GoodSignatureStartsTheInstallerAndQuits) {
  // The marker sits inside the fixture's directory so TearDown removes it, which is why
  // downloads() and left() skip that name.
  const fs::path marker = tmp_ / "installer-ran";
  const std::string script = "#!/bin/sh\necho ran > '" + marker.string() + "'\n";
  serve(kAppImage, script);
  // Signs the exact script bytes that are served. Changing the script without signing it again
  // would make verification fail.
  serve(std::string(kAppImage) + ".sig", crypto::base64_encode(keys_.sign(script)) + "\n", "text/plain");
  config_.spawn = nullptr;  // the real detached start

  rt_.block_on(updater::trigger_app_update(config_, "9.8.0"));
  EXPECT_EQ(quits_, 1);
  const auto files = downloads();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), "NORVANE_9.8.0_amd64.AppImage");
  // The file needs its execute bits before it can be started directly, unlike a package handed to
  // another program.
  EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  // The installer runs on its own; wait for its mark rather than for a time.
  for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(UpdateServerTest, PackageGoesToXdgOpen) {
  const std::string pkg = "debian package bytes";
  serve(kDeb, pkg);
  // Served as raw signature bytes, the other accepted form besides the base64 used for the
  // AppImage.
  serve(std::string(kDeb) + ".sig", keys_.sign(pkg));
  rt_.block_on(updater::trigger_app_update(config_, "9.8.0"));
  // One program name plus one path, with no further arguments.
  ASSERT_EQ(spawned_.size(), 2u);
  EXPECT_EQ(spawned_[0], "xdg-open");
  EXPECT_TRUE(spawned_[1].ends_with("/NORVANE_9.8.0_amd64.deb"));
  EXPECT_EQ(quits_, 1);
}

TEST_F(UpdateServerTest, BadOrMissingSignatureDeletesTheDownloadAndStartsNothing) {
  const std::string script = "#!/bin/sh\nexit 0\n";
  serve(kAppImage, script);
  // A well-formed signature from a different key, so the failure comes from the key and not from
  // the signature's shape.
  KeyPair stranger;
  serve(std::string(kAppImage) + ".sig", stranger.sign(script));
  EXPECT_EQ(update_error(), "Update signature verification failed: the downloaded installer was deleted");
  EXPECT_TRUE(left().empty()) << "neither the installer nor its private directory stays";

  // Replaces the signature answer while the installer stays available, so the run downloads again
  // and then fails at the next step.
  server_.route("GET", std::string(kAppImage) + ".sig", [](const fakes::Request&) { return Response::text(404, ""); });
  EXPECT_EQ(update_error(), "Update signature missing: 404");
  EXPECT_TRUE(left().empty());

  // A signature of other bytes from the right key.
  serve(std::string(kAppImage) + ".sig", keys_.sign(script + "tampered"));
  EXPECT_TRUE(update_error().starts_with("Update signature verification failed"));
  EXPECT_TRUE(left().empty());

  EXPECT_TRUE(spawned_.empty());
  EXPECT_EQ(quits_, 0);
}

TEST_F(UpdateServerTest, FailedDownloadsKeepTheProgramRunningAndLeaveNothingBehind) {
  // With no routes at all the package is the fallback, and its GET gives the 404. The signature is
  // not requested after a failed download.
  EXPECT_EQ(update_error(), "Download failed with status: 404 Not Found");
  EXPECT_TRUE(left().empty()) << "no empty installer file, no private directory";
  EXPECT_TRUE(server_.requests("GET", std::string(kDeb) + ".sig").empty());

  // Cut off after the headers: the partial download goes too.
  server_.route("HEAD", kAppImage,
                [](const fakes::Request&) { return Response::text(200, "", "application/octet-stream"); });
  // The status and headers look fine here, so the error appears while the body is being read and
  // carries a different message from a bad status.
  server_.route("GET", kAppImage, [](const fakes::Request&) {
    auto r = Response::text(200, std::string(4096, 'x'), "application/octet-stream");
    r.fault = Response::Fault::close_after_headers;
    return r;
  });
  const std::string cut = update_error();
  EXPECT_TRUE(cut.starts_with("Failed to read response bytes: ")) << cut;
  EXPECT_TRUE(left().empty());
  EXPECT_TRUE(server_.requests("GET", std::string(kAppImage) + ".sig").empty());

  // With the server gone the connection itself fails, which gives the third kind of download
  // error.
  server_.stop();
  EXPECT_TRUE(update_error().starts_with("Failed to download file: "));
  EXPECT_TRUE(left().empty());
  EXPECT_EQ(quits_, 0);
  EXPECT_TRUE(spawned_.empty());
}

}  // namespace
