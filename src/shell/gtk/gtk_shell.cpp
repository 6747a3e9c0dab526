#include "shell/gtk/gtk_shell.h"

#include "core/language.h"
#include "core/notification_markup.h"
#include "core/url.h"
#include "shell/gtk/app_scheme.h"
#include "shell/gtk/ipc_bridge.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <memory>
#include <vector>
#include <unistd.h>
#include <webkit2/webkit2.h>

// Xlib defines Status as a macro; the shell has a type of that name.
#undef Status

namespace vomlar::gtk {

using nlohmann::json;

struct GtkShell::Window {
    GtkShell* shell = nullptr;
    WindowSpec window_spec;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Geometry to return to when simple full screen ends.
    std::optional<GdkRectangle> before_simple_fullscreen;
    bool decorated_before = true;
    // The address whose load failed while the load-failure page shows; empty otherwise.
    std::string failed_url;
    // Events sent while the page is still loading wait for it: its listeners are registered
    // by its own scripts, and a new window's first event would otherwise reach nobody.
    bool page_loaded = false;
    std::vector<std::string> waiting_events;
};

namespace {

GdkRGBA to_gdk(Rgba c) { return { c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0 }; }

std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

bool is_web_address(const std::string& address)
{
    auto url = parse_url(address);
    return url && (url->scheme == "http" || url->scheme == "https");
}

// The address the load-failure page is shown under: not the failed site's, so the page has
// none of its rights, and not the launcher page's.
constexpr const char* k_load_failure_page = "vomlar-app://load-error/";

bool is_load_failure_address(const std::string& address)
{
    return address.rfind(k_load_failure_page, 0) == 0;
}

LoadFailure classify(const GError* error)
{
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED))
        return LoadFailure::Refused;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
        return LoadFailure::TimedOut;
    if (error->domain == G_RESOLVER_ERROR || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE)
        || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE))
        return LoadFailure::NoSuchHost;
    if (g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE))
        return LoadFailure::Certificate;
    return LoadFailure::Other;
}

// Failures that are not the site's: a load the page or the player stopped, a navigation a rule
// refused, a download, or a frame the program's own page replaced.
bool is_not_a_site_failure(const GError* error)
{
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
        || error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR
        || error->domain == WEBKIT_DOWNLOAD_ERROR;
}

// A new-window request on its way through WebKit: the page's address, and whether the page
// asked for a size. WebKit applies the requested features to the new view's window properties
// right after the "create" handler returns, in the same turn of the loop; anything the
// properties hear later is WebKit's own placement, not the request.
constexpr size_t k_max_waiting_events = 64;

struct PopupRequest {
    GtkShell* shell = nullptr;
    std::string uri;
    bool sized = false;
    bool settled = false;
};

using PopupRequestRef = std::shared_ptr<PopupRequest>;

gpointer hold(PopupRequestRef request) { return new PopupRequestRef(std::move(request)); }

void release(gpointer data, GClosure* = nullptr) { delete static_cast<PopupRequestRef*>(data); }

PopupRequest& request_of(gpointer data) { return **static_cast<PopupRequestRef*>(data); }

GdkRectangle monitor_area(GdkMonitor* monitor)
{
    GdkRectangle area {};
    gdk_monitor_get_geometry(monitor, &area);
    return area;
}

// The monitor a window that covers its monitor opens on: the one under the pointer, where the
// player is; the primary one when the pointer cannot be found.
GdkMonitor* monitor_for_new_window(GtkWidget* window)
{
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkMonitor* monitor = nullptr;
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            monitor = gdk_display_get_monitor_at_point(display, x, y);
        }
    }
    if (!monitor)
        monitor = gdk_display_get_primary_monitor(display);
    return monitor ? monitor : gdk_display_get_monitor(display, 0);
}

// After a few games WebKit's network process holds some 40 MB more than after start: its idle
// connections to the game sites, which it closes after about a minute, and then the pages glibc
// keeps once they are freed. WebKit's memory watch, which it leaves off for the network process,
// gives those back (malloc_trim) at every poll, but reliably only under its strict policy, which
// applies while the process's private memory is above the strict threshold. That threshold sits
// above what the process holds after start (about 12 MB) and once the memory is given back
// (about 18 MB), and below what a few game sites leave (50 MB and more): an idle launcher is
// never trimmed, and after games the first poll once the connections have closed gives the
// memory back. The limit above which WebKit would end the process is WebKit's usual ceiling.
void watch_network_process_memory()
{
    constexpr double limit_mb = 3072;
    constexpr double conservative_mb = 24;
    constexpr double strict_mb = 32;
    constexpr double poll_seconds = 5;
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, static_cast<guint>(limit_mb));
    webkit_memory_pressure_settings_set_conservative_threshold(settings, conservative_mb / limit_mb);
    webkit_memory_pressure_settings_set_strict_threshold(settings, strict_mb / limit_mb);
    webkit_memory_pressure_settings_set_poll_interval(settings, poll_seconds);
    webkit_website_data_manager_set_memory_pressure_settings(settings);
    webkit_memory_pressure_settings_free(settings);
}

} // namespace

