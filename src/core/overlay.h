#pragma once

#include "core/commands.h"

namespace vomlar {

enum class PadHold { Off, On };

// Tells the game's top document whether the overlay owns the controller. Failures ignored.
void hold_pad(Shell&, const std::string& game_label, PadHold);

// The launcher page in a transparent, borderless, always-on-top window, hidden until laid
// over a game.
WindowSpec overlay_window_spec();

// Shows the overlay over the active game when hidden, hides it when shown.
Answer toggle_overlay_window(App&);

Answer command_toggle_overlay(App&, const Caller&, Arguments&);

} // namespace vomlar
