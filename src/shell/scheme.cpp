/*
 * Builds the WebKit context and answers the requests for the program's own scheme. create_context
 * registers serve as the scheme's handler, and WebKit then calls it with each request; every path
 * through serve finishes the request once, with an asset or with an error. The callbacks carry a
 * plain pointer to the Impl, so it must live as long as they can be called.
 */
#include <filesystem>

#include "shell/shell_impl.hpp"

namespace norvane::shell {

namespace fs = std::filesystem;

void Shell::Impl::create_context() {
  std::error_code ec;
  // An existing directory is no error, and the error_code form keeps a failure from throwing.
  fs::create_directories(options.web_data_dir, ec);
  fs::create_directories(options.web_cache_dir, ec);
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", options.web_data_dir.c_str(), "base-cache-directory",
                                      options.web_cache_dir.c_str(), nullptr);
  context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  webkit_web_context_register_uri_scheme(
      context, std::string(kScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Impl*>(self)->serve(request); }, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marked secure so that pages of this scheme are not treated as insecure content, and
  // CORS-enabled so that cross-origin requests to it can be made under the CORS rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());

  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    // The plus turns the lambda into a plain function pointer, which G_CALLBACK can cast. Such a
    // lambda cannot capture, so the Impl comes in as user data.
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       auto* impl = static_cast<Impl*>(self);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, impl->options.config.product_name.c_str());
                       const auto& v = impl->options.config.version;
                       webkit_application_info_set_version(info, static_cast<guint64>(v.major),
                                                           static_cast<guint64>(v.minor),
                                                           static_cast<guint64>(v.patch));
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                          // Automation drives the view of the existing main
                                          // window; no new one is created for it.
                                          Win* main = static_cast<Impl*>(self)->find("main");
                                          return main ? main->view : nullptr;
                                        }),
                                        self);
                     }),
                     this);
  }
}

void Shell::Impl::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  // A uri that does not parse counts as foreign, and g_strcmp0 accepts the null host of a uri that
  // has none.
  const bool local_host = parsed && g_strcmp0(g_uri_get_host(parsed), "localhost") == 0;
  if (parsed) g_uri_unref(parsed);
  if (!local_host) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto asset = assets.serve(path ? path : "/");
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "front-end files are missing");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // WebKit may read the stream after this function has returned, so the bytes move to a heap
  // string that the GBytes deletes with its last reference. Moving also avoids copying a large
  // file.
  auto* owned = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the references held here; the request keeps what it still needs.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace norvane::shell
