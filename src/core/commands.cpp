/*
 * Routes each call from a page to its handler and sends back the answer. A call is looked up by
 * name, checked against the access policy, and then run either at once or on the task pool, as its
 * table entry says. Handlers read their arguments through a checking reader, and bad arguments and
 * standard exceptions both come back as error answers. A new command needs a row in the table here
 * and a place in a capability of the access policy.
 */
#include "core/commands.h"

#include "core/access_policy.h"
#include "core/account_connections.h"
#include "core/game_launch.h"
#include "core/language.h"
#include "core/main_window.h"
#include "core/notifications.h"
#include "core/overlay.h"
#include "core/results.h"
#include "core/rooms.h"
#include "core/session_commands.h"

#include <algorithm>
#include <array>

namespace vomlar {

namespace {

// Every command a page can call, with the thread it runs on.
constexpr std::array k_commands = {
    Command { "session", Runs::MainThread, command_session },
    Command { "set_session", Runs::MainThread, command_set_session },
    Command { "clear_session", Runs::MainThread, command_clear_session },
    Command { "shared", Runs::MainThread, command_shared },
    Command { "set_name", Runs::MainThread, command_set_name },
    Command { "set_lastfm", Runs::MainThread, command_set_lastfm },
    Command { "get_settings", Runs::MainThread, command_get_settings },
    Command { "set_display", Runs::MainThread, command_set_display },
    Command { "set_notifications", Runs::MainThread, command_set_notifications },
    Command { "set_language", Runs::MainThread, command_set_language },
    Command { "notify", Runs::MainThread, command_notify },
    Command { "set_fullscreen", Runs::MainThread, command_set_fullscreen },
    Command { "play", Runs::TaskPool, command_play },
    Command { "exit_game", Runs::TaskPool, command_exit_game },
    Command { "games_open", Runs::MainThread, command_games_open },
    Command { "toggle_overlay", Runs::TaskPool, command_toggle_overlay },
    Command { "set_room", Runs::MainThread, command_set_room },
    Command { "game_rooms", Runs::MainThread, command_game_rooms },
    Command { "report_score", Runs::MainThread, command_report_score },
    Command { "pending_results", Runs::MainThread, command_pending_results },
    Command { "settle_result", Runs::MainThread, command_settle_result },
    Command { "connect_remix", Runs::TaskPool, command_connect_remix },
    Command { "set_remix", Runs::TaskPool, command_set_remix },
    Command { "connect_lastfm", Runs::TaskPool, command_connect_lastfm },
};

Answer run(App& app, const Command& command, const nlohmann::json& args, const Caller& caller)
{
    // A fresh reader for each call, so one call's argument error cannot leak into another.
    Arguments arguments(args);
    try {
        Answer answer = command.handler(app, caller, arguments);
        // An argument error replaces whatever the handler returned. That is why handlers can
        // return an empty Answer once failed() is true: a missing done in set_remix reaches the
        // page as an error naming done, not as a null success.
        if (arguments.failed())
            return Answer::fail(*arguments.error());
        return answer;
    } catch (const std::exception& error) {
        // Turns the exception into an answer, so the page still gets its reply and nothing derived
        // from std::exception escapes into the main loop or a pool thread.
        return Answer::fail(error.what());
    }
}

} // namespace

std::span<const Command> command_table() { return k_commands; }

// The result points into the constant table, so it stays valid for as long as the program runs.
const Command* find_command(std::string_view name)
{
    auto it = std::find_if(k_commands.begin(), k_commands.end(), [&](const Command& c) { return c.name == name; });
    return it == k_commands.end() ? nullptr : &*it;
}

void dispatch(App& app, const std::string& name, const nlohmann::json& args, const Caller& caller, Reply reply)
{
    const Command* command = find_command(name);
    if (!command) {
        reply(Answer::fail("Unknown command: " + name));
        return;
    }
    // Checked here, before any hand-over to the pool, so the decision uses the address the page
    // had when it called and not where it is when the task starts.
    if (!is_permitted(app.deployment, name, caller.label, caller.url)) {
        reply(Answer::fail("Not permitted: " + name + " from window \"" + caller.label + "\""));
        return;
    }
    if (command->runs == Runs::MainThread) {
        reply(run(app, *command, args, caller));
        return;
    }
    // The task copies args and caller because the references may be gone when it runs. The command
    // pointer leads into the constant table and can be kept, while app is held by reference and
    // must outlive the pool's tasks.
    app.pool.spawn(
        [&app, command, args, caller, reply = std::move(reply)] { reply(run(app, *command, args, caller)); });
}

} // namespace vomlar
