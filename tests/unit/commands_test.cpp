/*
 * Sends launcher commands by name through dispatch() and checks the answer, the stored state and
 * what the fake shell recorded. dispatch_and_wait turns the callback into a return value, so a
 * test reads from top to bottom even when the command runs on another thread. The tests near the
 * end call show_main, main_window_spec and open_in_browser directly. All of them share the
 * fixture's app, shell and state folder, so what one call stores is visible to the next within a
 * test.
 */
#include "core/commands.h"

#include "game_session_fixture.h"

#include "core/main_window.h"

#include <fstream>
#include <future>
#include <gtest/gtest.h>

using namespace vomlar;
using nlohmann::json;

namespace {

// The page a call comes from unless a test says otherwise. Label and page both go to dispatch in
// the Caller, and the refused call from game-tanuki differs in both.
constexpr const char* k_launcher = "vomlar-app://localhost/index.html";

class DispatchTest : public vomlar::testing::GameSessionTest {
protected:
    // Dispatches and waits for the answer, wherever it is produced.
    Answer dispatch_and_wait(const std::string& command, const json& args, const std::string& label = "main",
        const std::string& url = k_launcher)
    {
        // The callback holds this promise by reference, possibly on another thread. It stays alive
        // because the function does not return before get() has the answer. A promise takes one
        // value, so a second answer would throw.
        std::promise<Answer> answered;
        auto answer = answered.get_future();
        dispatch(app, command, args, Caller { label, url }, [&](Answer a) { answered.set_value(std::move(a)); });
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns an Answer.
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return answer.get();
    }
};

// The rows cover an absent argument, a wrong type, and null where a value is required. A JSON
// array in place of the arguments object is reported as a problem with token, the first argument
// of set_session.
TEST_F(DispatchTest, ArgumentErrorsStopTheCallBeforeAnyFileIsTouched)
{
    struct Case {
        const char* command;
        json args;
        const char* names; // the argument the error must name
    } cases[] = {
        { "set_session", { { "token", "t" }, { "address", "a" }, { "career", "c" } }, "expiresAt" },
        { "set_session", { { "token", "t" }, { "address", "a" }, { "career", "c" }, { "expiresAt", "1" } },
            "expiresAt" },
        { "set_session", { { "token", 5 }, { "address", "a" }, { "career", "c" }, { "expiresAt", 1 } }, "token" },
        { "set_session", { { "token", "t" }, { "address", nullptr }, { "career", "c" }, { "expiresAt", 1 } },
            "address" },
        { "set_session", json::array(), "token" },
        { "set_display", { { "fullscreen", "true" } }, "fullscreen" },
        { "set_display", json::object(), "fullscreen" },
        { "set_display", { { "fullscreen", 1 } }, "fullscreen" },
        { "play", { { "game", "mars" }, { "join", 5 } }, "join" },
        { "play", { { "game", "mars" }, { "replace", "yes" } }, "replace" },
        { "play", { { "join", "ABCDEF" } }, "game" },
        { "connect_lastfm", { { "url", nullptr } }, "url" },
    };
    for (auto& c : cases) {
        Answer answer = dispatch_and_wait(c.command, c.args);
        ASSERT_TRUE(answer.error) << c.command << " " << c.args.dump();
        EXPECT_NE(answer.error->find(c.names), std::string::npos) << *answer.error;
    }
    // No state folder means that not one of the set_session or set_display calls got as far as
    // storing, and no window means that play stopped before opening the game.
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(shell.windows.empty());
}

TEST_F(DispatchTest, UnknownAndRefusedCommandsNeverRun)
{
    // Command names are matched with their case: session is a command, Session is not.
    Answer unknown = dispatch_and_wait("Session", json::object());
    ASSERT_TRUE(unknown.error);
    EXPECT_NE(unknown.error->find("Unknown command"), std::string::npos);

    // report_score is a registered command, so this is a different refusal from the one above: the
    // name is known, but the launcher page may not call it.
    Answer refused = dispatch_and_wait("report_score", { { "result", { { "score", 5 } } } });
    ASSERT_TRUE(refused.error);
    EXPECT_NE(refused.error->find("Not permitted"), std::string::npos);

    // A game page may not change the launcher's settings. The missing settings.json and the empty
    // event list show that the refusal came before any work was done.
    open_window("game-tanuki");
    Answer from_game
        = dispatch_and_wait("set_display", { { "fullscreen", true } }, "game-tanuki", "https://html.itch.test/x");
    ASSERT_TRUE(from_game.error);
    EXPECT_FALSE(std::filesystem::exists(folder / "settings.json"));
    EXPECT_TRUE(shell.events.empty());
}

TEST_F(DispatchTest, OptionalArgumentsMayBeAbsentOrNull)
{
    deployment.game_origins = {};
    // Both calls fail at the key lookup with the same text, which shows that absent and null
    // optional arguments got through the type checks alike.
    for (json args : { json { { "game", "NOPE" } },
             json { { "game", "NOPE" }, { "join", nullptr }, { "replace", nullptr }, { "name", nullptr } } }) {
        Answer answer = dispatch_and_wait("play", args);
        ASSERT_TRUE(answer.error) << args.dump();
        EXPECT_EQ(*answer.error, "Unknown game");
    }
}

TEST_F(DispatchTest, StateFileCommandsRoundTrip)
{
    // Half an hour ahead of the fixture's clock, in milliseconds: 30 * 60000 = 1,800,000.
    double expires = vomlar::testing::k_fixture_now_ms + 30 * 60000;
    EXPECT_EQ(dispatch_and_wait("session", json::object()).value, nullptr);
    Answer set = dispatch_and_wait(
        "set_session", { { "token", "tok" }, { "address", "0xab" }, { "career", "c-1" }, { "expiresAt", expires } });
    EXPECT_FALSE(set.error);
    // The answer leaves out expiresAt. The keys stand in alphabetical order because nlohmann::json
    // keeps objects in a sorted map, so comparing the dumped text is stable.
    EXPECT_EQ(dispatch_and_wait("session", json::object()).value.dump(),
        R"({"address":"0xab","career":"c-1","token":"tok"})");
    EXPECT_FALSE(dispatch_and_wait("clear_session", json::object()).error);
    EXPECT_EQ(dispatch_and_wait("session", json::object()).value, nullptr);
    // Nothing in this test stores settings, so these are the defaults.
    EXPECT_EQ(dispatch_and_wait("get_settings", json::object()).value,
        (json { { "fullscreen", false }, { "language", "" }, { "notifications", true }, { "remix", false } }));
}

TEST_F(DispatchTest, SetDisplayStoresFirstThenSwitchesTheMainWindow)
{
    open_window("main");
    EXPECT_FALSE(dispatch_and_wait("set_display", { { "fullscreen", true } }).error);
    EXPECT_TRUE(shell.windows["main"].fullscreen);
    EXPECT_EQ(state.get_settings()["fullscreen"], true);

    // Remembered while no main window exists; the next main window is created full screen.
    shell.destroy("main");
    EXPECT_FALSE(dispatch_and_wait("set_display", { { "fullscreen", true } }).error);
    show_main(app);
    // at() throws if show_main created no window, where [] would quietly add an empty record.
    EXPECT_TRUE(shell.windows.at("main").window_spec.fullscreen);
}

TEST_F(DispatchTest, SetDisplayThatCannotStoreLeavesTheWindowAlone)
{
    // Only the parent is created, so that the next step can put a plain file at the folder's own
    // path and make storing beneath it fail.
    std::filesystem::create_directories(folder.parent_path());
    {
        std::ofstream(folder) << "a file where the folder should be";
    }
    open_window("main");
    Answer answer = dispatch_and_wait("set_display", { { "fullscreen", true } });
    ASSERT_TRUE(answer.error);
    // The setting is stored before the window is switched, so a failed store must leave the window
    // as it was.
    EXPECT_FALSE(shell.windows["main"].fullscreen);
    std::filesystem::remove(folder);
}

TEST_F(DispatchTest, SetFullscreenActsOnTheCallingGameWindow)
{
    deployment.game_origins = { "moonbase.test" };
    open_window("game-moonbase");
    open_window("game-tanuki");
    EXPECT_FALSE(
        dispatch_and_wait("set_fullscreen", { { "on", false } }, "game-moonbase", "https://moonbase.test/").error);
    // Leaving full screen takes two steps, since the window is maximised afterwards; entering it
    // below takes one. take_log() also empties the log, so the second comparison sees only the
    // second call.
    EXPECT_EQ(
        take_log(), (std::vector<std::string> { "simple_fullscreen off game-moonbase", "maximise game-moonbase" }));
    EXPECT_FALSE(
        dispatch_and_wait("set_fullscreen", { { "on", true } }, "game-moonbase", "https://moonbase.test/").error);
    EXPECT_EQ(take_log(), (std::vector<std::string> { "simple_fullscreen on game-moonbase" }));
    EXPECT_TRUE(shell.windows["game-moonbase"].simple_fullscreen);
    // The second game window is there to catch a command that acts on some window other than the
    // caller's.
    EXPECT_FALSE(shell.windows["game-tanuki"].simple_fullscreen);
}

TEST_F(DispatchTest, ShowMainCreatesOrRaisesAndIgnoresFailures)
{
    show_main(app);
    // A newly created window goes through the same three raising steps as one that was already
    // open.
    EXPECT_EQ(take_log(), (std::vector<std::string> { "create main", "unminimise main", "show main", "focus main" }));
    shell.windows["main"].minimised = true;
    shell.failing = { "unminimise" };
    show_main(app);
    // The fake logs an operation before failing it, so the failed unminimise is still listed, and
    // show and focus follow it regardless.
    EXPECT_EQ(take_log(), (std::vector<std::string> { "unminimise main", "show main", "focus main" }));
    shell.windows.clear();
    shell.failing = { "create" };
    show_main(app);
    // When the window cannot be created there is nothing to raise, so the log ends after the
    // attempt.
    EXPECT_EQ(take_log(), (std::vector<std::string> { "create main" }));
}

TEST_F(DispatchTest, MainWindowIsBuiltAsTheLauncherExpects)
{
    auto window_spec = main_window_spec(app);
    EXPECT_EQ(window_spec.label, "main");
    EXPECT_EQ(window_spec.url, "vomlar-app://localhost/index.html");
    EXPECT_EQ(window_spec.title, "VOMLAR");
    EXPECT_EQ(window_spec.size.width, 1280);
    EXPECT_EQ(window_spec.size.height, 800);
    EXPECT_EQ(window_spec.min_size.width, 900);
    EXPECT_EQ(window_spec.min_size.height, 600);
    EXPECT_EQ(window_spec.background.r, 13);
    EXPECT_EQ(window_spec.background.g, 20);
    EXPECT_EQ(window_spec.background.b, 24);
    EXPECT_EQ(window_spec.background.a, 255);
    // Differs from game windows, which are built with the Popup rule.
    EXPECT_EQ(window_spec.new_window, NewWindowRule::Browser);
    // Follows the stored setting, which is off by default. The set_display test above covers a
    // main window created with it on.
    EXPECT_FALSE(window_spec.fullscreen);
}

TEST_F(DispatchTest, OpenInBrowserOnlyForWebAddresses)
{
    // The scheme is recognised in either case, but the address is handed on as it was written.
    for (const char* url : { "https://a.test/x", "http://a.test/", "HTTPS://A.test/" })
        open_in_browser(shell, url);
    // None of these may reach the shell: the comparison below lists exactly the three addresses of
    // the first loop.
    for (const char* url :
        { "mailto:a@b.test", "javascript:alert(1)", "file:///etc/passwd", "ftp://a.test/", "not a url", "" })
        open_in_browser(shell, url);
    EXPECT_EQ(
        shell.opened_urls, (std::vector<std::string> { "https://a.test/x", "http://a.test/", "HTTPS://A.test/" }));
}

} // namespace
