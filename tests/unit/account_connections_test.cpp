/*
 * Checks how the launcher connects a player's Remix and Last.fm accounts. A command opens a window
 * for the service, and the result comes back as a set_remix call or as a navigation to a callback
 * address; it is then announced to all windows as an event. The cases send commands under the
 * label of a window and read the windows, events and log that the fixture's shell records. Reading
 * the log also empties it, so some cases call take_log just before the step they compare. Callback
 * work runs on a pool and must be drained before its effects are checked.
 */
#include "core/account_connections.h"

#include "game_session_fixture.h"

#include <gtest/gtest.h>

using namespace vomlar;
using nlohmann::json;

namespace {

class AccountConnections : public vomlar::testing::GameSessionTest {
protected:
    Answer set_remix(const std::string& from, bool connected, bool done)
    {
        return call(command_set_remix, from, { { "connected", connected }, { "done", done } });
    }
    // Gives null when nothing was ever stored, so "never reported" can be told from a stored
    // false.
    json remix_setting() { return state.read_settings().value("remix", json(nullptr)); }
    int events_named(const std::string& name)
    {
        return static_cast<int>(
            std::count_if(shell.events.begin(), shell.events.end(), [&](auto& e) { return e.name == name; }));
    }
};

TEST_F(AccountConnections, RemixWindowOpensOnceAndComesForwardAfterwards)
{
    ASSERT_FALSE(call(command_connect_remix, "main").error);
    // Refers to the shell's own record of the window, so it is read only before the window is
    // destroyed further down.
    const WindowSpec& window_spec = shell.windows["remix"].window_spec;
    EXPECT_EQ(window_spec.url, "https://remix.test/");
    EXPECT_EQ(window_spec.title, "Connect your Remix account");
    EXPECT_EQ(window_spec.size.width, 1100);
    EXPECT_EQ(window_spec.size.height, 800);
    EXPECT_EQ(window_spec.min_size.width, 720);
    EXPECT_EQ(window_spec.min_size.height, 560);
    EXPECT_TRUE(window_spec.centred);
    EXPECT_EQ(window_spec.new_window, NewWindowRule::Popup);
    ASSERT_EQ(window_spec.scripts.size(), 1u);
    EXPECT_EQ(window_spec.scripts[0].frames, Frames::TopOnly);
    // The script is built from a template: {CONNECT} must have been replaced by true, and none of
    // it may be left over.
    EXPECT_NE(window_spec.scripts[0].source.find("true"), std::string::npos);
    EXPECT_EQ(window_spec.scripts[0].source.find("{CONNECT}"), std::string::npos);

    // With the window already there, a second command must not create another or load the page
    // again. The exact log shows that it is only restored, shown and focused, in that order.
    shell.windows["remix"].minimised = true;
    take_log();
    ASSERT_FALSE(call(command_connect_remix, "main").error);
    EXPECT_EQ(take_log(), (std::vector<std::string> { "unminimise remix", "show remix", "focus remix" }));

    // Without the window the command has to create one again, so the failure set up next is
    // reached and its text comes back as the command's error.
    shell.destroy("remix");
    shell.failing = { "create" };
    EXPECT_EQ(*call(command_connect_remix, "main").error, "create failed");
}

TEST_F(AccountConnections, SetRemixIsHeardFromRemixGamesAndTheRemixWindowOnly)
{
    // Other callers get no error, but their report is ignored: nothing is stored and no event goes
    // out. "game-" with no game after it is among them.
    for (const char* caller : { "game-terra", "game-gravepit", "main", "overlay", "lastfm", "game-" })
        EXPECT_FALSE(set_remix(caller, true, true).error) << caller;
    EXPECT_EQ(remix_setting(), nullptr);
    EXPECT_TRUE(shell.events.empty());

    ASSERT_FALSE(set_remix("game-squadron", true, true).error);
    EXPECT_EQ(remix_setting(), true);
    ASSERT_EQ(shell.events.size(), 1u);
    EXPECT_EQ(shell.events[0].target, "*");
    EXPECT_EQ(shell.events[0].name, "vomlar://remix");
    EXPECT_EQ(shell.events[0].payload, true);

    // A report of false replaces the stored true, so a player who has disconnected does not stay
    // marked as connected.
    ASSERT_FALSE(set_remix("game-smallfries", false, false).error);
    EXPECT_EQ(remix_setting(), false);
}

TEST_F(AccountConnections, RemixWindowClosesOnlyWhenDone)
{
    // Without done, the state is stored and announced but the window stays open for the player to
    // finish.
    open_window("remix");
    ASSERT_FALSE(set_remix("remix", true, false).error);
    EXPECT_TRUE(shell.has_window("remix"));
    EXPECT_EQ(remix_setting(), true);
    EXPECT_EQ(events_named("vomlar://remix"), 1);

    take_log();
    ASSERT_FALSE(set_remix("remix", true, true).error);
    EXPECT_FALSE(shell.has_window("remix"));
    auto log = take_log();
    // Only the first three entries are compared, since bringing up the main window logs more. The
    // event goes out before the window closes, and main is created because none was open.
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
        (std::vector<std::string> { "emit_all vomlar://remix", "close remix", "create main" }));
    EXPECT_TRUE(shell.has_window("main"));

    // A game window's watcher never closes anything, even with done.
    open_window("remix");
    // The report itself still counts; only the closing is reserved for the remix window.
    ASSERT_FALSE(set_remix("game-squadron", true, true).error);
    EXPECT_TRUE(shell.has_window("remix"));
}

