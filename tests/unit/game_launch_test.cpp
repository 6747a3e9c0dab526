/*
 * Follows a game window from the play command that builds it to the moment it is closed or left,
 * including join codes, replacing other games and the page shown when a game cannot load. The
 * tests call the command handlers and compare the fake shell's log, where the order of the lines
 * is often the point. app.active_game is state shared between the commands: a new game sets it,
 * and closing the window does not clear it. take_log() empties the log, so tests also call it
 * midway to drop the lines of their own set-up.
 */
#include "core/game_launch.h"

#include "core/catalogue.h"
#include "core/load_failure_page.h"
#include "game_session_fixture.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace vomlar;
using nlohmann::json;

namespace {

class GameLaunch : public vomlar::testing::GameSessionTest {
protected:
    // Hands over the handler itself with main as the calling window, so the lookup by command name
    // plays no part in these tests.
    Answer play(json args) { return call(command_play, "main", args); }
    // Compares whole log lines, so the label belongs in op: "destroy game-mars", not "destroy".
    bool has_op(const std::vector<std::string>& log, const std::string& op)
    {
        return std::find(log.begin(), log.end(), op) != log.end();
    }
};

TEST_F(GameLaunch, NewGameWindowIsBuiltFromItsEntryInSimpleFullscreen)
{
    open_window("main", k_launcher_page_url);
    // mars serves as the example because its entry carries a buttons map, which is where the third
    // script checked below comes from.
    ASSERT_FALSE(play({ { "game", "mars" } }).error);

    ASSERT_TRUE(shell.has_window("game-mars"));
    const auto& window = shell.windows["game-mars"];
    const WindowSpec& window_spec = window.window_spec;
    EXPECT_EQ(window_spec.url, "https://studio.sandbox.test/play/feeaa3c0-f0f2-4377-ad2d-5340fc6248b6");
    EXPECT_EQ(window_spec.title, "Mars Roadster Rush");
    EXPECT_EQ(window_spec.size.width, 1600);
    EXPECT_EQ(window_spec.size.height, 900);
    EXPECT_EQ(window_spec.min_size.width, 960);
    EXPECT_EQ(window_spec.min_size.height, 540);
    EXPECT_TRUE(window_spec.centred);
    // Games use the simple kind of full screen, which has its own flag in the spec, so the
    // ordinary flag must stay off.
    EXPECT_FALSE(window_spec.fullscreen);
    EXPECT_TRUE(window_spec.simple_fullscreen);
    EXPECT_EQ(window_spec.theme, Theme::Dark);
    EXPECT_EQ((std::array { window_spec.background.r, window_spec.background.g, window_spec.background.b,
                  window_spec.background.a }),
        (std::array<std::uint8_t, 4> { 0, 0, 0, 255 }));
    EXPECT_EQ(window_spec.icon_png, game_icon(*find_game("mars")));
    EXPECT_FALSE(window_spec.icon_png.empty());
    EXPECT_EQ(window_spec.new_window, NewWindowRule::Popup);
    // Frame bridge, GAME_SCRIPT, button-map mapper.
    ASSERT_EQ(window_spec.scripts.size(), 3u);
    // The window is created in its final state: full screen comes from the spec, with no separate
    // step to switch, show or focus it.
    EXPECT_EQ(take_log(), (std::vector<std::string> { "create game-mars" }));
    EXPECT_TRUE(window.simple_fullscreen);
    EXPECT_EQ(app.active_game.get(), "game-mars");
}

TEST_F(GameLaunch, UnknownOrUpperCaseKeyFailsAfterReplaceClosedTheOthers)
{
    open_window("main", k_launcher_page_url);
    // Other case, an unknown name, no name, and a window label in place of a key. The last one
    // shows that the "game-" prefix is not stripped from the argument.
    for (const char* key : { "GRAVEPIT", "doom", "", "game-mars" }) {
        open_window("game-terra");
        Answer answer = play({ { "game", key }, { "replace", true } });
        ASSERT_TRUE(answer.error) << key;
        EXPECT_EQ(*answer.error, "Unknown game");
        // The other games are closed before the key is looked up, so even a failing call ends the
        // running game. The main window is not a game and stays.
        EXPECT_FALSE(shell.has_window("game-terra")) << key;
        EXPECT_EQ(shell.window_labels(), std::vector<std::string> { "main" });
    }
    // Without replace, nothing is closed.
    open_window("game-terra");
    // Terra is not taken for the running terra, since keys are compared with their case.
    EXPECT_EQ(*play({ { "game", "Terra" } }).error, "Unknown game");
    EXPECT_TRUE(shell.has_window("game-terra"));
}

TEST_F(GameLaunch, MistypedArgumentsAreRejectedBeforeAnythingHappens)
{
    // One of the calls below also asks for replace, with a wrong type, so a game that is still
    // open afterwards shows that nothing was closed.
    open_window("game-terra");
    for (json args : { json { { "game", 7 } }, json { { "game", "mars" }, { "replace", "yes" } },
             json { { "game", "mars" }, { "join", 12 } }, json { { "game", "mars" }, { "name", json::array() } },
             json::object() }) {
        EXPECT_TRUE(play(args).error) << args.dump();
    }
    EXPECT_EQ(shell.window_labels(), std::vector<std::string> { "game-terra" });
    // The fake logs failed attempts too, so an empty log means that no logged operation was even
    // tried.
    EXPECT_TRUE(shell.log.empty());
}

TEST_F(GameLaunch, ReplaceClosesOtherGamesAndPlainPlayKeepsThem)
{
    open_window("main", k_launcher_page_url);
    open_window("game-terra");
    open_window("overlay", k_launcher_page_url);
    // A null replace counts as absent, so terra stays open beside the new game.
    ASSERT_FALSE(play({ { "game", "tanuki" }, { "replace", nullptr } }).error);
    EXPECT_TRUE(shell.has_window("game-terra"));
    EXPECT_EQ(app.active_game.get(), "game-tanuki");

    take_log();
    ASSERT_FALSE(play({ { "game", "squadron" }, { "replace", true } }).error);
    auto log = take_log();
    EXPECT_FALSE(shell.has_window("game-terra"));
    EXPECT_FALSE(shell.has_window("game-tanuki"));
    EXPECT_TRUE(shell.has_window("game-squadron"));
    // Hidden before the games go, destroyed rather than asked to close.
    auto hide = std::find(log.begin(), log.end(), "hide overlay");
    auto destroy = std::find(log.begin(), log.end(), "destroy game-terra");
    ASSERT_NE(hide, log.end());
    ASSERT_NE(destroy, log.end());
    // Both iterators point into the same vector, so comparing them compares the order of the log
    // lines. The two ASSERTs above make sure that both lines were found.
    EXPECT_LT(hide, destroy);
    EXPECT_TRUE(has_op(log, "destroy game-tanuki"));
    EXPECT_FALSE(has_op(log, "close game-terra"));
}

TEST_F(GameLaunch, ReplaceForTheOnlyRunningGameBringsItForward)
{
    open_window("main", k_launcher_page_url);
    ASSERT_FALSE(play({ { "game", "terra" } }).error);
    shell.windows["game-terra"].minimised = true;
    // No window has this label. It is put in so that the last check can tell whether play wrote to
    // active_game.
    app.active_game.set("game-other");
    take_log();

    ASSERT_FALSE(play({ { "game", "terra" }, { "replace", true } }).error);
    // The exact list also shows what did not happen: no create, and no hide or destroy, since
    // there was no other game to replace.
    EXPECT_EQ(
        take_log(), (std::vector<std::string> { "unminimise game-terra", "show game-terra", "focus game-terra" }));
    EXPECT_FALSE(shell.windows["game-terra"].minimised);
    // Focus, not play, makes a running game the active one.
    EXPECT_EQ(app.active_game.get(), "game-other");
}

TEST_F(GameLaunch, ClosingOtherGamesWithNothingLeftBringsBackTheMainWindow)
{
    open_window("game-terra");
    // The label names the game to keep, which is not open here. Closing terra therefore leaves no
    // game at all, and the main window is created in its place.
    close_other_games(app, "game-mars");
    EXPECT_TRUE(shell.has_window("main"));
    EXPECT_FALSE(shell.has_window("game-terra"));

    // Nothing to close: nothing happens at all.
    take_log();
    close_other_games(app, "game-mars");
    EXPECT_EQ(take_log(), std::vector<std::string> {});
}

TEST_F(GameLaunch, JoinCodeGoesIntoTheAddressOfGamesWithRooms)
{
    struct Case {
        const char* game;
        const char* join;
        const char* url;
    };
    // A code that is malformed, or that the game does not take, is no error: the game opens at its
    // plain address.
    const Case cases[] = {
        { "squadron", "ab_CD-12", "https://remix.test/g/squadron?join=ab_CD-12" },
        { "smashroyale", "room-1", "https://smash.test/index.html?join=room-1" },
        { "mirelund", "abc", "https://www.maker.test/mirelund/" }, // too short: dropped
        { "mirelund", "a&b=c", "https://www.maker.test/mirelund/" }, // not a room code: dropped
        { "terra", "abcd-1234", "https://studio.sandbox.test/play/5428f01c-f212-466d-bf5b-648dd23d0849" },
        { "gravepit", "AB12CD", "https://www.maker.test/play" }, // travels in the frame bridge only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.game);
        // The second mirelund row meets the window opened by the first. Its code is dropped as
        // well, so there is nothing to navigate to and the address stays.
        ASSERT_FALSE(play({ { "game", c.game }, { "join", c.join } }).error);
        EXPECT_EQ(shell.windows["game-" + std::string(c.game)].url, c.url);
    }
}

TEST_F(GameLaunch, JoinPairFollowsAQueryTheAddressAlreadyHas)
{
    // Made up for this test, because cambria, the catalogue entry whose address has a query, has
    // no rooms and so takes no code.
    CatalogueEntry lobby {
        .key = "lobby", .name = "Lobby", .site_role = "cambria", .play_path = "/play/?world=0", .has_rooms = true
    };
    // The path already contains a question mark, so the pair is added with an ampersand:
    // "?world=0" becomes "?world=0&join=ab_12". An address without a query gets "?join=" instead.
    EXPECT_EQ(launch_address(deployment, lobby, "ab_12"), "https://cambria.test/play/?world=0&join=ab_12");
    EXPECT_EQ(launch_address(deployment, lobby, std::nullopt), "https://cambria.test/play/?world=0");
    CatalogueEntry nowhere { .key = "nowhere", .name = "Nowhere", .site_role = "missing", .play_path = "/" };
    // A role without a host in the deployment gives no address at all, instead of a partial one.
    EXPECT_EQ(launch_address(deployment, nowhere, std::nullopt), std::nullopt);
}

TEST_F(GameLaunch, UnparsablePlayAddressFailsWithBadGameAddress)
{
    // squadron's address is built on the remix host, so removing that host leaves the entry
    // without a usable address. The failure has to come before any window is created.
    deployment.hosts.erase("remix");
    Answer answer = play({ { "game", "squadron" } });
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(*answer.error, "Bad game address");
    EXPECT_FALSE(shell.has_window("game-squadron"));
}

TEST_F(GameLaunch, RunningGameWithRoomsNavigatesToTheJoinAddress)
{
    ASSERT_FALSE(play({ { "game", "squadron" } }).error);
    // Scripts are handed over when a window is created. The second play brings a name as well, and
    // the unchanged count shows that it adds no script to the running window.
    auto scripts_before = shell.windows["game-squadron"].window_spec.scripts.size();
    take_log();
    ASSERT_FALSE(play({ { "game", "squadron" }, { "join", "room_42" }, { "name", "Someone" } }).error);
    // The game is sent to the new address before it is raised. The label comes last on the
    // navigate line because the fake counts the address as part of the operation.
    EXPECT_EQ(take_log(),
        (std::vector<std::string> { "navigate https://remix.test/g/squadron?join=room_42 game-squadron",
            "unminimise game-squadron", "show game-squadron", "focus game-squadron" }));
    EXPECT_EQ(shell.windows["game-squadron"].window_spec.scripts.size(), scripts_before);
}

TEST_F(GameLaunch, RunningFlagshipGameIsHandedTheCodeWithoutReloading)
{
    ASSERT_FALSE(play({ { "game", "gravepit" } }).error);
    take_log();
    ASSERT_FALSE(play({ { "game", "gravepit" }, { "join", "AB12CD" } }).error);
    // The reference stays valid through the next play, because std::map does not move its elements
    // and a running game's window is not created again.
    auto& window = shell.windows["game-gravepit"];
    ASSERT_EQ(window.scripts_run.size(), 1u);
    // gravepit has no rooms, so its code travels in a script and not in the address. The && makes
    // the script do nothing on a page that has not defined the function.
    EXPECT_EQ(window.scripts_run[0], "window.__vomlarJoin && window.__vomlarJoin('AB12CD')");
    EXPECT_EQ(window.url, "https://www.maker.test/play");
    // A dropped code calls nothing.
    ASSERT_FALSE(play({ { "game", "gravepit" }, { "join", "'); x('" } }).error);
    // A quote in the code would end the script's string early. gravepit's codes are six capitals
    // or digits, so this one is dropped and the count stays at one.
    EXPECT_EQ(window.scripts_run.size(), 1u);
}

TEST_F(GameLaunch, FailuresOnARunningWindowAreIgnored)
{
    ASSERT_FALSE(play({ { "game", "squadron" } }).error);
    // Planned failures are matched by the full operation name, so navigate needs its address.
    // Every step on the running window fails here, and play still reports success; only a failed
    // create, tested next, is passed on.
    shell.failing = { "navigate https://remix.test/g/squadron?join=room_42", "unminimise", "show", "focus" };
    EXPECT_FALSE(play({ { "game", "squadron" }, { "join", "room_42" } }).error);
}

TEST_F(GameLaunch, ShellErrorsWhenBuildingAreReported)
{
    shell.failing = { "create" };
    Answer answer = play({ { "game", "tanuki" } });
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(*answer.error, "create failed");
    // The label is not recorded for a window that could not be created, so active_game is still
    // empty.
    EXPECT_EQ(app.active_game.get(), "");
}

TEST_F(GameLaunch, ExitGameHidesOverlayShowsMainAndDestroysTheActiveGame)
{
    open_window("overlay", k_launcher_page_url);
    ASSERT_FALSE(play({ { "game", "terra" } }).error);
    // Played last, so mars is the active game. terra stays open to show that only the active one
    // is ended.
    ASSERT_FALSE(play({ { "game", "mars" } }).error);
    take_log();
    ASSERT_FALSE(call(command_exit_game, "overlay").error);
    // The main window is created and raised before the game is destroyed, so the launcher is
    // already there when the game goes.
    EXPECT_EQ(take_log(),
        (std::vector<std::string> {
            "hide overlay", "create main", "unminimise main", "show main", "focus main", "destroy game-mars" }));
    EXPECT_TRUE(shell.has_window("game-terra"));

    // No game running (the active label names a window that is gone): still a success.
    EXPECT_FALSE(call(command_exit_game, "main").error);
    // active_game still names the destroyed game-mars, and the command does not pick terra in its
    // stead.
    EXPECT_TRUE(shell.has_window("game-terra"));
    EXPECT_FALSE(shell.windows["overlay"].visible);
}

TEST_F(GameLaunch, GamesOpenListsTheKeysOfGameWindowsOnly)
{
    for (const char* label : { "main", "overlay", "game-tanuki", "remix", "lastfm" })
        open_window(label);
    // The key is the label without its "game-" prefix: "game-tanuki" gives "tanuki". The other
    // labels lack the prefix and are left out.
    EXPECT_EQ(call(command_games_open, "main").value, json::array({ "tanuki" }));
    open_window("game-gravepit");
    open_window("game-squadron");
    auto keys = call(command_games_open, "main").value.get<std::vector<std::string>>();
    // Sorted before comparing, so the test does not depend on the order in which the command lists
    // the games.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string> { "gravepit", "squadron", "tanuki" }));
}

TEST_F(GameLaunch, ActiveGameWindowIsNoneOnceItsWindowIsGone)
{
    EXPECT_EQ(active_game_window(app), std::nullopt);
    ASSERT_FALSE(play({ { "game", "terra" } }).error);
    EXPECT_EQ(active_game_window(app), "game-terra");
    shell.destroy("game-terra");
    EXPECT_EQ(active_game_window(app), std::nullopt);
    // The stored label outlives its window. Code that needs a window that is really open has to
    // ask active_game_window(), which gave no label here and before the first game as well.
    EXPECT_EQ(app.active_game.get(), "game-terra");
}

} // namespace

