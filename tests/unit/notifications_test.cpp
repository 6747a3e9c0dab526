/*
 * Follows a friend notification from the command to the desktop and back through a click. Each
 * test arranges the fake shell's windows, calls command_notify on the main window's behalf, and
 * compares the answer with what the shell recorded. The answer depends on three things the tests
 * vary: the stored switch, which window is in front, and the time since the friend's last
 * notification. Access rules, the settings file and the escaping of body text are checked
 * separately at the end.
 */
#include "core/notification_markup.h"
#include "core/notifications.h"

#include "core/access_policy.h"
#include "game_session_fixture.h"

#include <gtest/gtest.h>

using namespace vomlar;
using json = nlohmann::json;

namespace {

// Missing leaves the settings file unwritten, and NotBoolean stores a string where a boolean
// belongs.
enum class Switch { Missing, On, Off, NotBoolean };
enum class Main { Focused, Unfocused, Minimised, Hidden, Missing };
enum class Overlay { Missing, Hidden, Shown };

struct Case {
    const char* what;
    Switch setting;
    Main main;
    Overlay overlay;
    // Compared with the whole answer, so a refusal has to give the right reason as well as show
    // nothing.
    json expected;
};

const json k_shown = { { "shown", true } };
// The reasons used below are off, front, recent and unavailable. A refusal is an ordinary answer,
// not an error.
json not_shown(const char* why) { return { { "shown", false }, { "why", why } }; }

class NotifyTest : public vomlar::testing::GameSessionTest {
protected:
    // Title and body stay fixed, so the tests vary only the friend and the kind.
    Answer notify(const std::string& friend_address, const std::string& kind = "message")
    {
        return call(command_notify, "main",
            { { "kind", kind }, { "friend", friend_address }, { "title", "Ada" }, { "body", "gg, again?" } });
    }
    // Sets up the windows as one row describes them, with game-mars open in each case. The order
    // matters: windows are opened before focus is given, and minimising or hiding comes after it.
    void arrange(Main main, Overlay overlay)
    {
        open_window("game-mars");
        if (main != Main::Missing)
            open_window("main", k_launcher_page_url);
        if (overlay != Overlay::Missing) {
            open_window("overlay", k_launcher_page_url);
            // Set both ways, because a hidden overlay must still exist to differ from a missing
            // one.
            shell.windows["overlay"].visible = overlay == Overlay::Shown;
        }
        // A minimised main window is given the focus first, so that case shows that focus by
        // itself does not count as being in front. In the remaining cases the game holds the
        // focus.
        shell.focus(main == Main::Focused || main == Main::Minimised ? "main" : "game-mars");
        if (main == Main::Minimised)
            shell.windows["main"].minimised = true;
        if (main == Main::Hidden)
            shell.windows["main"].visible = false;
        shell.log.clear();
    }
};

TEST_F(NotifyTest, ShowsOnlyWhileTheLauncherIsBehindAndTheSwitchIsOn)
{
    // The last row meets two reasons for refusal at once, switch off and launcher in front, and
    // off must be the one reported.
    const Case cases[] = {
        { "a game in front, no settings file", Switch::Missing, Main::Unfocused, Overlay::Missing, k_shown },
        { "a game in front, switch on", Switch::On, Main::Unfocused, Overlay::Hidden, k_shown },
        { "a game in front, switch off", Switch::Off, Main::Unfocused, Overlay::Missing, not_shown("off") },
        { "a damaged switch counts as on", Switch::NotBoolean, Main::Unfocused, Overlay::Missing, k_shown },
        { "the main window in front", Switch::On, Main::Focused, Overlay::Missing, not_shown("front") },
        { "the main window minimised", Switch::On, Main::Minimised, Overlay::Missing, k_shown },
        { "the main window hidden", Switch::On, Main::Hidden, Overlay::Missing, k_shown },
        { "no main window at all", Switch::On, Main::Missing, Overlay::Missing, k_shown },
        { "the overlay on screen", Switch::On, Main::Unfocused, Overlay::Shown, not_shown("front") },
        { "switch off wins over the front", Switch::Off, Main::Focused, Overlay::Shown, not_shown("off") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows share one app, so each starts by undoing the last: removing the folder drops the
        // stored switch, and clearing the lists lets the final count be 0 or 1.
        std::filesystem::remove_all(folder);
        shell.windows.clear();
        shell.notifications.clear();
        // The clock stands still between rows, so without giving the turn back, each row after a
        // shown one would be answered with recent.
        app.recent_notifications.give_back("0xf1", now_ms.value());
        if (c.setting == Switch::On || c.setting == Switch::Off)
            ASSERT_FALSE(call(command_set_notifications, "main", { { "on", c.setting == Switch::On } }).error);
        // Written straight to the state because the command itself refuses a value that is not a
        // boolean.
        if (c.setting == Switch::NotBoolean)
            ASSERT_FALSE(state.write_setting("notifications", "yes"));
        arrange(c.main, c.overlay);

        Answer answer = notify("0xf1");
        ASSERT_FALSE(answer.error) << *answer.error;
        EXPECT_EQ(answer.value, c.expected);
        EXPECT_EQ(shell.notifications.size(), c.expected == k_shown ? 1u : 0u);
    }
}

TEST_F(NotifyTest, OnePerFriendPerMinuteWhileOtherFriendsStillGetTheirs)
{
    arrange(Main::Unfocused, Overlay::Missing);
    struct Step {
        double after_ms; // since the first notification
        const char* friend_address;
        json expected;
    };
    // A minute runs from the last notification shown, per friend. For 0xf1, 59999 ms is still too
    // soon and 60000 is enough; the refusals at 30000 and 59999 do not restart the wait. At 65000
    // only 5000 ms have passed since the one at 60000, so it is refused again.
    const Step steps[] = {
        { 0, "0xf1", k_shown },
        { 1000, "0xf2", k_shown }, // another friend within the minute
        { 30000, "0xf1", not_shown("recent") },
        { 59999, "0xf1", not_shown("recent") },
        { 60000, "0xf1", k_shown },
        { 61000, "0xf2", k_shown },
        { 65000, "0xf1", not_shown("recent") },
    };
    const double start = now_ms.value();
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.after_ms) + " " + step.friend_address);
        // Counted from the start and not from the previous step, as after_ms is a total.
        now_ms = start + step.after_ms;
        EXPECT_EQ(notify(step.friend_address).value, step.expected);
    }
    // The four shown steps are those at 0, 1000, 60000 and 61000.
    EXPECT_EQ(shell.notifications.size(), 4u);
}