TEST_F(AccountConnections, LastfmAuthorisationAddressesOnly)
{
    struct Case {
        const char* url;
        const char* error; // nullptr: accepted
    };
    // There are two refusals: "Bad address" for text that is no usable web address, and "Not a
    // Last.fm address" when the scheme, host or path is wrong. The path is matched with its case,
    // and one slash at its end is accepted.
    const Case cases[] = {
        { "https://www.last.fm/api/auth?api_key=k&cb=https%3A%2F%2Fmaker.test%2Flastfm", nullptr },
        { "https://www.last.fm/api/auth/", nullptr },
        { "http://www.last.fm/api/auth?api_key=k", "Not a Last.fm address" },
        { "https://last.fm/api/auth?api_key=k", "Not a Last.fm address" },
        { "https://www.last.fm.evil.test/api/auth", "Not a Last.fm address" },
        { "https://www.last.fm/user/someone", "Not a Last.fm address" },
        { "https://www.last.fm/API/auth", "Not a Last.fm address" },
        { "javascript:alert(1)", "Bad address" },
        { "not an address", "Bad address" },
        { "", "Bad address" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Clears the window of the case before, or a refused address would still find "lastfm"
        // open.
        shell.windows.clear();
        Answer answer = call(command_connect_lastfm, "main", { { "url", c.url } });
        if (!c.error) {
            ASSERT_FALSE(answer.error);
            ASSERT_TRUE(shell.has_window("lastfm"));
            EXPECT_EQ(shell.windows["lastfm"].url, c.url);
        } else {
            ASSERT_TRUE(answer.error);
            EXPECT_EQ(*answer.error, c.error);
            EXPECT_FALSE(shell.has_window("lastfm"));
        }
    }
}

TEST_F(AccountConnections, LastfmWindowReplacesAnOldOne)
{
    open_window("lastfm");
    ASSERT_FALSE(call(command_connect_lastfm, "main", { { "url", "https://www.last.fm/api/auth?x=1" } }).error);
    // Unlike the Remix window, an old one is closed and made anew instead of brought forward,
    // because each command brings its own address to load.
    EXPECT_EQ(take_log(), (std::vector<std::string> { "close lastfm", "create lastfm" }));
    const WindowSpec& window_spec = shell.windows["lastfm"].window_spec;
    EXPECT_EQ(window_spec.title, "Connect Last.fm");
    EXPECT_EQ(window_spec.size.width, 560);
    EXPECT_EQ(window_spec.size.height, 800);
    EXPECT_EQ(window_spec.min_size.width, 420);
    EXPECT_EQ(window_spec.min_size.height, 560);
    EXPECT_EQ(window_spec.new_window, NewWindowRule::Browser);
    EXPECT_TRUE(window_spec.scripts.empty());
    // The rule answers true when it has caught an address and false when the page may go on. It is
    // checked for being set before it is called.
    ASSERT_TRUE(window_spec.navigation_rule);
    ASSERT_TRUE(window_spec.page_load_rule);
    // Inside Last.fm the page navigates normally.
    EXPECT_FALSE(window_spec.navigation_rule("https://www.last.fm/login?next=/api/auth"));
}

TEST_F(AccountConnections, CallbackAddressesAreRecognised)
{
    struct Case {
        const char* url;
        bool caught;
        const char* token;
    };
    const Case cases[] = {
        { "https://maker.test/lastfm?token=abc123", true, "abc123" },
        { "https://www.maker.test/lastfm.html?token=a%20b+c%26d", true, "a b c&d" },
        { "https://maker.test/lastfm.html.html?x=1&token=t1&token=t2", true, "t1" },
        { "https://maker.test/lastfm.html", true, "" },
        { "http://maker.test/lastfm?token=plain", true, "plain" },
        { "https://maker.test/lastfm/?token=x", false, "" },
        { "https://maker.test/lastfmx?token=x", false, "" },
        { "https://maker.test/other/lastfm?token=x", false, "" },
        { "https://evil.test/lastfm?token=x", false, "" },
        { "https://www.www.maker.test/lastfm?token=x", false, "" },
        { "https://maker.test.evil.test/lastfm?token=x", false, "" },
        { "https://www.last.fm/api/auth?token=x", false, "" },
        { "about:blank", false, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        shell.events.clear();
        EXPECT_EQ(catch_lastfm_token(app, c.url), c.caught);
        // The event is sent from the pool, so looking at the events before draining it could miss
        // one.
        drain_pool();
        if (c.caught) {
            ASSERT_EQ(shell.events.size(), 1u);
            EXPECT_EQ(shell.events[0].name, "vomlar://lastfm-token");
            EXPECT_EQ(shell.events[0].target, "*");
            EXPECT_EQ(shell.events[0].payload, c.token);
        } else {
            EXPECT_TRUE(shell.events.empty());
        }
    }
}

TEST_F(AccountConnections, CallbackClosesTheWindowAndBringsBackTheMainWindow)
{
    ASSERT_FALSE(call(command_connect_lastfm, "main", { { "url", "https://www.last.fm/api/auth?x=1" } }).error);
    // Takes a copy of the rule, because calling it leads to the window that holds it being closed.
    auto rule = shell.windows["lastfm"].window_spec.navigation_rule;
    take_log();
    // This address has no token, yet the window still closes and the player returns to the
    // launcher; the empty payload tells the pages that no token came.
    EXPECT_TRUE(rule("https://www.maker.test/lastfm.html"));
    drain_pool();
    // The token is announced before the window closes, and main is then created, as it was not
    // open, and brought to the front.
    EXPECT_EQ(take_log(),
        (std::vector<std::string> { "emit_all vomlar://lastfm-token", "close lastfm", "create main", "unminimise main",
            "show main", "focus main" }));
    EXPECT_FALSE(shell.has_window("lastfm"));
    EXPECT_EQ(shell.events.back().payload, "");
}

} // namespace