// Signal handlers of one window; each finds its way back to the shell through the Window.
struct WindowSignals {
    static void destroyed(GtkWidget*, gpointer data)
    {
        auto* w = static_cast<GtkShell::Window*>(data);
        w->shell->forget(w);
    }

    static gboolean focus_in(GtkWidget*, GdkEvent*, gpointer data)
    {
        auto* w = static_cast<GtkShell::Window*>(data);
        if (w->shell->m_hooks.focus_changed)
            w->shell->m_hooks.focus_changed(w->window_spec.label, true);
        return FALSE;
    }

    static gboolean focus_out(GtkWidget*, GdkEvent*, gpointer data)
    {
        auto* w = static_cast<GtkShell::Window*>(data);
        if (w->shell->m_hooks.focus_changed)
            w->shell->m_hooks.focus_changed(w->window_spec.label, false);
        return FALSE;
    }

    static gboolean decide_policy(
        WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
    {
        auto* w = static_cast<GtkShell::Window*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;
        auto* action
            = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // Popup windows decide once they know the requested size (ready_to_show).
            if (w->window_spec.new_window == NewWindowRule::Popup)
                return FALSE;
            webkit_policy_decision_ignore(decision);
            if (is_web_address(uri))
                w->shell->open_url(uri);
            return TRUE;
        }
        if (is_load_failure_address(uri)) {
            webkit_policy_decision_ignore(decision);
            w->shell->on_load_failure_choice(w, uri);
            return TRUE;
        }
        if (w->window_spec.navigation_rule && w->window_spec.navigation_rule(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }

    static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
    {
        auto* w = static_cast<GtkShell::Window*>(data);
        if (event == WEBKIT_LOAD_STARTED)
            w->page_loaded = false;
        if (event == WEBKIT_LOAD_COMMITTED) {
            const char* uri = webkit_web_view_get_uri(view);
            if (!uri || !is_load_failure_address(uri))
                w->failed_url.clear();
        }
        if (event == WEBKIT_LOAD_FINISHED) {
            w->page_loaded = true;
            w->shell->apply_dark_variant();
            auto waiting = std::move(w->waiting_events);
            w->waiting_events.clear();
            for (const auto& script : waiting)
                w->shell->deliver_event(*w, script);
        }
        if ((event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED) && w->window_spec.page_load_rule) {
            const char* uri = webkit_web_view_get_uri(view);
            if (uri)
                w->window_spec.page_load_rule(uri);
        }
    }

    // Every new-window request a page makes reaches this point: a script's window.open, with or
    // without features or "noopener", and a link or form with a new-window target (after
    // decide_policy let it through).
    static GtkWidget* create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data)
    {
        auto* w = static_cast<GtkShell::Window*>(data);
        std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (w->window_spec.new_window == NewWindowRule::Browser) {
            if (is_web_address(uri))
                w->shell->open_url(uri);
            return nullptr;
        }
        // Popup rule: whether the page asked for a size is known only once WebKit has applied
        // the request's features, right after this returns.
        auto* popup = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(view));
        auto request = std::make_shared<PopupRequest>();
        request->shell = w->shell;
        request->uri = uri;
        g_signal_connect_data(webkit_web_view_get_window_properties(popup), "notify::geometry",
            G_CALLBACK(requested_geometry), hold(request), release, GConnectFlags(0));
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer data) -> gboolean {
                request_of(data).settled = true;
                return G_SOURCE_REMOVE;
            },
            hold(request), [](gpointer data) { release(data); });
        g_signal_connect_data(popup, "ready-to-show", G_CALLBACK(ready_to_show), hold(request), release, GConnectFlags(0));
        return GTK_WIDGET(popup);
    }

    static void requested_geometry(WebKitWindowProperties* properties, GParamSpec*, gpointer data)
    {
        PopupRequest& request = request_of(data);
        if (request.settled)
            return;
        GdkRectangle geometry {};
        webkit_window_properties_get_geometry(properties, &geometry);
        request.sized = geometry.width > 0 || geometry.height > 0;
    }

    static void ready_to_show(WebKitWebView* popup, gpointer data)
    {
        PopupRequest& request = request_of(data);
        GtkShell* shell = request.shell;
        if (!request.sized) {
            std::string uri = request.uri;
            g_object_ref_sink(popup);
            gtk_widget_destroy(GTK_WIDGET(popup));
            g_object_unref(popup);
            if (is_web_address(uri))
                shell->open_url(uri);
            return;
        }
        GdkRectangle geometry {};
        webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(popup), &geometry);
        WindowSpec window_spec;
        window_spec.label = "popup-" + std::to_string(++shell->m_popups);
        window_spec.size = { std::max(geometry.width, 100), std::max(geometry.height, 100) };
        window_spec.new_window = NewWindowRule::Popup;
        shell->open_window(shell->build_window(window_spec, popup));
    }

    // A program window takes its page's title; a page without one is named by its site, so that
    // a screen reader never meets a nameless window.
    static void title_changed(WebKitWebView* view, GParamSpec*, gpointer data)
    {
        auto* w = static_cast<GtkShell::Window*>(data);
        const char* title = webkit_web_view_get_title(view);
        if (title && *title) {
            gtk_window_set_title(GTK_WINDOW(w->window), title);
            return;
        }
        std::string site;
        if (const char* address = webkit_web_view_get_uri(view)) {
            if (GUri* uri = g_uri_parse(address, G_URI_FLAGS_NONE, nullptr)) {
                if (const char* host = g_uri_get_host(uri))
                    site = host;
                g_uri_unref(uri);
            }
        }
        gtk_window_set_title(GTK_WINDOW(w->window), site.c_str());
    }

    // window.close() from a window a page opened, as a browser allows it.
    static void close_requested(WebKitWebView*, gpointer data)
    {
        auto* w = static_cast<GtkShell::Window*>(data);
        gtk_widget_destroy(w->window);
    }

    static gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data)
    {
        auto* w = static_cast<GtkShell::Window*>(data);
        if (!w->window_spec.load_failure || !failing_uri || is_load_failure_address(failing_uri)
            || is_not_a_site_failure(error))
            return FALSE;
        w->shell->show_load_failure(w, failing_uri, classify(error));
        return TRUE;
    }

    static gboolean load_failed_with_tls_errors(
        WebKitWebView*, gchar* failing_uri, GTlsCertificate*, GTlsCertificateFlags, gpointer data)
    {
        auto* w = static_cast<GtkShell::Window*>(data);
        if (!w->window_spec.load_failure || !failing_uri)
            return FALSE;
        w->shell->show_load_failure(w, failing_uri, LoadFailure::Certificate);
        return TRUE;
    }

    // The load-failure page has no page script of ours that works, so Shift+Tab is taken here.
    static gboolean key_pressed(GtkWidget*, GdkEventKey* event, gpointer data)
    {
        auto* w = static_cast<GtkShell::Window*>(data);
        if (w->failed_url.empty() || !w->window_spec.load_failure)
            return FALSE;
        bool shift_tab = event->keyval == GDK_KEY_ISO_Left_Tab
            || (event->keyval == GDK_KEY_Tab && (event->state & GDK_SHIFT_MASK));
        if (!shift_tab)
            return FALSE;
        if (w->window_spec.load_failure->overlay_key)
            w->window_spec.load_failure->overlay_key();
        return TRUE;
    }

    static gboolean script_message(
        WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
    {
        auto* w = static_cast<GtkShell::Window*>(data);
        char* text = jsc_value_to_string(value);
        std::string message = text ? text : "";
        g_free(text);
        webkit_script_message_reply_ref(reply);
        JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
        w->shell->on_page_call(w, message, [reply, context](std::string answer) {
            // Answers may be produced on a task-pool thread; replies belong to the loop.
            MainThread::post([reply, context, answer = std::move(answer)] {
                JSCValue* result = jsc_value_new_string(context, answer.c_str());
                webkit_script_message_reply_return_value(reply, result);
                g_object_unref(result);
                g_object_unref(context);
                webkit_script_message_reply_unref(reply);
            });
        });
        return TRUE;
    }
};

