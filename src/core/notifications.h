#pragma once

#include "core/commands.h"

#include <string>

namespace vomlar {

// Whether the player has the launcher in front: the main window shown, not minimised and
// focused, or the overlay on screen over a game.
bool launcher_in_front(Shell&);

// The settings file's switch; on unless turned off.
bool notifications_on(const StateFiles&);

// `notify` {kind, friend, title, body}: the main window's page asks for a desktop notification.
// Answers {"shown": true} or {"shown": false, "why": "off" | "front" | "recent" | "unavailable"}.
Answer command_notify(App&, const Caller&, Arguments&);
// `set_notifications` {on}: the Settings switch, kept in the settings file.
Answer command_set_notifications(App&, const Caller&, Arguments&);

// A click on one of the launcher's notifications: the main window comes forward (a game window
// stays where it is) and its page hears "vomlar://notification" {kind, friend}.
void on_notification_clicked(App&, const nlohmann::json& target);

} // namespace vomlar
