// fake_account [--port N] [--user USERCODE:PASSWORD[:USERNAME]]... [--tokens-out FILE]
//              [--latest-version LATEST[:MINIMUM]] [--downloads DIR] [--download-delay-ms N]
// --tokens-out appends every token issued to FILE, one a line, so an end-to-end run can check
// that the program's log holds none of them. GET /__fake/user-status?userCode=CODE answers the
// fields the program last reported for that user through op=update-status ({} when none), so an
// end-to-end run can see what reached the service. GET /__fake/grid-sessions?userCode=CODE answers
// the user's stored grid-sessions list (JSON, [] when none); POST there with a JSON list as the
// body sets it. GET /ip answers 127.0.0.1 as the public-address echo services do.
// POST /__fake/enqueue {method, path, op, status, body} scripts the next answer of that route
// (see FakeAccountService::enqueue); GET /__fake/device?deviceId=ID answers the device's sync
// document (null when the service does not know the device).
// --latest-version makes GET /api/app/check-version answer those versions (MINIMUM "0.0.0" when
// not given); without it the route is missing, as on a service that has no newer version to
// offer. --downloads DIR serves every regular file of DIR under /downloads/<name> (GET and HEAD),
// so the service stands in for the update location as well; --download-delay-ms holds each GET of
// a download back by N milliseconds, as a real network would (on loopback a download ends within
// the same millisecond it starts).
// Serves the fake account service on 127.0.0.1, prints the bound port on stdout and runs until
// SIGINT or SIGTERM.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "account/fake_account.hpp"
#include "common/program.hpp"

int main(int argc, char** argv) {
  using namespace norvane::fakes;
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    unsigned short port = parse_port(args);
    block_termination_signals();
    FakeAccountService account(port, 2);
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] != "--user") continue;
      auto colon = args[i + 1].find(':');
      if (colon == std::string::npos || colon == 0)
        throw std::invalid_argument("--user takes USERCODE:PASSWORD[:USERNAME]");
      const auto rest = args[i + 1].substr(colon + 1);
      const auto second = rest.find(':');
      account.add_user(args[i + 1].substr(0, colon), rest.substr(0, second),
                       second == std::string::npos ? std::string() : rest.substr(second + 1));
    }
    // The public-address echo the program asks at registration: this machine's loopback address.
    account.add_route("GET", "/ip", "", [](const Request&) { return Response::text(200, "127.0.0.1\n"); });
    account.add_route("GET", "/__fake/user-status", "", [&account](const Request& req) {
      auto status = account.user_status(req.query_param("userCode").value_or(""));
      return Response::json(200, status ? status->dump() : "{}");
    });
    account.add_route("GET", "/__fake/grid-sessions", "", [&account](const Request& req) {
      auto text = account.grid_sessions(req.query_param("userCode").value_or(""));
      return Response::json(200, text ? *text : "[]");
    });
    account.add_route("POST", "/__fake/grid-sessions", "", [&account](const Request& req) {
      auto list = nlohmann::json::parse(req.body, nullptr, false);
      if (!list.is_array()) return Response::json(400, R"({"ok":false})");
      account.set_grid_sessions(req.query_param("userCode").value_or(""), list.dump());
      return Response::json(200, R"({"ok":true})");
    });
    account.add_route("POST", "/__fake/enqueue", "", [&account](const Request& req) {
      const auto j = nlohmann::json::parse(req.body, nullptr, false);
      if (!j.is_object() || !j.contains("method") || !j["method"].is_string() || !j.contains("path") ||
          !j["path"].is_string() || !j.contains("status") || !j["status"].is_number_unsigned())
        return Response::json(400, R"({"ok":false})");
      account.enqueue(j["method"], j["path"], j.value("op", std::string()),
                      Response::json(j["status"].get<unsigned>(), j.value("body", std::string("{}"))));
      return Response::json(200, R"({"ok":true})");
    });
    account.add_route("GET", "/__fake/device", "", [&account](const Request& req) {
      const auto doc = account.device_document(req.query_param("deviceId").value_or(""));
      return Response::json(200, doc ? doc->dump() : "null");
    });
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] != "--latest-version") continue;
      const auto colon = args[i + 1].find(':');
      const nlohmann::json answer{
          {"success", true},
          {"latestVersion", args[i + 1].substr(0, colon)},
          {"minVersion", colon == std::string::npos ? std::string("0.0.0") : args[i + 1].substr(colon + 1)}};
      // The page asks from its own origin.
      account.add_route("GET", "/api/app/check-version", "", [text = answer.dump()](const Request& req) {
        auto r = Response::json(200, text);
        r.with_header("Access-Control-Allow-Origin", req.header("Origin").value_or("*"));
        return r;
      });
    }
    std::chrono::milliseconds download_delay{0};
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] != "--download-delay-ms") continue;
      const long ms = std::stol(args[i + 1]);
      if (ms < 0 || ms > 60000) throw std::invalid_argument("--download-delay-ms takes 0..60000");
      download_delay = std::chrono::milliseconds(ms);
    }
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] != "--downloads") continue;
      for (const auto& entry : std::filesystem::directory_iterator(args[i + 1])) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string path = "/downloads/" + entry.path().filename().string();
        account.add_route("GET", path, "", [body, download_delay](const Request&) {
          if (download_delay.count() > 0) std::this_thread::sleep_for(download_delay);
          return Response::text(200, body, "application/octet-stream");
        });
        account.add_route("HEAD", path, "",
                          [](const Request&) { return Response::text(200, "", "application/octet-stream"); });
      }
    }
    std::ofstream tokens_out;
    std::mutex tokens_mu;
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == "--tokens-out") tokens_out.open(args[i + 1], std::ios::app);
    if (tokens_out.is_open())
      account.on_issue([&](const std::string& t) {
        std::lock_guard lock(tokens_mu);
        tokens_out << t << std::endl;
      });
    std::cout << account.port() << std::endl;
    wait_for_termination_signal();
    account.stop();
  } catch (const std::exception& e) {
    std::cerr << "fake_account: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