GtkShell::GtkShell(GtkShellConfig config)
    : m_config(std::move(config))
{
}

GtkShell::~GtkShell()
{
    if (m_app)
        g_object_unref(m_app);
}

GtkShell::Window* GtkShell::find(const std::string& label)
{
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

template <class F> Status GtkShell::with_window(const std::string& label, F&& work)
{
    return m_main.run([&]() -> Status {
        Window* w = find(label);
        if (!w)
            return "No window labelled \"" + label + "\"";
        return work(*w);
    });
}

std::unique_ptr<GtkShell::Window> GtkShell::build_window(const WindowSpec& window_spec, WebKitWebView* related)
{
    auto record = std::make_unique<Window>();
    Window* w = record.get();
    w->shell = this;
    w->window_spec = window_spec;

    if (related) {
        w->view = related;
    } else {
        WebKitUserContentManager* manager = webkit_user_content_manager_new();
        install_bridge(manager);
        for (const auto& script : window_spec.scripts) {
            auto frames = script.frames == Frames::All ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES
                                                       : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
            WebKitUserScript* user_script = webkit_user_script_new(
                script.source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(manager, user_script);
            webkit_user_script_unref(user_script);
        }
        w->view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager", manager, nullptr));
        g_object_unref(manager);
    }
    // A popup shares its opener's content manager, and with it the opener's handler: calls
    // from the popup reach that handler and are told apart by the address they come from.
    if (!related) {
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(w->view);
        g_signal_connect(manager, (std::string("script-message-with-reply-received::") + k_bridge_handler).c_str(),
            G_CALLBACK(WindowSignals::script_message), w);
    }

    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_enable_fullscreen(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, m_config.evaluate_action);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);

    GdkRGBA background = to_gdk(window_spec.background);
    webkit_web_view_set_background_color(w->view, &background);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(w->window);
    gtk_window_set_title(window, window_spec.title.c_str());
    gtk_window_set_default_size(window, window_spec.size.width, window_spec.size.height);
    if (window_spec.min_size.width > 0 || window_spec.min_size.height > 0) {
        GdkGeometry hints {};
        hints.min_width = window_spec.min_size.width;
        hints.min_height = window_spec.min_size.height;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(window, window_spec.resizable);
    gtk_window_set_decorated(window, window_spec.decorated);
    if (window_spec.simple_fullscreen) {
        // The window maps covering its monitor, so the page lays out once at its final size
        // instead of again after a resize. Leaving returns to the asked size, centred.
        GdkRectangle area = monitor_area(monitor_for_new_window(w->window));
        int width = std::min(window_spec.size.width, area.width);
        int height = std::min(window_spec.size.height, area.height);
        w->before_simple_fullscreen = GdkRectangle { area.x + (area.width - width) / 2,
            area.y + (area.height - height) / 2, width, height };
        w->decorated_before = window_spec.decorated;
        gtk_window_set_decorated(window, FALSE);
        gtk_window_set_default_size(window, area.width, area.height);
        gtk_window_move(window, area.x, area.y);
    } else if (window_spec.centred) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_keep_above(window, window_spec.always_on_top);
    if (window_spec.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(w->window);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(w->window, visual);
        gtk_widget_set_app_paintable(w->window, TRUE);
    } else {
        // The window shows this colour until the page paints.
        GtkCssProvider* css = gtk_css_provider_new();
        char rule[96];
        g_snprintf(rule, sizeof rule, "window { background-color: #%02x%02x%02x; }", window_spec.background.r,
            window_spec.background.g, window_spec.background.b);
        gtk_css_provider_load_from_data(css, rule, -1, nullptr);
        gtk_style_context_add_provider(
            gtk_widget_get_style_context(w->window), GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
    }
    if (!window_spec.icon_png.empty()) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        bool decoded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(window_spec.icon_png.data()),
                           window_spec.icon_png.size(), nullptr)
            && gdk_pixbuf_loader_close(loader, nullptr);
        if (decoded) {
            if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
                gtk_window_set_icon(window, icon);
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }

    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

    g_signal_connect(w->window, "destroy", G_CALLBACK(WindowSignals::destroyed), w);
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(WindowSignals::focus_in), w);
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(WindowSignals::focus_out), w);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(WindowSignals::decide_policy), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(WindowSignals::load_changed), w);
    g_signal_connect(w->view, "create", G_CALLBACK(WindowSignals::create), w);
    g_signal_connect(w->view, "load-failed", G_CALLBACK(WindowSignals::load_failed), w);
    g_signal_connect(w->view, "load-failed-with-tls-errors", G_CALLBACK(WindowSignals::load_failed_with_tls_errors), w);
    g_signal_connect(w->window, "key-press-event", G_CALLBACK(WindowSignals::key_pressed), w);
    if (window_spec.title.empty()) {
        g_signal_connect(w->view, "notify::title", G_CALLBACK(WindowSignals::title_changed), w);
        g_signal_connect(w->view, "notify::uri", G_CALLBACK(WindowSignals::title_changed), w);
    }
    if (related)
        g_signal_connect(w->view, "close", G_CALLBACK(WindowSignals::close_requested), w);

    // The load starts first: it launches the web and network processes, which then start up
    // while the window is realised and mapped instead of after.
    if (!related && !window_spec.url.empty())
        webkit_web_view_load_uri(w->view, window_spec.url.c_str());
    return record;
}

