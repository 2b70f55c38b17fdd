// The page's own scheme, tallowby://localhost/, answered from the compiled-in asset table.
#include <libsoup/soup.h>

#include "platform/shell/asset_request.hpp"
#include "platform/shell/gtk_webkit_internal.hpp"

namespace tallowby::shell::gtk {
namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer context) {
  const auto& assets = static_cast<const AppContext*>(context)->assets;
  // The raw path is percent-encoded; a name with an escaped NUL matches nothing.
  const char* raw = webkit_uri_scheme_request_get_path(request);
  auto reply = answer_asset_request(assets, raw ? raw : "/");
  if (!reply) {
    GErr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the page's files are damaged"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const gsize size = reply->bytes.size();
  auto* owned = new std::string(std::move(reply->bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); },
                                              owned);
  GObj<GInputStream> stream(g_memory_input_stream_new_from_bytes(gbytes));
  g_bytes_unref(gbytes);
  GObj<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  const std::string& mime = reply->mime;
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  // The type as a header too, so the page's fetch() sees it; the response takes the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", mime.c_str());
  soup_message_headers_replace(headers, "Content-Length", std::to_string(size).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web, const AppContext& context) {
  webkit_web_context_register_uri_scheme(web, kScheme.data(), &serve_asset, const_cast<AppContext*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  // A secure, CORS-enabled scheme, so that module scripts and style sheets marked
  // `crossorigin` load from it and the page gets a secure context.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme.data());
}

}  // namespace tallowby::shell::gtk
