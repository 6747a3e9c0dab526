/*
 * Drives the overlay's toggle against a fake shell and checks the resulting windows, events,
 * scripts and, where order matters, the exact log of shell operations. A toggle from a game window
 * reads that game's geometry, creates the overlay if there is none, holds the game's pad and shows
 * the overlay on top. A toggle from the overlay hides it, releases the pad and returns the focus.
 * The app's active_game links the two, as it tells a toggle from the overlay which game to go back
 * to.
 */
#include "core/overlay.h"

#include "core/rooms.h"
#include "game_session_fixture.h"

#include <gtest/gtest.h>

using namespace vomlar;
using nlohmann::json;

namespace {

// The exact scripts run in the game's page. Each show sends on and each hide sends off, so a game
// is not left with its pad held.
const std::string k_hold_on = "window.postMessage({ type: 'vomlar:pad-hold', on: true }, '*')";
const std::string k_hold_off = "window.postMessage({ type: 'vomlar:pad-hold', on: false }, '*')";

class Overlay : public vomlar::testing::GameSessionTest {
protected:
    Answer toggle(const std::string& from) { return call(command_toggle_overlay, from); }
    // The geometry is set on the fake window directly, so it adds nothing to the log that the
    // tests compare.
    void open_game(const std::string& label, Point position, Size size)
    {
        open_window(label);
        shell.windows[label].position = position;
        shell.windows[label].size = size;
    }
};

TEST_F(Overlay, ShiftTabShowsItOverTheGameAndTheOverlayHidesItAgain)
{
    open_game("game-squadron", { 40, 30 }, { 1920, 1080 });
    ASSERT_FALSE(toggle("game-squadron").error);
    EXPECT_EQ(app.active_game.get(), "game-squadron");
    // The geometry is read before the overlay is created, so a failed read leaves no window
    // behind. Moving and resizing come before show, so the overlay first appears in its final
    // place.
    EXPECT_EQ(take_log(),
        (std::vector<std::string> { "outer_position game-squadron", "outer_size game-squadron", "create overlay",
            "evaluate game-squadron", "move overlay", "resize overlay", "show overlay", "focus overlay",
            "emit vomlar://overlay-shown overlay" }));
    const auto& overlay = shell.windows["overlay"];
    EXPECT_TRUE(overlay.visible);
    EXPECT_TRUE(overlay.focused);
    EXPECT_EQ(overlay.position.x, 40);
    EXPECT_EQ(overlay.position.y, 30);
    EXPECT_EQ(overlay.size.width, 1920);
    EXPECT_EQ(overlay.size.height, 1080);
    ASSERT_EQ(shell.events.size(), 1u);
    EXPECT_EQ(shell.events[0].target, "overlay");
    // The overlay's page is told the game's key, which is the window label without its game-
    // prefix.
    EXPECT_EQ(shell.events[0].payload, "squadron");
    EXPECT_EQ(shell.windows["game-squadron"].scripts_run, std::vector<std::string> { k_hold_on });

    // The overlay page closes its panel: hidden event first, then the hide, then the game.
    app.active_game.set("game-squadron");
    ASSERT_FALSE(toggle("overlay").error);
    EXPECT_EQ(take_log(),
        (std::vector<std::string> { "is_visible overlay", "emit vomlar://overlay-hidden overlay", "hide overlay",
            "evaluate game-squadron", "focus game-squadron" }));
    EXPECT_EQ(shell.events.back().name, "vomlar://overlay-hidden");
    EXPECT_EQ(shell.events.back().payload, nullptr);
    EXPECT_EQ(shell.windows["game-squadron"].scripts_run, (std::vector<std::string> { k_hold_on, k_hold_off }));
    EXPECT_TRUE(shell.windows["game-squadron"].focused);
    EXPECT_FALSE(shell.windows["overlay"].visible);
    // No event ever went anywhere but the overlay.
    for (const auto& e : shell.events)
        EXPECT_EQ(e.target, "overlay");
}

TEST_F(Overlay, WindowSpec)
{
    WindowSpec window_spec = overlay_window_spec();
    EXPECT_EQ(window_spec.label, "overlay");
    EXPECT_EQ(window_spec.url, "vomlar-app://localhost/index.html");
    EXPECT_EQ(window_spec.title, "VOMLAR overlay");
    // Created hidden, since the place and size are set on the window after it exists.
    EXPECT_FALSE(window_spec.visible);
    EXPECT_FALSE(window_spec.resizable);
    EXPECT_FALSE(window_spec.decorated);
    EXPECT_FALSE(window_spec.shadow);
    EXPECT_TRUE(window_spec.transparent);
    EXPECT_TRUE(window_spec.always_on_top);
    // Zero alpha goes with the transparent flag, so the game can be seen behind the page.
    EXPECT_EQ(window_spec.background.a, 0);
    EXPECT_EQ(window_spec.background.r + window_spec.background.g + window_spec.background.b, 0);
    EXPECT_EQ(window_spec.new_window, NewWindowRule::Browser);
    ASSERT_EQ(window_spec.scripts.size(), 1u);
    EXPECT_EQ(window_spec.scripts[0].source, "window.__VOMLAR_OVERLAY__ = true;");
    // Limited to the top frame, so a page embedded in the overlay does not get the flag that marks
    // it.
    EXPECT_EQ(window_spec.scripts[0].frames, Frames::TopOnly);
}

TEST_F(Overlay, ShowsOverTheGameThePlayerIsInAndFollowsItsNewGeometry)
{
    open_game("game-mars", { 0, 0 }, { 1600, 900 });
    open_game("game-tanuki", { 200, 100 }, { 1280, 720 });
    // Shows and hides over one game first, so the next show has an overlay with old geometry that
    // it must replace.
    ASSERT_FALSE(toggle("game-mars").error);
    ASSERT_FALSE(toggle("overlay").error);
    ASSERT_FALSE(toggle("game-tanuki").error);
    EXPECT_EQ(shell.events.back().payload, "tanuki");
    EXPECT_EQ(shell.windows["overlay"].position.x, 200);
    EXPECT_EQ(shell.windows["overlay"].size.width, 1280);
    ASSERT_FALSE(toggle("overlay").error);

    // Moved while hidden: the next show takes the new place; the overlay is built only once.
    shell.windows["game-tanuki"].position = { 7, 8 };
    shell.windows["game-tanuki"].size = { 800, 600 };
    ASSERT_FALSE(toggle("game-tanuki").error);
    EXPECT_EQ(shell.windows["overlay"].position.y, 8);
    EXPECT_EQ(shell.windows["overlay"].size.height, 600);
    // The log has to cover all three shows, so there must be no take_log() or open_window() after
    // the first toggle: both clear it.
    EXPECT_EQ(std::count(shell.log.begin(), shell.log.end(), "create overlay"), 1);
}

TEST_F(Overlay, NoGameRunning)
{
    // Hidden (absent): fails and nothing appears.
    Answer answer = toggle("overlay");
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(*answer.error, "No game is running");
    // The refused toggle must not create the overlay window as a side effect.
    EXPECT_FALSE(shell.has_window("overlay"));

    // Shown over a game that has since gone: hiding alone is a success.
    open_game("game-terra", { 0, 0 }, { 10, 10 });
    ASSERT_FALSE(toggle("game-terra").error);
    shell.destroy("game-terra");
    // Drops the entries from showing the overlay, so the next comparison covers the hide alone.
    take_log();
    EXPECT_FALSE(toggle("overlay").error);
    EXPECT_FALSE(shell.windows["overlay"].visible);
    // With the game gone there is no evaluate or focus step, unlike a hide while the game is still
    // open.
    EXPECT_EQ(take_log(),
        (std::vector<std::string> { "is_visible overlay", "emit vomlar://overlay-hidden overlay", "hide overlay" }));

    // Hidden with no game: the error again.
    EXPECT_EQ(*toggle("overlay").error, "No game is running");
}

TEST_F(Overlay, ShellFailures)
{
    open_game("game-terra", { 0, 0 }, { 10, 10 });
    for (const char* op : { "outer_position", "outer_size", "create" }) {
        // Assigning replaces the earlier entries, so each operation fails alone. After each round
        // there is still no overlay, which lets the next round reach its own failing step from the
        // same start.
        shell.failing = { op };
        Answer answer = toggle("game-terra");
        ASSERT_TRUE(answer.error) << op;
        EXPECT_EQ(*answer.error, std::string(op) + " failed");
        EXPECT_FALSE(shell.has_window("overlay"));
        // The pad must not be held when no overlay came up, because the player would have nothing
        // to close to release it.
        EXPECT_TRUE(shell.windows["game-terra"].scripts_run.empty()) << op;
    }

    // A failed show is reported; the pad hold already sent stays.
    shell.failing = { "show" };
    EXPECT_EQ(*toggle("game-terra").error, "show failed");
    EXPECT_EQ(shell.windows["game-terra"].scripts_run, std::vector<std::string> { k_hold_on });

    // Unreadable visibility counts as hidden; moving, focusing and events are best effort.
    shell.failing = { "is_visible", "move", "resize", "focus", "emit vomlar://overlay-shown", "evaluate" };
    EXPECT_FALSE(toggle("game-terra").error);
    EXPECT_TRUE(shell.windows["overlay"].visible);
}

TEST_F(Overlay, ClosingTheGameClearsItsRoomAndHidesTheOverlay)
{
    open_window("main");
    open_game("game-squadron", { 0, 0 }, { 10, 10 });
    // Gives the game a room first, so the empty result at the end means that it was cleared and
    // not that it was never set.
    ASSERT_FALSE(call(command_set_room, "game-squadron", { { "code", "abcd1234" } }).error);
    ASSERT_FALSE(toggle("game-squadron").error);
    shell.destroy("game-squadron");
    // Destroying the fake window does not call the app, so the test passes the news on itself,
    // after the window is gone.
    on_window_destroyed(app, "game-squadron");
    EXPECT_EQ(call(command_game_rooms, "main").value, json::object());
    EXPECT_FALSE(shell.windows["overlay"].visible);
}

} // namespace