void GtkShell::open_window(std::unique_ptr<Window> record)
{
    Window* w = record.get();
    GtkWindow* window = GTK_WINDOW(w->window);
    gtk_application_add_window(m_app, window);
    m_windows[w->window_spec.label] = std::move(record);
    if (w->window_spec.fullscreen)
        gtk_window_fullscreen(window);
    gtk_widget_show(GTK_WIDGET(w->view));
    if (w->window_spec.visible)
        gtk_widget_show(w->window);
    else
        gtk_widget_realize(w->window);
}

void GtkShell::apply_dark_variant()
{
    if (m_dark_variant)
        return;
    m_dark_variant = true;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

void GtkShell::drop_prepared_window()
{
    if (!m_prepared)
        return;
    Window* w = m_prepared.release();
    gtk_widget_destroy(w->window);
    // As in forget: the record outlives the signal handlers that may still name it.
    MainThread::post([w] { delete w; });
}

void GtkShell::forget(Window* w)
{
    std::string label = w->window_spec.label;
    auto it = m_windows.find(label);
    if (it == m_windows.end() || it->second.get() != w)
        return;
    // Keep the record alive until its signal handlers have returned.
    auto record = std::move(it->second);
    m_windows.erase(it);
    // A restart closes every window itself; the quit rule has nothing to decide then.
    if (m_hooks.window_destroyed && !m_restart_program)
        m_hooks.window_destroyed(label);
    MainThread::post([gone = record.release()] { delete gone; });
}

void GtkShell::on_page_call(Window* w, const std::string& message, std::function<void(std::string)> answer)
{
    json call = json::parse(message, nullptr, false);
    if (call.is_discarded() || !call.is_object() || !call.contains("command") || !call["command"].is_string()) {
        answer(R"({"error":"Malformed call"})");
        return;
    }
    const char* uri = webkit_web_view_get_uri(w->view);
    if (!w->failed_url.empty()) {
        answer(R"({"error":"Not permitted: the window shows the load-failure page"})");
        return;
    }
    // The relay reports the address of the document it runs in; a popup sharing this window's
    // handler shows another address and may not act as this window.
    if (!call.contains("href") || !call["href"].is_string() || !uri || call["href"].get<std::string>() != uri) {
        answer(R"({"error":"Not permitted: the call does not come from this window's page"})");
        return;
    }
    json args = call.contains("args") ? call["args"] : json::object();
    if (!m_hooks.command) {
        answer(R"({"error":"Not ready"})");
        return;
    }
    m_hooks.command(call["command"].get<std::string>(), args, w->window_spec.label, uri ? uri : "",
        [answer](json value, std::optional<std::string> error) {
            json body = error ? json { { "error", *error } } : json { { "value", value } };
            answer(json_text(body));
        });
}

void GtkShell::show_load_failure(Window* w, const std::string& failed_url, LoadFailure failure)
{
    w->failed_url = failed_url;
    std::string html = w->window_spec.load_failure->html(failure, failed_url);
    webkit_web_view_load_alternate_html(w->view, html.c_str(), k_load_failure_page, k_load_failure_page);
}

void GtkShell::on_load_failure_choice(Window* w, const std::string& address)
{
    if (w->failed_url.empty() || !w->window_spec.load_failure)
        return;
    if (address == k_load_failure_retry) {
        webkit_web_view_load_uri(w->view, w->failed_url.c_str());
    } else if (address == k_load_failure_leave) {
        if (w->window_spec.load_failure->leave)
            w->window_spec.load_failure->leave();
    }
}

void GtkShell::add_evaluate_action()
{
    GSimpleAction* action = g_simple_action_new("evaluate", G_VARIANT_TYPE("(ss)"));
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer data) {
        const char* label = nullptr;
        const char* script = nullptr;
        g_variant_get(parameter, "(&s&s)", &label, &script);
        static_cast<GtkShell*>(data)->evaluate_script(label, script);
    }),
        this);
    g_action_map_add_action(G_ACTION_MAP(m_app), G_ACTION(action));
    g_object_unref(action);
}

