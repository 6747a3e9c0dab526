#pragma once

#include "core/catalogue.h"
#include "core/commands.h"

#include <optional>
#include <string>

namespace vomlar {

// The settings every new game window is built with, before its page scripts.
WindowSpec game_window_spec(const CatalogueEntry&, const std::string& address);

// The load-failure page of a game window: its texts name the game; leaving it closes the game.
LoadFailurePage game_load_failure_page(App&, const CatalogueEntry&);

// Hides the overlay, brings the main window back and destroys the game window `label`, if any.
void leave_game(App&, const std::optional<std::string>& label);

// The play address with the join code added as a "join" query pair, for games with rooms.
// Nothing when the entry's address does not parse.
std::optional<std::string> launch_address(
    const Deployment&, const CatalogueEntry&, const std::optional<std::string>& join);

// Destroys every game window but `keep`, hiding the overlay first; brings the main window back
// when nothing else would be left to look at.
void close_other_games(App&, const std::string& keep);

// The label of the window `ActiveGame` names, when that window still exists.
std::optional<std::string> active_game_window(App&);

Answer command_play(App&, const Caller&, Arguments&);
Answer command_exit_game(App&, const Caller&, Arguments&);
Answer command_games_open(App&, const Caller&, Arguments&);

} // namespace vomlar
