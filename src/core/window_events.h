#pragma once

#include "core/app.h"

#include <string>

namespace vomlar {

// Ends the process when no window labelled "main" and no game window is left besides the one
// just destroyed. The overlay and the account windows never keep the launcher alive.
void apply_quit_rule(App&, const std::string& destroyed_label);

void on_window_destroyed(App&, const std::string& label);
void on_window_focus_changed(App&, const std::string& label, bool gained);

// A second launch: bring the main window forward, nothing else.
void on_second_launch(App&);

} // namespace vomlar