// Notifications name this action as their default: the desktop activates it on a click, with
// the notification's target as JSON text.
void GtkShell::add_notification_action()
{
    GSimpleAction* action = g_simple_action_new("notification-clicked", G_VARIANT_TYPE_STRING);
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        json target = json::parse(g_variant_get_string(parameter, nullptr), nullptr, false);
        if (!target.is_discarded() && self->m_hooks.notification_clicked)
            self->m_hooks.notification_clicked(target);
    }),
        this);
    g_action_map_add_action(G_ACTION_MAP(m_app), G_ACTION(action));
    g_object_unref(action);
}

void GtkShell::trust_fixture_certificate()
{
    if (m_config.trusted_certificate.empty())
        return;
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_pem(m_config.trusted_certificate.c_str(), -1, &error);
    if (!certificate) {
        g_printerr("VOMLAR: the deployment's test certificate does not parse (%s)\n", error ? error->message : "");
        g_clear_error(&error);
        return;
    }
    for (const auto& host : m_config.trusted_certificate_hosts)
        webkit_web_context_allow_tls_certificate_for_host(m_context, certificate, host.c_str());
    g_object_unref(certificate);
}

void GtkShell::connect_application_signals()
{
    g_signal_connect(m_app, "startup", G_CALLBACK(+[](GApplication* app, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        // Installed, the icon theme holds the launcher's icon under the application id; windows
        // without an icon of their own show it.
        gtk_window_set_default_icon_name(self->m_config.application_id.c_str());
        self->m_started_up = true;
        if (self->m_config.evaluate_action)
            self->add_evaluate_action();
        self->add_notification_action();
        self->m_notification_service.start(g_application_get_dbus_connection(app));
        // Windows come and go by the launcher's own quit rule, not GTK's.
        g_application_hold(app);
        if (self->m_hooks.setup) {
            auto failure = self->m_hooks.setup();
            // Setup opened its first window differently, or not at all.
            self->drop_prepared_window();
            if (failure) {
                self->m_setup_error = failure;
                g_application_quit(app);
                return;
            }
        }
        // After the main window has asked for its page: trusting a certificate starts the network
        // process, which would otherwise stand between start-up and the page's navigation. The
        // launcher's own page comes from its scheme; the first address on a fixture host is
        // asked for later, and reaches the network process after the trust.
        self->trust_fixture_certificate();
        // Switching to the dark variant parses the whole theme again (some 25 ms) on this
        // thread, which the first page's start waits on: it happens once that page has loaded.
        // The pages have their own dark colour scheme and the windows their own background, so
        // nothing a player sees changes in between.
        if (self->m_windows.empty())
            self->apply_dark_variant();
        self->m_started = true;
    }),
        this);

    g_signal_connect(m_app, "command-line",
        G_CALLBACK(+[](GApplication*, GApplicationCommandLine* command_line, gpointer data) -> int {
            auto* self = static_cast<GtkShell*>(data);
            // A later launch's arguments and folder arrive here and are not used: it only brings
            // the main window forward.
            if (g_application_command_line_get_is_remote(command_line) && self->m_started
                && self->m_hooks.second_launch)
                self->m_hooks.second_launch();
            return 0;
        }),
        this);
}