TEST_F(NotifyTest, TheNotificationCarriesTitleBodyAndWhereAClickLeads)
{
    arrange(Main::Unfocused, Overlay::Missing);
    ASSERT_EQ(notify("0xf1", "request").value, k_shown);
    ASSERT_EQ(shell.notifications.size(), 1u);
    const Notification& shown = shell.notifications[0];
    EXPECT_EQ(shown.title, "Ada");
    EXPECT_EQ(shown.body, "gg, again?");
    // The target is what comes back to on_notification_clicked, so it has to carry both the kind
    // and the friend.
    EXPECT_EQ(shown.target, (json { { "kind", "request" }, { "friend", "0xf1" } }));
}

TEST_F(NotifyTest, ADesktopWithoutANotificationServiceLeavesTheFriendsTurn)
{
    arrange(Main::Unfocused, Overlay::Missing);
    shell.failing.insert("send_notification");
    // A failed send is answered as not shown, and the friend's turn is not used up. The clock does
    // not move before the second try, which would otherwise be answered with recent.
    EXPECT_EQ(notify("0xf1").value, not_shown("unavailable"));
    shell.failing.clear();
    EXPECT_EQ(notify("0xf1").value, k_shown);
}

TEST_F(NotifyTest, BadArgumentsAreRefusedBeforeAnythingShows)
{
    arrange(Main::Unfocused, Overlay::Missing);
    // One fault per case: no body, a friend that is a number, and an unknown kind. The empty body
    // in the last two is present and a string, so it is not what gets them refused.
    for (json args : { json { { "kind", "message" }, { "friend", "0xf1" }, { "title", "Ada" } },
             json { { "kind", "message" }, { "friend", 7 }, { "title", "Ada" }, { "body", "" } },
             json { { "kind", "spam" }, { "friend", "0xf1" }, { "title", "Ada" }, { "body", "" } } }) {
        SCOPED_TRACE(args.dump());
        EXPECT_TRUE(call(command_notify, "main", args).error);
    }
    EXPECT_TRUE(shell.notifications.empty());
}

