#pragma once

#include "core/commands.h"

namespace vomlar {

// The library window: label "main", the launcher page, full screen when remembered.
WindowSpec main_window_spec(const App&);
Status create_main_window(App&);

// Brings the main window forward, creating it first when it is missing. Never fails.
void show_main(App&);

// Hands http and https addresses to the default browser; every other scheme is dropped.
void open_in_browser(Shell&, const std::string& url);

Answer command_set_display(App&, const Caller&, Arguments&);
Answer command_set_fullscreen(App&, const Caller&, Arguments&);

} // namespace vomlar