Result<int> GtkShell::run(GtkShellHooks hooks)
{
    m_hooks = std::move(hooks);
    // GtkApplication would end the process itself when there is no display; find out first so
    // the failure reaches the caller.
    if (!gtk_init_check(nullptr, nullptr))
        return Result<int>::fail("cannot open the display");

    watch_network_process_memory();
    m_context = webkit_web_context_new();
    // The pages' "System" language is the one the launcher reads from the desktop's locale, so the
    // page and the native texts agree (WebKit on its own reads LC_CTYPE, of an installed locale only).
    const std::string language = system_language([](const char* name) { return std::getenv(name); });
    const char* languages[] = { language.c_str(), nullptr };
    webkit_web_context_set_preferred_languages(m_context, languages);
    register_app_scheme(m_context, m_config.find_page_asset, m_config.content_security_policy);
    // The first window's page starts loading before the single-instance check below: its web
    // process then starts during the bus round trips instead of after them. The window is not
    // shown until setup asks for it in the first instance; a later launch drops it unseen.
    if (m_hooks.first_window)
        m_prepared = build_window(*m_hooks.first_window, nullptr);

    // Single instance: the first process owns the name on the session bus; a later one hands
    // its command line and working directory over and ends. Without a reachable bus the
    // process runs as an independent instance. Registering emits "startup" in the first
    // process, so the signals are connected before.
    m_app = gtk_application_new(m_config.application_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    connect_application_signals();
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(m_app), nullptr, &error)) {
        g_printerr(
            "VOMLAR: single instance unavailable (%s); starting on its own\n", error ? error->message : "unknown");
        g_clear_error(&error);
        g_object_unref(m_app);
        m_app = gtk_application_new(m_config.application_id.c_str(),
            GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE));
        connect_application_signals();
    } else if (g_application_get_is_remote(G_APPLICATION(m_app))) {
        // A later launch only hands its command line over: its page is dropped before the
        // handing over runs the loop that would serve it.
        drop_prepared_window();
    }

    char* argv[] = { const_cast<char*>("vomlar"), nullptr };
    int status = g_application_run(G_APPLICATION(m_app), 1, argv);
    drop_prepared_window();
    if (m_restart_program)
        start_in_place(*m_restart_program);
    if (m_setup_error)
        return Result<int>::fail(*m_setup_error);
    if (!m_started)
        return Result<int>::ok(status);
    return Result<int>::ok(m_exit_status);
}

Status GtkShell::create_window(const WindowSpec& window_spec)
{
    return m_main.run([&]() -> Status {
        if (find(window_spec.label))
            return "A window labelled \"" + window_spec.label + "\" already exists";
        if (!m_started_up)
            return "The shell is not running";
        if (m_prepared && m_prepared->window_spec.label == window_spec.label
            && m_prepared->window_spec.url == window_spec.url) {
            open_window(std::move(m_prepared));
            return std::nullopt;
        }
        open_window(build_window(window_spec, nullptr));
        return std::nullopt;
    });
}

bool GtkShell::has_window(const std::string& label)
{
    return m_main.run([&] { return find(label) != nullptr; });
}

std::vector<std::string> GtkShell::window_labels()
{
    return m_main.run([&] {
        std::vector<std::string> labels;
        for (auto& [label, w] : m_windows)
            labels.push_back(label);
        return labels;
    });
}

static guint32 server_time(GtkWidget* window)
{
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window))
        return gdk_x11_get_server_time(gdk_window);
    return GDK_CURRENT_TIME;
}

