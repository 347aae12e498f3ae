#include "platform/gtk/wkg.scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "pages/page_origin.hpp"
#include "pages/serve.hpp"
#include "platform/gtk/gtk.handle.hpp"
#include "platform/gtk/wkg.navigation.hpp"
#include "util/log.hpp"

namespace ravelin::gtk {
namespace {

void answer_page_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& settings = *static_cast<const settings::AppSettings*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Pages of other origins cannot frame, embed or load our pages, scripts and pictures.
    if (!page_origin_request_allowed(webkit_uri_scheme_request_get_web_view(request), uri)) {
        log::write("refused ", uri != nullptr ? uri : "", " to a page of another origin");
        GError* error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not for pages of other origins");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    pages::Answer answer = pages::answer_request(uri != nullptr ? uri : "", settings.page_table,
                                                 {pages::kPageOrigin}, log::LineStream().flush());

    // The stream owns a copy of the body, since the web view may read it after we return.
    auto* body = new std::string(std::move(answer.body));
    const GBytesRef bytes{g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer b) { delete static_cast<std::string*>(b); }, body)};
    Ref<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    const gint64 length = static_cast<gint64>(g_bytes_get_size(bytes.get()));

    Ref<WebKitURISchemeResponse> response = adopt(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
            webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
        }
    }
    // Kept out of the engine's memory cache: a page of another origin must not get from the cache what
    // the check above refuses it (the pages cost one decompression per request either way).
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const settings::AppSettings& settings) {
    const std::string scheme(pages::kPageScheme);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer_page_request,
                                           const_cast<settings::AppSettings*>(&settings), nullptr);
}

}  // namespace ravelin::gtk
