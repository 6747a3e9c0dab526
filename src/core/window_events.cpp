/*
 * Reacts to windows closing and gaining focus: decides whether the program ends, and keeps the
 * room codes, the active game and the overlay in step with the game windows.
 */
#include "core/window_events.h"

#include "core/main_window.h"

namespace vomlar {

void apply_quit_rule(App& app, const std::string& destroyed_label)
{
    for (const auto& label : app.shell.window_labels()) {
        // Skipped so that the answer is the same whether or not the shell still lists it.
        if (label == destroyed_label)
            continue;
        if (label == "main" || is_game_label(label))
            return;
    }
    app.shell.exit(0);
}

void on_window_destroyed(App& app, const std::string& label)
{
    if (label != "overlay")
        apply_quit_rule(app, label);
    if (is_game_label(label)) {
        app.rooms.remove(game_key_of(label));
        if (app.shell.has_window("overlay"))
            app.shell.hide("overlay");
    }
}

void on_window_focus_changed(App& app, const std::string& label, bool gained)
{
    // Losing focus changes nothing, so the label stays that of the last focused game.
    if (gained && is_game_label(label))
        app.active_game.set(label);
}

void on_second_launch(App& app) { show_main(app); }

} // namespace vomlar
