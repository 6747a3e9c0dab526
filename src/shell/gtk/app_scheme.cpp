/*
 * Answers WebKit's requests for the launcher's own address scheme from an asset lookup passed in
 * by the caller. register_app_scheme ties serve to the web context together with the lookup and
 * the policy text, and serve then handles each request: it checks the origin, finds the bytes, and
 * replies with them under headers that carry the type and the policy.
 */
#include "shell/gtk/app_scheme.h"

#include "core/app.h"

#include <webkit2/webkit2.h>

namespace vomlar::gtk {

namespace {

// Owned by the web context's registration, which deletes it; serve only borrows it.
struct SchemeState {
    FindPageAsset find;
    std::string csp;
};

bool ends_with(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

void serve(WebKitURISchemeRequest* request, gpointer data)
{
    auto* state = static_cast<SchemeState*>(data);
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    // The lookup takes names without a leading slash; the bare root stands for the index page.
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    if (path.empty())
        path = "index.html";

    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view host_part = uri;
    // A prefix test. The slash added to the origin makes the host end there, so a host that merely
    // begins with the same letters does not match.
    bool right_host = host_part.rfind(std::string(k_local_origin) + "/", 0) == 0;
    auto bytes = right_host ? state->find(path) : std::nullopt;
    if (!bytes) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such page: %s", uri);
        webkit_uri_scheme_request_finish_error(request, error);
        // WebKit keeps its own copy of the error, so this one is freed here.
        g_error_free(error);
        return;
    }
    // The bytes are compiled in and live as long as the program: no copy needed.
    GInputStream* stream
        = g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
    std::string type = content_type_for(path);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // Once headers are given, WebKit reads the type from them rather than from the field above.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", state->csp.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The response takes over the headers, which is why they are not released below, unlike the
    // response and the stream.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

} // namespace

// The comparison is case-sensitive: "logo.png" is image/png, while "LOGO.PNG" falls through to the
// general binary type. As responses carry "nosniff", a script or style sheet of a new kind needs
// its ending in this table to be accepted.
std::string content_type_for(std::string_view path)
{
    static const std::pair<std::string_view, std::string_view> types[] = {
        { ".html", "text/html" },
        { ".js", "text/javascript" },
        { ".css", "text/css" },
        { ".json", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".webp", "image/webp" },
        { ".woff2", "font/woff2" },
        { ".mp4", "video/mp4" },
        { ".webm", "video/webm" },
    };
    for (auto& [ending, type] : types) {
        if (ends_with(path, ending))
            return std::string(type);
    }
    return "application/octet-stream";
}

void register_app_scheme(WebKitWebContext* context, FindPageAsset find, std::string csp)
{
    // Freed by the callback given with the registration, so it lives as long as WebKit may call
    // serve.
    auto* state = new SchemeState { std::move(find), std::move(csp) };
    webkit_web_context_register_uri_scheme(
        context, k_local_scheme, serve, state, [](gpointer data) { delete static_cast<SchemeState*>(data); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure makes WebKit treat these pages like https ones; the CORS entry lets requests to the
    // scheme take part in cross-origin checks.
    webkit_security_manager_register_uri_scheme_as_secure(security, k_local_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, k_local_scheme);
}

} // namespace vomlar::gtk