Status GtkShell::show(const std::string& label)
{
    return with_window(label, [](Window& w) -> Status {
        gtk_widget_show(w.window);
        return std::nullopt;
    });
}

Status GtkShell::hide(const std::string& label)
{
    return with_window(label, [](Window& w) -> Status {
        gtk_widget_hide(w.window);
        return std::nullopt;
    });
}

Status GtkShell::focus(const std::string& label)
{
    return with_window(label, [](Window& w) -> Status {
        gtk_window_present_with_time(GTK_WINDOW(w.window), server_time(w.window));
        gtk_widget_grab_focus(GTK_WIDGET(w.view));
        return std::nullopt;
    });
}

Status GtkShell::unminimise(const std::string& label)
{
    return with_window(label, [](Window& w) -> Status {
        gtk_window_deiconify(GTK_WINDOW(w.window));
        return std::nullopt;
    });
}

Status GtkShell::close(const std::string& label)
{
    return with_window(label, [](Window& w) -> Status {
        gtk_window_close(GTK_WINDOW(w.window));
        return std::nullopt;
    });
}

Status GtkShell::destroy(const std::string& label)
{
    return with_window(label, [](Window& w) -> Status {
        gtk_widget_destroy(w.window);
        return std::nullopt;
    });
}

Result<bool> GtkShell::is_visible(const std::string& label)
{
    return m_main.run([&] {
        Window* w = find(label);
        return w ? Result<bool>::ok(gtk_widget_get_visible(w->window))
                 : Result<bool>::fail("No window labelled \"" + label + "\"");
    });
}

bool GtkShell::is_active(const std::string& label)
{
    return m_main.run([&] {
        Window* w = find(label);
        if (!w || !gtk_widget_get_visible(w->window))
            return false;
        GdkWindow* gdk_window = gtk_widget_get_window(w->window);
        if (gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED))
            return false;
        return gtk_window_is_active(GTK_WINDOW(w->window)) == TRUE;
    });
}

// Through the desktop's notification service (GNotification picks org.gtk.Notifications or
// org.freedesktop.Notifications). GLib would only print a warning into the void when neither
// answers, so that case is found out first and reported to the caller instead.
Status GtkShell::send_notification(const Notification& notification)
{
    return m_main.run([&]() -> Status {
        if (!m_app)
            return "The shell is not running";
        if (!g_application_get_dbus_connection(G_APPLICATION(m_app)))
            return "No session bus";
        if (!m_notification_service.available())
            return "No notification service on the session bus";
        GNotification* shown = g_notification_new(notification.title.c_str());
        std::string body
            = m_notification_service.body_markup() ? escape_body_markup(notification.body) : notification.body;
        g_notification_set_body(shown, body.c_str());
        g_notification_set_default_action_and_target_value(
            shown, "app.notification-clicked", g_variant_new_string(notification.target.dump().c_str()));
        g_application_send_notification(G_APPLICATION(m_app), notification.id.c_str(), shown);
        g_object_unref(shown);
        return std::nullopt;
    });
}

Status GtkShell::set_fullscreen(const std::string& label, bool on)
{
    return with_window(label, [on](Window& w) -> Status {
        if (on)
            gtk_window_fullscreen(GTK_WINDOW(w.window));
        else
            gtk_window_unfullscreen(GTK_WINDOW(w.window));
        return std::nullopt;
    });
}

Status GtkShell::set_simple_fullscreen(const std::string& label, bool on)
{
    return with_window(label, [on](Window& w) -> Status {
        GtkWindow* window = GTK_WINDOW(w.window);
        if (on == w.before_simple_fullscreen.has_value())
            return std::nullopt;
        if (on) {
            GdkRectangle before {};
            gtk_window_get_position(window, &before.x, &before.y);
            gtk_window_get_size(window, &before.width, &before.height);
            w.before_simple_fullscreen = before;
            w.decorated_before = gtk_window_get_decorated(window);
            GdkDisplay* display = gtk_widget_get_display(w.window);
            GdkWindow* gdk_window = gtk_widget_get_window(w.window);
            GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                             : monitor_for_new_window(w.window);
            GdkRectangle area = monitor_area(monitor);
            gtk_window_unmaximize(window);
            gtk_window_set_decorated(window, FALSE);
            gtk_window_move(window, area.x, area.y);
            gtk_window_resize(window, area.width, area.height);
            gtk_window_present(window);
        } else {
            GdkRectangle before = *w.before_simple_fullscreen;
            w.before_simple_fullscreen.reset();
            gtk_window_set_decorated(window, w.decorated_before);
            gtk_window_resize(window, before.width, before.height);
            gtk_window_move(window, before.x, before.y);
        }
        return std::nullopt;
    });
}