TEST_F(NotifyTest, OnlyTheMainWindowsLauncherPageMayAsk)
{
    struct Who {
        const char* label;
        const char* url;
        bool allowed;
    };
    // Label and address must both match: the overlay has the right page under the wrong label, and
    // the last row has the right label on a game's page.
    const Who callers[] = {
        { "main", k_launcher_page_url, true },
        { "overlay", k_launcher_page_url, false },
        { "game-mars", "https://studio.sandbox.test/play/x", false },
        { "main", "https://studio.sandbox.test/play/x", false },
    };
    for (const Who& who : callers) {
        SCOPED_TRACE(std::string(who.label) + " " + who.url);
        EXPECT_EQ(is_permitted(deployment, "notify", who.label, who.url), who.allowed);
    }
    // The switch is open to more callers than notify, since the overlay's launcher page may set it
    // too.
    EXPECT_TRUE(is_permitted(deployment, "set_notifications", "overlay", k_launcher_page_url));
    EXPECT_FALSE(is_permitted(deployment, "set_notifications", "game-mars", "https://studio.sandbox.test/play/x"));
}

TEST_F(NotifyTest, TheSwitchIsKeptBesideTheOtherSettings)
{
    ASSERT_FALSE(state.write_setting("fullscreen", true));
    // Nothing has stored the switch yet, so true is the default; writing another setting must not
    // change that.
    EXPECT_EQ(state.get_settings()["notifications"], true);
    ASSERT_FALSE(call(command_set_notifications, "main", { { "on", false } }).error);
    // The whole object is compared, so a setting lost by the second write would show. The language
    // and remix values are defaults that were never stored here.
    EXPECT_EQ(state.get_settings(), (json { { "fullscreen", true }, { "language", "" }, { "notifications", false }, { "remix", false } }));
    // The string "false" is refused rather than converted, and the stored false stays.
    EXPECT_TRUE(call(command_set_notifications, "main", { { "on", "false" } }).error);
    EXPECT_EQ(state.get_settings()["notifications"], false);
}

TEST_F(NotifyTest, AClickBringsTheMainWindowForwardOnTheFriend)
{
    open_window("game-mars");
    open_window("main", k_launcher_page_url);
    // Starts from the hardest position, minimised and behind a game, so the click has to do more
    // than pass the focus.
    shell.windows["main"].minimised = true;
    shell.focus("game-mars");
    shell.log.clear();

    on_notification_clicked(app, { { "kind", "message" }, { "friend", "0xf1" } });
    EXPECT_TRUE(shell.is_active("main"));
    EXPECT_TRUE(shell.has_window("game-mars"));
    ASSERT_EQ(shell.events.size(), 1u);
    EXPECT_EQ(shell.events[0].target, "main");
    EXPECT_EQ(shell.events[0].name, "vomlar://notification");
    EXPECT_EQ(shell.events[0].payload, (json { { "kind", "message" }, { "friend", "0xf1" } }));

    // A target this launcher never made is ignored.
    shell.events.clear();
    // Neither an unknown kind nor a target that is a plain string instead of an object may raise
    // an event.
    on_notification_clicked(app, { { "kind", "open_url" }, { "friend", "x" } });
    on_notification_clicked(app, "message");
    EXPECT_TRUE(shell.events.empty());
}

} // namespace

// An ampersand is escaped even when it already begins an entity, so a body that spells one out is
// shown letter for letter. Both kinds of quote are escaped, and text outside ASCII passes through
// unchanged.
TEST(NotificationMarkup, ABodyReadAsMarkupShowsTheTextAsWritten)
{
    const std::pair<const char*, const char*> cases[] = {
        { "Rematch? Bring the good shovel", "Rematch? Bring the good shovel" },
        { "<b>free</b> gold", "&lt;b&gt;free&lt;/b&gt; gold" },
        { "<a href=\"https://x.test\">claim</a>", "&lt;a href=&quot;https://x.test&quot;&gt;claim&lt;/a&gt;" },
        { "Tom & Jerry's &amp;", "Tom &amp; Jerry&apos;s &amp;amp;" },
        { "<span size='1'>hidden</span>", "&lt;span size=&apos;1&apos;&gt;hidden&lt;/span&gt;" },
        { "", "" },
        { "héllo ✓", "héllo ✓" },
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(vomlar::escape_body_markup(text), escaped) << text;
}
