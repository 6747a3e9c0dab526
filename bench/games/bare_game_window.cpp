// Baseline for the game-launch benchmark: a running program that opens the plainest WebKitGTK
// window on a page when asked, with one document-start script in every frame, as a game window
// carries its frame bridge.
//
//   bare_game_window [main-address]   with an address, it also keeps a window titled "bare main"
//                                      on that page for its whole life, as the launcher keeps its
//                                      main window (the memory benchmark's baseline)
//
// Reads commands from standard input, one a line:
//   open <address>   prints "opened <milliseconds since the epoch>" just before building the window
//   close            destroys the window
#include <cstdio>
#include <gtk/gtk.h>
#include <string>
#include <webkit2/webkit2.h>

namespace {

GtkWidget* g_window = nullptr;
WebKitWebContext* g_context = nullptr;

void open_window(const std::string& address)
{
    std::printf("opened %lld\n", static_cast<long long>(g_get_real_time() / 1000));
    std::fflush(stdout);
    g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(g_window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(g_window), 1600, 900);
    gtk_window_set_position(GTK_WINDOW(g_window), GTK_WIN_POS_CENTER);
    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    WebKitUserScript* probe = webkit_user_script_new("window.__BARE__ = true;", WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts, probe);
    webkit_user_script_unref(probe);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_context, "user-content-manager", scripts, nullptr));
    g_object_unref(scripts);
    gtk_container_add(GTK_CONTAINER(g_window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());
    gtk_widget_show_all(g_window);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer)
{
    gchar* line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return FALSE;
    }
    std::string command = g_strchomp(line);
    g_free(line);
    if (command.rfind("open ", 0) == 0 && !g_window) {
        open_window(command.substr(5));
    } else if (command == "close" && g_window) {
        gtk_widget_destroy(g_window);
        g_window = nullptr;
    }
    return TRUE;
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    g_context = webkit_web_context_new();
    // The fixture sites use a throwaway certificate.
    webkit_website_data_manager_set_tls_errors_policy(
        webkit_web_context_get_website_data_manager(g_context), WEBKIT_TLS_ERRORS_POLICY_IGNORE);
    if (argc > 1) {
        GtkWidget* main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(main_window), "bare main");
        gtk_window_set_default_size(GTK_WINDOW(main_window), 1280, 800);
        GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_context, nullptr));
        gtk_container_add(GTK_CONTAINER(main_window), view);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
        gtk_widget_show_all(main_window);
    }
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), on_input, nullptr);
    gtk_main();
    return 0;
}