Status GtkShell::maximise(const std::string& label)
{
    return with_window(label, [](Window& w) -> Status {
        gtk_window_maximize(GTK_WINDOW(w.window));
        return std::nullopt;
    });
}

Result<Point> GtkShell::outer_position(const std::string& label)
{
    return m_main.run([&] {
        Window* w = find(label);
        GdkWindow* gdk_window = w ? gtk_widget_get_window(w->window) : nullptr;
        if (!gdk_window)
            return Result<Point>::fail("No window labelled \"" + label + "\"");
        GdkRectangle frame {};
        gdk_window_get_frame_extents(gdk_window, &frame);
        int scale = gdk_window_get_scale_factor(gdk_window);
        return Result<Point>::ok({ frame.x * scale, frame.y * scale });
    });
}

Result<Size> GtkShell::outer_size(const std::string& label)
{
    return m_main.run([&] {
        Window* w = find(label);
        GdkWindow* gdk_window = w ? gtk_widget_get_window(w->window) : nullptr;
        if (!gdk_window)
            return Result<Size>::fail("No window labelled \"" + label + "\"");
        GdkRectangle frame {};
        gdk_window_get_frame_extents(gdk_window, &frame);
        int scale = gdk_window_get_scale_factor(gdk_window);
        return Result<Size>::ok({ frame.width * scale, frame.height * scale });
    });
}

Status GtkShell::move(const std::string& label, Point physical)
{
    return with_window(label, [physical](Window& w) -> Status {
        int scale = gtk_widget_get_scale_factor(w.window);
        gtk_window_move(GTK_WINDOW(w.window), physical.x / scale, physical.y / scale);
        return std::nullopt;
    });
}

Status GtkShell::resize(const std::string& label, Size physical)
{
    return with_window(label, [physical](Window& w) -> Status {
        int scale = gtk_widget_get_scale_factor(w.window);
        gtk_window_resize(
            GTK_WINDOW(w.window), std::max(1, physical.width / scale), std::max(1, physical.height / scale));
        return std::nullopt;
    });
}

Status GtkShell::navigate(const std::string& label, const std::string& url)
{
    return with_window(label, [&url](Window& w) -> Status {
        webkit_web_view_load_uri(w.view, url.c_str());
        return std::nullopt;
    });
}

Status GtkShell::evaluate_script(const std::string& label, const std::string& script)
{
    return with_window(label, [&script](Window& w) -> Status {
        webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        return std::nullopt;
    });
}

void GtkShell::deliver_event(Window& w, const std::string& script)
{
    if (!w.page_loaded) {
        if (w.waiting_events.size() < k_max_waiting_events)
            w.waiting_events.push_back(script);
        return;
    }
    // Asked at delivery: the page may have gone elsewhere since the event was sent.
    const char* uri = webkit_web_view_get_uri(w.view);
    if (!w.failed_url.empty() || !uri || !m_hooks.may_hear_events || !m_hooks.may_hear_events(w.window_spec.label, uri))
        return;
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, k_bridge_world, nullptr, nullptr, nullptr, nullptr);
}

Status GtkShell::emit_to(const std::string& label, const std::string& event, const json& payload)
{
    std::string script = event_delivery_script(event, json_text(payload));
    return with_window(label, [this, &script](Window& w) -> Status {
        deliver_event(w, script);
        return std::nullopt;
    });
}

void GtkShell::emit_all(const std::string& event, const json& payload)
{
    std::string script = event_delivery_script(event, json_text(payload));
    m_main.run([&] {
        for (auto& [label, w] : m_windows)
            deliver_event(*w, script);
    });
}

void GtkShell::open_url(const std::string& url)
{
    std::string address = url;
    m_main.run([&] { g_app_info_launch_default_for_uri_async(address.c_str(), nullptr, nullptr, nullptr, nullptr); });
}

void GtkShell::exit(int status)
{
    m_main.run([&] {
        m_exit_status = status;
        g_application_quit(G_APPLICATION(m_app));
    });
}

void GtkShell::restart(const std::string& program)
{
    m_main.run([&] {
        m_restart_program = program;
        std::vector<GtkWidget*> windows;
        for (auto& [label, w] : m_windows)
            windows.push_back(w->window);
        for (auto* window : windows)
            gtk_widget_destroy(window);
        g_application_quit(G_APPLICATION(m_app));
    });
}

void GtkShell::start_in_place(const std::string& program)
{
    // Give the single-instance name back before the new program asks for it: a synchronous
    // release is done on the bus once it returns, so the new process becomes the primary
    // instance instead of handing its start to this one.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(m_app))) {
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", m_config.application_id.c_str()),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    std::fflush(nullptr);
    char* argv[] = { const_cast<char*>(program.c_str()), nullptr };
    execv(program.c_str(), argv);
    // The new program could not start: this one ends as after any orderly exit.
    g_printerr("VOMLAR: could not start %s (%s)\n", program.c_str(), std::strerror(errno));
}

} // namespace vomlar::gtk
