#include "account/fake_account.hpp"

#include <deque>
#include <mutex>
#include <tuple>

namespace norvane::fakes {

namespace {
using RouteKey = std::tuple<std::string, std::string, std::string>;

RouteKey key_of(const Request& req) { return {req.method, req.path, req.query_param("op").value_or("")}; }
}  // namespace

Response account_ok(nlohmann::json data, std::string_view message) {
  nlohmann::json body = {{"success", true}, {"data", std::move(data)}};
  if (!message.empty()) body["message"] = message;
  return Response::json(200, body.dump());
}

Response account_error(unsigned status, std::string_view error) {
  return Response::json(status, nlohmann::json{{"success", false}, {"error", error}, {"message", error}}.dump());
}

struct FakeAccountService::Impl {
  mutable std::mutex mu;
  std::map<RouteKey, Handler> routes;
  std::map<RouteKey, std::deque<Response>> scripts;
  std::vector<nlohmann::json> emails;
  std::map<std::string, nlohmann::json> statuses;
  std::map<std::string, std::string> ips;
  // Last member: destroyed (and its threads joined) before the state its handlers use.
  LoopbackServer server;

  Impl(unsigned short port, std::size_t threads) : server(port, threads) {}

  Response dispatch(const Request& req) {
    Handler handler;
    {
      std::lock_guard lock(mu);
      auto key = key_of(req);
      if (auto it = scripts.find(key); it != scripts.end() && !it->second.empty()) {
        Response r = std::move(it->second.front());
        it->second.pop_front();
        return r;
      }
      if (auto it = routes.find(key); it != routes.end()) handler = it->second;
    }
    if (!handler) return account_error(404, "Not found");
    return handler(req);
  }

  Response send_email(const Request& req) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) return account_error(400, "Invalid JSON body");
    for (const char* field : {"to", "subject", "body"})
      if (!body.contains(field) || !body[field].is_string())
        return account_error(400, std::string("Missing field: ") + field);
    {
      std::lock_guard lock(mu);
      emails.push_back(body);
    }
    return account_ok({{"to", body["to"]}}, "Email sent");
  }

  Response update_status(const Request& req) {
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) return account_error(400, "Invalid JSON body");
    std::string user = req.query_param("userCode").value_or("");
    if (user.empty() && body.contains("userCode") && body["userCode"].is_string()) user = body["userCode"];
    if (user.empty()) return account_error(400, "userCode is required");
    nlohmann::json old_ip = nullptr;
    {
      std::lock_guard lock(mu);
      if (auto it = ips.find(user); it != ips.end()) old_ip = it->second;
      if (body.contains("ipAddress") && body["ipAddress"].is_string()) ips[user] = body["ipAddress"];
      auto& status = statuses[user];
      if (!status.is_object()) status = nlohmann::json::object();
      status.update(body);
    }
    nlohmann::json reply = {{"success", true},
                            {"message", "User status updated"},
                            {"data", {{"userCode", user}}},
                            {"oldIpAddress", old_ip}};
    return Response::json(200, reply.dump());
  }
};

FakeAccountService::FakeAccountService(unsigned short port, std::size_t threads)
    : impl_(std::make_unique<Impl>(port, threads)) {
  impl_->server.set_fallback([impl = impl_.get()](const Request& req) { return impl->dispatch(req); });
  add_route("POST", "/api/email", "send", [impl = impl_.get()](const Request& req) { return impl->send_email(req); });
  add_route("POST", "/api/user", "update-status",
            [impl = impl_.get()](const Request& req) { return impl->update_status(req); });
}

FakeAccountService::~FakeAccountService() { stop(); }

void FakeAccountService::stop() { impl_->server.stop(); }
unsigned short FakeAccountService::port() const { return impl_->server.port(); }
std::string FakeAccountService::base_url() const { return impl_->server.base_url(); }
LoopbackServer& FakeAccountService::server() { return impl_->server; }

void FakeAccountService::add_route(std::string method, std::string path, std::string op, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[{std::move(method), std::move(path), std::move(op)}] = std::move(handler);
}

void FakeAccountService::enqueue(std::string method, std::string path, std::string op, Response response) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts[{std::move(method), std::move(path), std::move(op)}].push_back(std::move(response));
}

std::vector<Request> FakeAccountService::requests() const { return impl_->server.requests(); }

std::vector<Request> FakeAccountService::requests(std::string_view method, std::string_view path,
                                                  std::string_view op) const {
  std::vector<Request> out;
  for (auto& r : impl_->server.requests(method, path))
    if (r.query_param("op").value_or("") == op) out.push_back(std::move(r));
  return out;
}

void FakeAccountService::clear_requests() { impl_->server.clear_requests(); }

std::vector<nlohmann::json> FakeAccountService::sent_emails() const {
  std::lock_guard lock(impl_->mu);
  return impl_->emails;
}

std::optional<nlohmann::json> FakeAccountService::user_status(const std::string& user_code) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->statuses.find(user_code);
  if (it == impl_->statuses.end()) return std::nullopt;
  return it->second;
}

void FakeAccountService::set_user_ip(const std::string& user_code, std::string ip) {
  std::lock_guard lock(impl_->mu);
  impl_->ips[user_code] = std::move(ip);
}

}  // namespace norvane::fakes
