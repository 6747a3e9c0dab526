/*
 * Shows and hides the overlay window on top of the active game. Toggling hides it when visible;
 * otherwise it finds the game window, creates the overlay if needed, lays it over the game's
 * rectangle and gives it the focus. While it is up the game's page is told to hold the controller,
 * and hiding releases it.
 */
#include "core/overlay.h"

#include "core/game_launch.h"

namespace vomlar {

namespace {

constexpr const char* k_overlay = "overlay";

// A hide by toggle: the game gets the controller back and the keyboard focus.
Answer hide_overlay(App& app)
{
    app.shell.emit_to(k_overlay, "vomlar://overlay-hidden", nullptr);
    app.shell.hide(k_overlay);
    // The game may have closed while the overlay was up; then there is nothing to release or
    // focus.
    if (auto game = active_game_window(app)) {
        hold_pad(app.shell, *game, PadHold::Off);
        app.shell.focus(*game);
    }
    return Answer::ok();
}

} // namespace

void hold_pad(Shell& shell, const std::string& game_label, PadHold hold)
{
    shell.evaluate_script(game_label,
        std::string("window.postMessage({ type: 'vomlar:pad-hold', on: ") + (hold == PadHold::On ? "true" : "false")
            + " }, '*')");
}

WindowSpec overlay_window_spec()
{
    WindowSpec window_spec;
    window_spec.label = k_overlay;
    window_spec.url = k_launcher_page_url;
    // Told apart from the main window by name, as the overlay bar's caption reads.
    window_spec.title = "VOMLAR overlay";
    // The overlay loads the same page address as the main window, and this flag is how the page
    // can tell which of the two it is in.
    window_spec.scripts = { { "window.__VOMLAR_OVERLAY__ = true;", Frames::TopOnly } };
    // Created hidden so that it can be moved and sized over the game before it appears.
    window_spec.visible = false;
    window_spec.resizable = false;
    window_spec.decorated = false;
    window_spec.shadow = false;
    window_spec.transparent = true;
    window_spec.background = { 0, 0, 0, 0 };
    window_spec.always_on_top = true;
    window_spec.theme = Theme::Dark;
    window_spec.new_window = NewWindowRule::Browser;
    return window_spec;
}

Answer toggle_overlay_window(App& app)
{
    bool exists = app.shell.has_window(k_overlay);
    if (exists) {
        auto visible = app.shell.is_visible(k_overlay);
        // If visibility cannot be read, the overlay is treated as hidden and the code goes on to
        // show it.
        if (visible && *visible.value)
            return hide_overlay(app);
    }
    auto game = active_game_window(app);
    if (!game)
        return Answer::fail("No game is running");
    // Position and size are read before the overlay is created or the controller held, so a
    // failure here changes nothing.
    auto position = app.shell.outer_position(*game);
    if (!position)
        return Answer::fail(position.error);
    auto size = app.shell.outer_size(*game);
    if (!size)
        return Answer::fail(size.error);
    // Asked anew: another toggle may have built it meanwhile.
    if (!app.shell.has_window(k_overlay)) {
        if (auto error = app.shell.create_window(overlay_window_spec()))
            return Answer::fail(*error);
    }
    hold_pad(app.shell, *game, PadHold::On);
    app.shell.move(k_overlay, *position.value);
    app.shell.resize(k_overlay, *size.value);
    if (auto error = app.shell.show(k_overlay))
        return Answer::fail(*error);
    app.shell.focus(k_overlay);
    app.shell.emit_to(k_overlay, "vomlar://overlay-shown", game_key_of(*game));
    return Answer::ok();
}

Answer command_toggle_overlay(App& app, const Caller& caller, Arguments& args)
{
    if (args.failed())
        return {};
    // A toggle from a game window makes that game the active one. From another window the recorded
    // game stays.
    if (is_game_label(caller.label))
        app.active_game.set(caller.label);
    return toggle_overlay_window(app);
}

} // namespace vomlar
