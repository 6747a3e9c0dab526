// Baseline for the launcher's start-up benchmark: the plainest WebKitGTK window that shows a
// page, with nothing of the launcher around it.
//
//   bare_window <address> [probe-script]          a page from an address (a one-line file)
//   bare_window --folder <dir> [probe-script]     <dir>/index.html served from a local scheme,
//                                                 as the launcher serves its own page
//
// The probe runs in the page at document end, for measuring.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <string>
#include <webkit2/webkit2.h>

namespace {

const char* k_scheme = "bare";

std::string type_of(const std::string& path)
{
    const auto ends = [&](const char* tail) {
        const std::string t(tail);
        return path.size() >= t.size() && path.compare(path.size() - t.size(), t.size(), t) == 0;
    };
    if (ends(".html"))
        return "text/html";
    if (ends(".css"))
        return "text/css";
    if (ends(".js"))
        return "text/javascript";
    if (ends(".jpg"))
        return "image/jpeg";
    if (ends(".png"))
        return "image/png";
    if (ends(".svg"))
        return "image/svg+xml";
    if (ends(".woff2"))
        return "font/woff2";
    return "application/octet-stream";
}

// Files are read whole into memory and handed over, as the launcher hands over its compiled-in
// bytes; a missing one fails the request.
void serve_file(WebKitURISchemeRequest* request, gpointer folder)
{
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/")
        path = "/index.html";
    if (path.find("..") != std::string::npos) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "outside the folder");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const std::string file = static_cast<const char*>(folder) + path;
    gchar* bytes = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(file.c_str(), &bytes, &length, &error)) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(length), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), type_of(path).c_str());
    g_object_unref(stream);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    gtk_init(&argc, &argv);
    std::string address = argv[1];
    int probe_at = 2;
    if (address == "--folder") {
        if (argc < 3)
            return 2;
        WebKitWebContext* context = webkit_web_context_get_default();
        webkit_web_context_register_uri_scheme(context, k_scheme, serve_file, g_strdup(argv[2]), g_free);
        webkit_security_manager_register_uri_scheme_as_secure(
            webkit_web_context_get_security_manager(context), k_scheme);
        address = std::string(k_scheme) + "://localhost/index.html";
        probe_at = 3;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    if (argc > probe_at) {
        WebKitUserScript* probe = webkit_user_script_new(argv[probe_at], WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(scripts, probe);
    }
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(scripts);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
