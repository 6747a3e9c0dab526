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

private:
    static constexpr const char* kNames[2] = { "org.gtk.Notifications", "org.freedesktop.Notifications" };

    guint m_watches[2] = { 0, 0 };
    bool m_running[2] = { false, false };
    bool m_activatable = false;
    GCancellable* m_cancellable = nullptr;
};

} // namespace vomlar::gtk
