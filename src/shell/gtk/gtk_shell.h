#pragma once

#include "shell/gtk/main_thread.h"
#include "shell/gtk/notification_service_watch.h"
#include "shell/shell.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace vomlar::gtk {

struct GtkShellConfig {
    std::string application_id; // names the single instance
    std::string content_security_policy; // sent with every compiled-in page
    // Serves "vomlar-app://localhost/<path>" from the compiled-in asset "web/<path>".
    std::function<std::optional<std::string_view>(std::string_view path)> find_page_asset;
    // The test deployment's fixture sites: this one certificate (PEM) is trusted for these
    // hosts, and every other certificate is checked as usual.
    std::string trusted_certificate;
    std::vector<std::string> trusted_certificate_hosts;
    // Test builds only: the application action "evaluate" (label, script) runs a script in a
    // window's top document, so end-to-end tests can act as the page; pages' console messages
    // then go to standard output.
    bool evaluate_action = false;
};

// What the launcher's rules want to hear from the platform.
struct GtkShellHooks {
    // The window setup opens first. Its page starts loading before the single-instance check;
    // setup's create_window with the same label and address then shows it.
    std::optional<WindowSpec> first_window;
    std::function<Status()> setup;
    std::function<void()> second_launch;
    std::function<void(const std::string& label)> window_destroyed;
    std::function<void(const std::string& label, bool gained)> focus_changed;
    // A page call: command, arguments, calling window, its page's address, and where to answer.
    std::function<void(const std::string& command, const nlohmann::json& args, const std::string& label,
        const std::string& page_url,
        std::function<void(nlohmann::json answer, std::optional<std::string> error)> reply)>
        command;
    // A click on a notification sent with send_notification, with that notification's target.
    std::function<void(const nlohmann::json& target)> notification_clicked;
    // Whether the page of a window, at its current address, may hear events; events go to no
    // other page.
    std::function<bool(const std::string& label, const std::string& page_url)> may_hear_events;
};

// The Shell on GTK 3 and WebKitGTK: one GtkApplication (single instance over D-Bus), one web
// context for every window (so the main and overlay pages share local storage), the launcher
// page on the internal scheme "vomlar-app", and the IPC bridge described in ipc_bridge.h.
class GtkShell final : public Shell {
public:
    explicit GtkShell(GtkShellConfig);
    ~GtkShell() override;

    // Runs the application until the quit rule or the platform ends it. Returns the exit
    // status, or the setup step's error.
    Result<int> run(GtkShellHooks);

    Status create_window(const WindowSpec&) override;
    bool has_window(const std::string& label) override;
    std::vector<std::string> window_labels() override;
    Status show(const std::string& label) override;
    Status hide(const std::string& label) override;
    Status focus(const std::string& label) override;
    Status unminimise(const std::string& label) override;
    Status close(const std::string& label) override;
    Status destroy(const std::string& label) override;
    Result<bool> is_visible(const std::string& label) override;
    bool is_active(const std::string& label) override;
    Status set_fullscreen(const std::string& label, bool on) override;
    Status set_simple_fullscreen(const std::string& label, bool on) override;
    Status maximise(const std::string& label) override;
    Result<Point> outer_position(const std::string& label) override;
    Result<Size> outer_size(const std::string& label) override;
    Status move(const std::string& label, Point physical) override;
    Status resize(const std::string& label, Size physical) override;
    Status navigate(const std::string& label, const std::string& url) override;
    Status evaluate_script(const std::string& label, const std::string& script) override;
    Status emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) override;
    void emit_all(const std::string& event, const nlohmann::json& payload) override;
    Status send_notification(const Notification&) override;
    void open_url(const std::string& url) override;
    void exit(int status) override;
    void restart(const std::string& program) override;

    struct Window;

private:
    Window* find(const std::string& label);
    template <class F> Status with_window(const std::string& label, F&& work);
    void connect_application_signals();
    void add_evaluate_action();
    void add_notification_action();
    // A window with its view and its page loading, not yet shown nor known by its label.
    std::unique_ptr<Window> build_window(const WindowSpec&, WebKitWebView* related);
    void open_window(std::unique_ptr<Window>);
    void drop_prepared_window();
    void forget(Window*);
    void trust_fixture_certificate();
    void apply_dark_variant(); // once, after the first page has loaded
    void show_load_failure(Window*, const std::string& failed_url, LoadFailure);
    void on_load_failure_choice(Window*, const std::string& address);
    // Replaces this process with `program`; returns only when that fails.
    void start_in_place(const std::string& program);
    void on_page_call(Window*, const std::string& message, std::function<void(std::string)> answer);
    void deliver_event(Window&, const std::string& script);

    friend struct WindowSignals;

    GtkShellConfig m_config;
    GtkShellHooks m_hooks;
    MainThread m_main;
    GtkApplication* m_app = nullptr;
    WebKitWebContext* m_context = nullptr;
    NotificationServiceWatch m_notification_service;
    std::map<std::string, std::unique_ptr<Window>> m_windows;
    std::unique_ptr<Window> m_prepared; // the first window, until setup opens it
    int m_exit_status = 0;
    unsigned m_popups = 0;
    bool m_started_up = false; // "startup" has run: windows may open
    bool m_started = false;
    bool m_dark_variant = false;
    std::optional<std::string> m_setup_error;
    std::optional<std::string> m_restart_program;
};

} // namespace vomlar::gtk
