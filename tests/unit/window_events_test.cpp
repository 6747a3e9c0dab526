#include "core/window_events.h"

#include "game_session_fixture.h"

#include <gtest/gtest.h>

using namespace vomlar;

namespace {

class WindowEventsTest : public vomlar::testing::GameSessionTest { };

TEST_F(WindowEventsTest, QuitRuleKeepsTheProcessWhileAMainOrGameWindowIsLeft)
{
    struct Case {
        // Helper windows left behind do not prevent the exit: closing main beside remix and lastfm
        // ends the process. "gamex" lacks the hyphen, so it does not count as a game window.
        std::vector<std::string> open; // before the destruction, including the destroyed window
        std::string destroyed;
        bool exits;
    } cases[] = {
        { { "main" }, "main", true },
        { { "main", "remix", "lastfm" }, "main", true },
        { { "main", "overlay" }, "main", true },
        { { "main", "game-mars" }, "main", false },
        { { "game-mars" }, "game-mars", true },
        { { "game-mars", "game-terra" }, "game-mars", false },
        { { "game-mars", "overlay" }, "game-mars", true },
        { { "main", "game-mars" }, "game-mars", false },
        { { "main", "remix" }, "remix", false },
        { { "game-", "popup-1" }, "game-", true },
        { { "gamex", "main" }, "main", true },
    };
    for (auto& c : cases) {
        // The cases share one shell, so windows and exit status left by the previous case must be
        // cleared first.
        shell.windows.clear();
        shell.exit_status.reset();
        for (auto& label : c.open)
            open_window(label);
        // The window is removed before the handler runs, so the handler finds only the windows
        // that are left.
        shell.windows.erase(c.destroyed);
        on_window_destroyed(app, c.destroyed);
        EXPECT_EQ(shell.exit_status.has_value(), c.exits) << "destroyed " << c.destroyed << " of " << c.open.size();
        if (c.exits) {
            EXPECT_EQ(*shell.exit_status, 0);
        }
    }
}

TEST_F(WindowEventsTest, ClosingTheOverlayNeverEndsTheProcess)
{
    // This test opens no main or game window itself, and still the overlay's destruction must not
    // request an exit.
    on_window_destroyed(app, "overlay");
    EXPECT_FALSE(shell.exit_status);
}

TEST_F(WindowEventsTest, DestroyedGameWindowDropsItsRoomAndHidesTheOverlay)
{
    open_window("main");
    open_window("overlay");
    app.rooms.store("squadron", "abcd1234");
    app.rooms.store("mirelund", "room-1");
    // Rooms are stored under the label without its prefix: "game-squadron" drops the "squadron"
    // entry and leaves "mirelund" alone. With main still open, no exit follows.
    on_window_destroyed(app, "game-squadron");
    EXPECT_EQ(app.rooms.copy(), (std::map<std::string, std::string> { { "mirelund", "room-1" } }));
    EXPECT_FALSE(shell.windows["overlay"].visible);
    EXPECT_FALSE(shell.exit_status);
}

TEST_F(WindowEventsTest, FocusMakesAGameWindowTheActiveGame)
{
    on_window_focus_changed(app, "game-mars", true);
    EXPECT_EQ(app.active_game.get(), "game-mars");
    // Focus on main or the overlay, and loss of focus by a game, leave the active game as it was.
    // A player who clicks the overlay is thus still in game-mars.
    on_window_focus_changed(app, "main", true);
    on_window_focus_changed(app, "overlay", true);
    on_window_focus_changed(app, "game-terra", false);
    EXPECT_EQ(app.active_game.get(), "game-mars");
    on_window_focus_changed(app, "game-terra", true);
    EXPECT_EQ(app.active_game.get(), "game-terra");
}

TEST_F(WindowEventsTest, SecondLaunchOnlyBringsTheMainWindowForward)
{
    open_window("main");
    shell.windows["main"].minimised = true;
    on_second_launch(app);
    // The whole log is compared, so the order counts and an extra shell call would fail the test.
    EXPECT_EQ(take_log(), (std::vector<std::string> { "unminimise main", "show main", "focus main" }));

    // Closed while a game runs: a fresh main window on the library page.
    open_window("game-mars");
    shell.windows.erase("main");
    on_second_launch(app);
    // Must come before the lookup below, because operator[] on the map would create a missing
    // entry.
    ASSERT_TRUE(shell.windows.count("main"));
    EXPECT_EQ(shell.windows["main"].url, "vomlar-app://localhost/index.html");
    // The running game's window stays, and exactly one main window is added.
    EXPECT_EQ(shell.windows.size(), 2u);
}

} // namespace
