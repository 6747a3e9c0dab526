/*
 * Keeps a cached picture of the bus's notification services, so that the two queries just read
 * fields. start() sets up name watches and asks the bus for its startable names; the replies
 * arrive later through the main loop and fill the fields in. The freedesktop name is watched
 * twice, once for its running flag and once to ask each new server for its capabilities. Callbacks
 * hold raw pointers into the object, so the destructor must detach them.
 */
#include "shell/gtk/notification_service_watch.h"

#include <cstring>

namespace vomlar::gtk {

void NotificationServiceWatch::start(GDBusConnection* bus)
{
    // The cancellable doubles as the started mark. A null bus leaves it unset, so a later start
    // can still succeed; a second real start would overwrite the watch ids and leave the first
    // watches impossible to remove.
    if (!bus || m_cancellable)
        return;
    m_cancellable = g_cancellable_new();
    for (int i = 0; i < 2; ++i) {
        // Each watch gets the address of its own flag, so m_running shares its indexes with
        // kNames: 0 for the GTK name, 1 for the freedesktop one.
        m_watches[i] = g_bus_watch_name_on_connection(bus, kNames[i], G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, gpointer running) { *static_cast<bool*>(running) = true; },
            +[](GDBusConnection*, const gchar*, gpointer running) { *static_cast<bool*>(running) = false; },
            &m_running[i], nullptr);
    }
    // The freedesktop server says whether it reads bodies as markup each time one starts.
    m_capabilities_watch = g_bus_watch_name_on_connection(bus, kNames[1], G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection* connection, const gchar*, const gchar*, gpointer data) {
            static_cast<NotificationServiceWatch*>(data)->ask_capabilities(connection);
        },
        +[](GDBusConnection*, const gchar*, gpointer data) {
            // The next server may differ, so the old answer must not outlive this one.
            static_cast<NotificationServiceWatch*>(data)->m_markup = Markup::Unknown;
        },
        this, nullptr);
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            GVariant* names = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (!names)
                return; // cancelled (the watch is gone) or no answer: only running services count
            // Use the pointer only after the null check: a cancelled call still runs this
            // callback, by which time the object may be destroyed.
            auto* self = static_cast<NotificationServiceWatch*>(data);
            GVariantIter* each = nullptr;
            const char* name = nullptr;
            g_variant_get(names, "(as)", &each);
            // "&s" borrows each string from the variant, so the variant is released only after the
            // loop.
            while (g_variant_iter_loop(each, "&s", &name))
                for (const char* wanted : kNames)
                    self->m_activatable = self->m_activatable || std::strcmp(name, wanted) == 0;
            g_variant_iter_free(each);
            g_variant_unref(names);
        },
        this);
}

bool NotificationServiceWatch::available() const
{
    // A startable service that exits clears its running flag but still counts here.
    return m_running[0] || m_running[1] || m_activatable;
}

void NotificationServiceWatch::ask_capabilities(GDBusConnection* bus)
{
    // Without auto-start, a server that has just gone is not launched merely to answer; the call
    // fails and m_markup stays as it was.
    g_dbus_connection_call(bus, kNames[1], "/org/freedesktop/Notifications", kNames[1], "GetCapabilities", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, m_cancellable,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (!answer)
                return; // cancelled (the watch is gone) or no answer: still unknown
            auto* self = static_cast<NotificationServiceWatch*>(data);
            bool markup = false;
            GVariantIter* each = nullptr;
            const char* capability = nullptr;
            g_variant_get(answer, "(as)", &each);
            while (g_variant_iter_loop(each, "&s", &capability))
                markup = markup || std::strcmp(capability, "body-markup") == 0;
            g_variant_iter_free(each);
            g_variant_unref(answer);
            // A list of "body" and "actions" gives Plain, as does an empty one; adding
            // "body-markup" gives Read.
            self->m_markup = markup ? Markup::Read : Markup::Plain;
        },
        this);
}

bool NotificationServiceWatch::body_markup() const { return !m_running[0] && m_markup != Markup::Plain; }

NotificationServiceWatch::~NotificationServiceWatch()
{
    for (guint watch : m_watches)
        if (watch)
            g_bus_unwatch_name(watch);
    if (m_capabilities_watch)
        g_bus_unwatch_name(m_capabilities_watch);
    if (m_cancellable) {
        // Pending calls then finish with a null result, so their callbacks return before touching
        // this object.
        g_cancellable_cancel(m_cancellable);
        g_object_unref(m_cancellable);
    }
}

} // namespace vomlar::gtk
