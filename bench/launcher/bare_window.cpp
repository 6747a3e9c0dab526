// Baseline for the launcher's start-up benchmark: the plainest WebKitGTK window that shows a
// page, with nothing of the launcher around it.
//
//   bare_window <address> [probe-script]   (the probe runs in the page, for measuring)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    if (argc > 2) {
        WebKitUserScript* probe = webkit_user_script_new(argv[2], WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(scripts, probe);
    }
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(scripts);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
