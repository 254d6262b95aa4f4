#pragma once
// The web part's login: POST {base}/api/auth?op=login with {username, password}, the session it
// gets back stored in the token file, and the reply's `data` member answered as compact JSON
// text without `refresh_token` (the refresh token stays native, in the token file).
//
// Contract: throws AuthError "Login proxy request failed: {cause}", "Login API returned error:
// {status} - {body}", "Failed to parse login response: {cause}", "Login successful but no data
// found in response". A `data` that does not read as the login record, and a failed save, are
// logged and leave the token file as it was; the command still answers. The password and the
// tokens are registered with the log's redaction before anything can log them.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/http.hpp"
#include "platform/runtime.hpp"

namespace norvane::auth {

// The account-service proxies' shared client: 10 s per request, 5 s to connect, never a proxy.
// Built on first use.
[[nodiscard]] std::shared_ptr<platform::HttpClient> proxy_http_client();

// The Authorization value for a session token: "Bearer " is put in front unless the token already
// begins with it. nullopt for a token holding CR, LF or NUL, which would split or cut the header.
[[nodiscard]] std::optional<std::string> bearer_value(std::string_view token);

// One call of the account-service proxies: the configured base (settings::account_api_base, read
// at each call) followed by `path_and_query`, whose values the caller has percent-encoded; sent
// through proxy_http_client() with Authorization from bearer_value when `token` is given and the
// JSON content type when `json_body` is. Throws AuthError("Token holds a line break") before
// anything is sent, and platform::HttpError when no answer arrives.
struct ServiceRequest {
  platform::HttpMethod method;
  std::string path_and_query;
  std::optional<std::string> token;
  std::optional<std::string> json_body;
};
platform::Task<platform::HttpResponse> send_service_request(ServiceRequest request);

platform::Task<std::string> perform_api_login_proxy(std::shared_ptr<platform::HttpClient> client, std::string base_url,
                                                    std::string user_code, std::string password,
                                                    std::shared_ptr<platform::Clock> clock = platform::default_clock());

}  // namespace norvane::auth
