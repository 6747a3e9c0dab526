/*
 * Checks which commands a window may send, judged by its label and the address of the page in it.
 * The main case goes through every combination of the commands, labels and pages listed here and
 * compares is_permitted with `expected`, which states the rules a second time. Each page carries
 * an origin marked by hand, so `expected` never parses an address and cannot share a parsing
 * mistake with the code under test. A new command, window or site is covered only once it is added
 * to these tables.
 */
#include "core/access_policy.h"

#include "game_session_fixture.h"

#include <gtest/gtest.h>
#include <set>

using namespace vomlar;

namespace {

// Includes "notify", which is in neither of the two sets below because it has a rule of its own;
// "toggle_overlay" is in both.
const std::vector<std::string> k_all_commands = { "play", "exit_game", "games_open", "toggle_overlay", "game_rooms",
    "set_room", "report_score", "set_remix", "connect_remix", "connect_lastfm", "session", "set_session",
    "clear_session", "shared", "set_name", "set_lastfm", "pending_results", "settle_result", "get_settings",
    "set_display", "set_fullscreen", "set_notifications", "set_language", "notify" };

const std::set<std::string> k_launcher_commands = { "play", "exit_game", "games_open", "toggle_overlay", "game_rooms",
    "connect_remix", "connect_lastfm", "session", "set_session", "clear_session", "shared", "set_name", "set_lastfm",
    "pending_results", "settle_result", "get_settings", "set_display", "set_notifications", "set_language" };

const std::set<std::string> k_game_page_commands
    = { "report_score", "set_fullscreen", "set_room", "toggle_overlay", "set_remix" };

// Remix is kept apart from the other game sites because the "remix" window accepts that site
// alone. Plain http on a game's host is refused just like a foreign site.
enum class Origin { Local, Game, Remix, Foreign, PlainHttpOnGameHost };

struct Page {
    const char* url;
    Origin origin;
};

// Every game site of the deployment (each once), plus addresses that are not game sites.
const Page k_pages[] = {
    { "vomlar-app://localhost/index.html", Origin::Local },
    { "https://www.maker.test/play", Origin::Game },
    { "https://maker.test/mirelund/?join=abcd", Origin::Game },
    { "https://studio.sandbox.test/play/x", Origin::Game },
    { "https://remix.test/g/squadron", Origin::Remix },
    { "https://studio.test/lastrun/", Origin::Game },
    { "https://smash.test/index.html", Origin::Game },
    { "https://html.itch.test/html/1756009/WebGL/index.html", Origin::Game },
    { "https://moonbase.test/", Origin::Game },
    { "https://cambria.test/play/?world=0", Origin::Game },
    { "https://MOONBASE.test:443/", Origin::Game },
    { "https://evil.example/", Origin::Foreign },
    { "https://moonbase.test.evil.example/", Origin::Foreign },
    { "https://moonbase.test:8443/", Origin::Foreign },
    { "https://sub.moonbase.test/", Origin::Foreign },
    // A page on evil.example, as a browser reads the address.
    { "https://evil.example\\@moonbase.test/", Origin::Foreign },
    { "vomlar-app://evil/index.html", Origin::Foreign },
    { "http://moonbase.test/", Origin::PlainHttpOnGameHost },
    { "http://remix.test/", Origin::PlainHttpOnGameHost },
};

// The rules by window: launcher windows need the local page, game windows take the local page or a
// game site, and the "remix" window has a single command.
bool expected(const std::string& command, const std::string& label, Origin origin)
{
    bool game_site = origin == Origin::Game || origin == Origin::Remix;
    // Comes first because it is narrower than the launcher rule: the overlay may not send it, even
    // from the local page.
    if (command == "notify")
        return label == "main" && origin == Origin::Local;
    if (label == "main" || label == "overlay")
        return origin == Origin::Local && k_launcher_commands.count(command);
    // The game in the label is not compared with the site, so "game-tanuki" showing another listed
    // game's page still has these commands. The dash is part of the prefix, so "gamex" does not
    // match.
    if (label.rfind("game-", 0) == 0)
        return (origin == Origin::Local || game_site) && k_game_page_commands.count(command);
    if (label == "remix")
        return (origin == Origin::Local || origin == Origin::Remix) && command == "set_remix";
    // Labels such as "lastfm", "popup-1" and the empty one may send nothing, wherever their page
    // comes from.
    return false;
}

TEST(AccessPolicy, FullMatrixOfCommandsWindowsAndOrigins)
{
    Deployment d = vomlar::testing::games_deployment();
    // Must list the host of each page marked Game or Remix above, or the matrix would expect
    // access the deployment does not give.
    d.game_origins = { "www.maker.test", "maker.test", "studio.sandbox.test", "remix.test", "studio.test", "smash.test",
        "html.itch.test", "moonbase.test", "cambria.test" };
    const std::vector<std::string> labels
        = { "main", "overlay", "game-tanuki", "game-squadron", "remix", "lastfm", "popup-1", "gamex", "" };
    int allowed = 0;
    for (const auto& command : k_all_commands) {
        for (const auto& label : labels) {
            for (const auto& page : k_pages) {
                bool want = expected(command, label, page.origin);
                EXPECT_EQ(is_permitted(d, command, label, page.url), want)
                    << command << " from " << label << " at " << page.url;
                allowed += want;
            }
        }
    }
    // Guards against a matrix that agrees only because everything is refused. The tables now allow
    // 151 combinations: 20 for main, 19 for the overlay, 55 for each of the two game windows and 2
    // for remix.
    EXPECT_GT(allowed, 100);
}

TEST(AccessPolicy, CommandsAreMatchedExactly)
{
    // A capital, a trailing space or a line break makes another name; nothing is trimmed or folded
    // before the comparison.
    Deployment d = vomlar::testing::games_deployment();
    for (const char* name : { "Session", "session ", "", "set_room\n", "listen" })
        EXPECT_FALSE(is_permitted(d, name, "main", "vomlar-app://localhost/index.html")) << name;
}

TEST(AccessPolicy, TestDeploymentPortIsPartOfTheSite)
{
    Deployment d = vomlar::testing::games_deployment();
    // With another port configured, the same host on the default port is no longer the game's
    // site. This mirrors the matrix, where port 8443 is the foreign one.
    d.https_port = 8443;
    d.game_origins = { d.authority("moonbase") };
    EXPECT_TRUE(is_permitted(d, "report_score", "game-moonbase", "https://moonbase.test:8443/"));
    EXPECT_FALSE(is_permitted(d, "report_score", "game-moonbase", "https://moonbase.test/"));
}

} // namespace