namespace {

TEST(GameCommands, RegisteredWithTheirThreads)
{
    const std::pair<const char*, Runs> rows[] = {
        { "play", Runs::TaskPool },
        { "exit_game", Runs::TaskPool },
        { "toggle_overlay", Runs::TaskPool },
        { "set_remix", Runs::TaskPool },
        { "connect_remix", Runs::TaskPool },
        { "connect_lastfm", Runs::TaskPool },
        { "games_open", Runs::MainThread },
        { "set_room", Runs::MainThread },
        { "game_rooms", Runs::MainThread },
        { "report_score", Runs::MainThread },
    };
    for (const auto& [name, runs] : rows) {
        const Command* command = find_command(name);
        // A command that is not registered stops the test, since the next check reads through the
        // pointer.
        ASSERT_NE(command, nullptr) << name;
        EXPECT_EQ(command->runs, runs) << name;
    }
}

} // namespace

namespace {

// Gives these tests a suite name of their own while keeping play() and has_op(). Deriving from the
// fixture does not run the GameLaunch tests again.
class GameLoadFailure : public GameLaunch { };

TEST_F(GameLoadFailure, PageNamesTheGameSaysWhatWentWrongAndEscapesEveryValue)
{
    struct Case {
        vomlar::LoadFailure failure;
        const char* says;
    };
    for (auto [failure, says] : std::initializer_list<Case> {
             { vomlar::LoadFailure::NoSuchHost, "could not be found" },
             { vomlar::LoadFailure::Refused, "refused the connection" },
             { vomlar::LoadFailure::Certificate, "certificate that can be trusted" },
             { vomlar::LoadFailure::TimedOut, "took too long" },
             { vomlar::LoadFailure::Other, "could not be reached" },
         }) {
        // Between them the name and the address hold the five characters that matter in HTML: both
        // angle brackets, the ampersand and both kinds of quote.
        std::string html = load_failure_html("<b>Tanuki</b> & \"Co\"", failure, "https://x.test/?a=<script>&b='1'");
        EXPECT_NE(html.find(says), std::string::npos) << says;
        EXPECT_NE(html.find("&lt;b&gt;Tanuki&lt;/b&gt; &amp; &quot;Co&quot; could not be loaded"), std::string::npos);
        EXPECT_NE(html.find("https://x.test/?a=&lt;script&gt;&amp;b=&#39;1&#39;"), std::string::npos);
        EXPECT_EQ(html.find("<b>"), std::string::npos);
        // Searched without the closing bracket, so a script tag with attributes would be found
        // too. It also means that the page itself has no script element.
        EXPECT_EQ(html.find("<script"), std::string::npos);
        // Retry and leave are ordinary links to two fixed addresses, so the page needs no script
        // to offer them.
        EXPECT_NE(html.find(std::string("href=\"") + k_load_failure_retry + "\""), std::string::npos);
        EXPECT_NE(html.find(std::string("href=\"") + k_load_failure_leave + "\""), std::string::npos);
        EXPECT_NE(html.find(">Try again<"), std::string::npos);
        EXPECT_NE(html.find(">Back to library<"), std::string::npos);
    }
}

TEST_F(GameLoadFailure, GameWindowsCarryThePageAndLeavingItClosesTheGameAndShowsTheLibrary)
{
    ASSERT_FALSE(play({ { "game", "tanuki" } }).error);
    const WindowSpec& window_spec = shell.windows["game-tanuki"].window_spec;
    // The member is optional and the lines below read through it, so the test must stop here if it
    // is missing.
    ASSERT_TRUE(window_spec.load_failure);
    EXPECT_NE(window_spec.load_failure->html(vomlar::LoadFailure::Refused, "https://html.itch.test/")
                  .find("Tanuki Sunset could not be loaded"),
        std::string::npos);

    // No main window left (it was closed during the game): leaving brings it back first.
    auto leave = window_spec.load_failure->leave;
    take_log();
    // This calls a copy, because leaving destroys the window and with it the record that holds the
    // original callback.
    leave();
    // The callback's work runs on the pool, so the windows and the log may only be read once the
    // pool is empty.
    drain_pool();
    auto log = take_log();
    EXPECT_FALSE(shell.has_window("game-tanuki"));
    EXPECT_TRUE(shell.has_window("main"));
    // Gives the position of a log line, or log.size() if it is missing, so a lost "show main"
    // fails the comparison below.
    auto at = [&](const std::string& op) { return std::find(log.begin(), log.end(), op) - log.begin(); };
    EXPECT_LT(at("show main"), at("destroy game-tanuki"));
}

TEST_F(GameLoadFailure, ShiftTabOnThePageLaysTheOverlayOverThatGame)
{
    ASSERT_FALSE(play({ { "game", "tanuki" } }).error);
    ASSERT_FALSE(play({ { "game", "mars" } }).error); // now the active game
    // Taken from tanuki's window while mars is the active game, so the test can see which of the
    // two the key acts for.
    auto overlay_key = shell.windows["game-tanuki"].window_spec.load_failure->overlay_key;
    overlay_key();
    drain_pool();
    // The key belongs to the window whose page was showing, so tanuki takes over from mars as the
    // active game.
    EXPECT_EQ(app.active_game.get(), "game-tanuki");
    ASSERT_TRUE(shell.has_window("overlay"));
    EXPECT_TRUE(*shell.is_visible("overlay").value);
}

} // namespace
