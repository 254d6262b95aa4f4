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
#include <string>

#include "platform/clock.hpp"
#include "platform/runtime.hpp"

namespace norvane::platform {
class HttpClient;
}

namespace norvane::auth {

// The account-service proxies' shared client: 10 s per request, 5 s to connect, never a proxy.
// Built on first use.
[[nodiscard]] std::shared_ptr<platform::HttpClient> proxy_http_client();

platform::Task<std::string> perform_api_login_proxy(std::shared_ptr<platform::HttpClient> client, std::string base_url,
                                                    std::string user_code, std::string password,
                                                    std::shared_ptr<platform::Clock> clock = platform::default_clock());

}  // namespace norvane::auth
