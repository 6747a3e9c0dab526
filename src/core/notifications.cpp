/*
 * Decides whether a desktop notification is shown and handles the click on it. A request passes
 * the settings switch, the check for a launcher already in front and a per-friend limit before it
 * is sent. The kind and friend travel with the notification and come back on a click, where they
 * are checked again before the page hears of them.
 */
#include "core/notifications.h"

#include "core/main_window.h"

#include <array>

namespace vomlar {

bool launcher_in_front(Shell& shell)
{
    if (shell.is_active("main"))
        return true;
    // A failed visibility query counts as not visible, so the notification is still allowed.
    auto overlay = shell.is_visible("overlay");
    return overlay && *overlay.value;
}

// The settings must hold a boolean here; get<bool> throws on another type.
bool notifications_on(const StateFiles& state) { return state.get_settings()["notifications"].get<bool>(); }

namespace {

constexpr std::array k_kinds = { "message", "request", "match" };

bool known_kind(const std::string& kind)
{
    for (const char* k : k_kinds) {
        if (kind == k)
            return true;
    }
    return false;
}

Answer not_shown(const char* why) { return Answer::ok({ { "shown", false }, { "why", why } }); }

} // namespace

Answer command_notify(App& app, const Caller&, Arguments& args)
{
    std::string kind = args.text("kind");
    std::string friend_address = args.text("friend");
    std::string title = args.text("title");
    std::string body = args.text("body");
    if (args.failed())
        return {};
    if (!known_kind(kind))
        return Answer::fail("Unknown notification kind: " + kind);
    if (!notifications_on(app.state))
        return not_shown("off");
    if (launcher_in_front(app.shell))
        return not_shown("front");
    double now = app.clock().value_or(0);
    // Asked last because it uses up the friend's turn. A notification held back by the switch or
    // by the launcher being in front must not cost one.
    if (!app.recent_notifications.take_turn(friend_address, now))
        return not_shown("recent");
    // One notification per friend on the desktop: a newer one replaces the older.
    Notification notification { "friend-" + friend_address, title, body,
        { { "kind", kind }, { "friend", friend_address } } };
    // A true result is an error. The turn is returned with the same time it was taken at, so the
    // failed attempt does not block the friend's next message.
    if (app.shell.send_notification(notification)) {
        app.recent_notifications.give_back(friend_address, now);
        return not_shown("unavailable");
    }
    return Answer::ok({ { "shown", true } });
}

Answer command_set_notifications(App& app, const Caller&, Arguments& args)
{
    bool on = args.boolean("on");
    if (args.failed())
        return {};
    return Answer::from(app.state.write_setting("notifications", on));
}

void on_notification_clicked(App& app, const nlohmann::json& target)
{
    if (!target.is_object())
        return;
    auto field = [&](const char* key) {
        auto it = target.find(key);
        return it != target.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string kind = field("kind");
    // An unknown kind is dropped before the main window is raised.
    if (!known_kind(kind))
        return;
    show_main(app);
    app.shell.emit_to("main", "vomlar://notification", { { "kind", kind }, { "friend", field("friend") } });
}

} // namespace vomlar
