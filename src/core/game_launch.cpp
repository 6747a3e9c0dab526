/*
 * Opens, reuses and closes game windows, each labelled with k_game_label_prefix plus the game's
 * catalogue key. Playing a game looks up its entry, filters the join code and builds the address,
 * then either reuses the window with that label or creates one with its failure page and scripts
 * attached. The label in app.active_game is what exiting and the overlay act on; it can outlive
 * its window, so active_game_window checks it before use. Leaving a game shows the main window
 * before the game window is destroyed.
 */
#include "core/game_launch.h"

#include "core/language.h"
#include "core/load_failure_page.h"
#include "core/main_window.h"
#include "core/overlay.h"
#include "core/script_composer.h"
#include "core/url.h"

namespace vomlar {

namespace {

std::string join_call(const std::string& code)
{
    // The join-code rules admit only letters, digits, hyphens and underscores, so the code
    // cannot leave its quotes.
    return "window.__vomlarJoin && window.__vomlarJoin('" + code + "')";
}

// Focus comes last, so that the keyboard goes to a window that is already restored and on screen.
void bring_forward(Shell& shell, const std::string& label)
{
    shell.unminimise(label);
    shell.show(label);
    shell.focus(label);
}

} // namespace

WindowSpec game_window_spec(const CatalogueEntry& entry, const std::string& address)
{
    WindowSpec window_spec;
    window_spec.label = std::string(k_game_label_prefix) + std::string(entry.key);
    window_spec.url = address;
    window_spec.title = std::string(entry.name);
    window_spec.size = { 1600, 900 };
    window_spec.min_size = { 960, 540 };
    window_spec.centred = true;
    window_spec.fullscreen = false;
    window_spec.simple_fullscreen = true;
    window_spec.theme = Theme::Dark;
    window_spec.background = { 0, 0, 0, 255 };
    window_spec.icon_png = std::string(game_icon(entry));
    window_spec.new_window = NewWindowRule::Popup;
    return window_spec;
}

// A game window whose site cannot be loaded shows the load-failure page. Its choices run on the
// task pool, as the commands they stand for would.
LoadFailurePage game_load_failure_page(App& app, const CatalogueEntry& entry)
{
    // The name and label are copied because the callbacks run long after this call has returned.
    // They hold app by reference, so it must outlive the window.
    std::string name(entry.name);
    std::string label = std::string(k_game_label_prefix) + std::string(entry.key);
    return {
        .html =
            [&app, name](LoadFailure failure, const std::string& url) {
                // In the language the launcher speaks when the failure happens.
                return load_failure_html(name, failure, url, Texts(language_in_use(app.state.read_settings())));
            },
        .leave = [&app, label] { app.pool.spawn([&app, label] { leave_game(app, label); }); },
        .overlay_key =
            [&app, label] {
                app.pool.spawn([&app, label] {
                    // Stored before the toggle, which finds the game to cover through
                    // app.active_game.
                    app.active_game.set(label);
                    toggle_overlay_window(app);
                });
            },
    };
}

std::optional<std::string> launch_address(
    const Deployment& deployment, const CatalogueEntry& entry, const std::optional<std::string>& join)
{
    auto url = parse_url(play_address(deployment, entry));
    if (!url)
        return std::nullopt;
    if (entry.has_rooms && join) {
        std::string pair = "join=" + form_encode(*join);
        // The pair joins whatever query the address already has: "a=1" with code X7 becomes
        // "a=1&join=X7", while a missing or empty query becomes just "join=X7".
        url->query = url->query && !url->query->empty() ? *url->query + "&" + pair : pair;
    }
    return url->to_string();
}

void close_other_games(App& app, const std::string& keep)
{
    // Labels are gathered first and destroyed at the end, so the window list is not changed while
    // it is being walked.
    std::vector<std::string> others;
    bool keep_exists = false, main_exists = false;
    for (const auto& label : app.shell.window_labels()) {
        if (label == keep)
            keep_exists = true;
        if (label == "main")
            main_exists = true;
        if (is_game_label(label) && label != keep)
            others.push_back(label);
    }
    if (others.empty())
        return;
    // The kept window may not exist yet, as when command_play is about to create it. Showing the
    // main window before the loop means the launcher is not left without a window in between.
    if (!keep_exists && !main_exists)
        show_main(app);
    if (app.shell.has_window("overlay"))
        app.shell.hide("overlay");
    for (const auto& label : others)
        app.shell.destroy(label);
}

std::optional<std::string> active_game_window(App& app)
{
    std::string label = app.active_game.get();
    // An empty label means no game has been recorded.
    if (label.empty() || !app.shell.has_window(label))
        return std::nullopt;
    return label;
}

Answer command_play(App& app, const Caller&, Arguments& args)
{
    std::string game = args.text("game");
    auto join = args.text_or_null("join");
    bool replace = args.boolean_or_null("replace").value_or(false);
    auto name = args.text_or_null("name");
    if (args.failed())
        return {};

    std::string label = std::string(k_game_label_prefix) + game;
    if (replace)
        close_other_games(app, label);
    const CatalogueEntry* entry = find_game(game);
    if (!entry)
        return Answer::fail("Unknown game");
    join = accepted_join_code(*entry, join);
    auto address = launch_address(app.deployment, *entry, join);
    if (!address)
        return Answer::fail("Bad game address");

    if (app.shell.has_window(label)) {
        // With rooms, the code travels in the address, so the window must navigate to it. Without
        // rooms the address carries no code, and the running page is handed it by script instead.
        // With no code the page is left as it is and only brought forward.
        if (join) {
            if (entry->has_rooms)
                app.shell.navigate(label, *address);
            else
                app.shell.evaluate_script(label, join_call(*join));
        }
        bring_forward(app.shell, label);
        return Answer::ok();
    }

    auto url = parse_url(*address);
    WindowSpec window_spec = game_window_spec(*entry, *address);
    window_spec.load_failure = game_load_failure_page(app, *entry);
    // The scripts are composed for the host of the final address, after the join code has been
    // filtered.
    window_spec.scripts = compose_game_scripts(app, *entry, join, name, url ? url->host : std::string {});
    if (auto error = app.shell.create_window(window_spec))
        return Answer::fail(*error);
    // Set only once the window exists, so a failed creation leaves the earlier active game in
    // place.
    app.active_game.set(label);
    return Answer::ok();
}

Answer command_exit_game(App& app, const Caller&, Arguments& args)
{
    if (args.failed())
        return {};
    // With no active game this passes nothing, and leave_game still hides the overlay and shows
    // the main window.
    leave_game(app, active_game_window(app));
    return Answer::ok();
}

void leave_game(App& app, const std::optional<std::string>& label)
{
    if (app.shell.has_window("overlay"))
        app.shell.hide("overlay");
    show_main(app);
    if (label)
        app.shell.destroy(*label);
}

Answer command_games_open(App& app, const Caller&, Arguments& args)
{
    if (args.failed())
        return {};
    nlohmann::json keys = nlohmann::json::array();
    for (const auto& label : app.shell.window_labels())
        if (is_game_label(label))
            keys.push_back(game_key_of(label));
    return Answer::ok(keys);
}

} // namespace vomlar
