#pragma once

#include <gio/gio.h>

namespace vomlar::gtk {

// Knows, without blocking, whether the session bus has a notification service: one that runs now
// (a name watch) or one the bus starts on first use (asked once, asynchronously, at start). Lives
// on the GTK main thread.
class NotificationServiceWatch {
public:
    NotificationServiceWatch() = default;
    NotificationServiceWatch(const NotificationServiceWatch&) = delete;
    NotificationServiceWatch& operator=(const NotificationServiceWatch&) = delete;
    ~NotificationServiceWatch();

    void start(GDBusConnection* bus);
    bool available() const;
    // Whether a body sent now is read as markup: GLib then talks to org.freedesktop.Notifications
    // (no org.gtk.Notifications runs), and that server announces "body-markup" or has not said
    // yet (most do, and escaped text shown plainly is only less pretty).
    bool body_markup() const;

private:
    enum class Markup { Unknown, Read, Plain };
    void ask_capabilities(GDBusConnection* bus);

    static constexpr const char* kNames[2] = { "org.gtk.Notifications", "org.freedesktop.Notifications" };

    guint m_watches[2] = { 0, 0 };
    bool m_running[2] = { false, false };
    bool m_activatable = false;
    guint m_capabilities_watch = 0;
    Markup m_markup = Markup::Unknown;
    GCancellable* m_cancellable = nullptr;
};

} // namespace vomlar::gtk
