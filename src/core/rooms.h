#pragma once

#include "core/commands.h"

#include <string_view>

namespace vomlar {

// 4 to 96 characters, each an ASCII letter, digit, hyphen or underscore.
bool is_valid_room_code(std::string_view code);

// A game window reports the room the player is in; an invalid or empty code clears it.
Answer command_set_room(App&, const Caller&, Arguments&);
Answer command_game_rooms(App&, const Caller&, Arguments&);

} // namespace vomlar
