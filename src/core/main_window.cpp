/*
 * Creates the main window, brings it forward and applies its full-screen setting. The other window
 * code calls show_main whenever the player has to land back in the library, so it also has to cope
 * with the window being gone.
 */
#include "core/main_window.h"

#include "core/url.h"

namespace vomlar {

WindowSpec main_window_spec(const App& app)
{
    WindowSpec window_spec;
    window_spec.label = "main";
    window_spec.url = k_launcher_page_url;
    window_spec.title = app.deployment.product;
    window_spec.size = { 1280, 800 };
    window_spec.min_size = { 900, 600 };
    window_spec.background = { 13, 20, 24, 255 };
    window_spec.theme = Theme::Dark;
    // A missing key means windowed.
    window_spec.fullscreen = app.state.get_settings().value("fullscreen", false);
    window_spec.new_window = NewWindowRule::Browser;
    return window_spec;
}

Status create_main_window(App& app) { return app.shell.create_window(main_window_spec(app)); }

void show_main(App& app)
{
    // A Status that tests true carries an error. If creation fails there is no window to raise, so
    // the function gives up quietly.
    if (!app.shell.has_window("main") && create_main_window(app))
        return;
    app.shell.unminimise("main");
    app.shell.show("main");
    app.shell.focus("main");
}

void open_in_browser(Shell& shell, const std::string& address)
{
    auto url = parse_url(address);
    // The scheme is checked on the parsed address, and one that does not parse is dropped as well.
    if (url && (url->scheme == "http" || url->scheme == "https"))
        shell.open_url(address);
}

Answer command_set_display(App& app, const Caller&, Arguments& args)
{
    bool fullscreen = args.boolean("fullscreen");
    if (args.failed())
        return {};
    // Saved first, so the window changes only when the choice will be remembered.
    if (auto error = app.state.write_setting("fullscreen", fullscreen))
        return Answer::fail(*error);
    if (app.shell.has_window("main"))
        app.shell.set_fullscreen("main", fullscreen);
    return Answer::ok();
}

Answer command_set_fullscreen(App& app, const Caller& caller, Arguments& args)
{
    bool on = args.boolean("on");
    if (args.failed())
        return {};
    // Acts on the window that sent the command, and nothing is saved.
    app.shell.set_simple_fullscreen(caller.label, on);
    if (!on)
        app.shell.maximise(caller.label);
    return Answer::ok();
}

} // namespace vomlar
