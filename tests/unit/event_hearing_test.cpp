// Events are for the launcher's own pages: the policy's event listening belongs to the main and
// overlay windows on the compiled-in pages only, so a game page, a site page or a program
// window never hears an event (a Last.fm token, a Remix state) that is sent to every window.
#include "core/access_policy.h"

#include "game_session_fixture.h"

#include <gtest/gtest.h>

using namespace vomlar;

namespace {

TEST(EventHearing, OnlyTheLauncherPagesInTheLauncherWindowsHearEvents)
{
    Deployment d = vomlar::testing::games_deployment();
    d.game_origins = { "www.maker.test", "maker.test", "studio.sandbox.test", "remix.test", "studio.test", "smash.test",
        "html.itch.test", "moonbase.test", "cambria.test" };
    const std::string local = "vomlar-app://localhost/index.html";
    struct Case {
        std::string label;
        std::string page;
        bool hears;
    } cases[] = {
        { "main", local, true },
        { "overlay", local, true },
        { "main", "https://www.maker.test/play", false },
        { "overlay", "https://remix.test/", false },
        { "main", "vomlar-app://load-error/", false },
        { "main", "vomlar-app://evil/index.html", false },
        { "game-tanuki", "https://html.itch.test/html/1756009/WebGL/index.html", false },
        { "game-tanuki", local, false },
        { "game-squadron", "https://remix.test/g/squadron", false },
        { "remix", "https://remix.test/", false },
        { "remix", local, false },
        { "lastfm", "https://www.last.fm/api/auth/?api_key=k", false },
        { "lastfm", local, false },
        { "popup-1", "https://evil.example/", false },
        { "popup-1", local, false },
        { "mainx", local, false },
        { "", local, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(may_hear_events(d, c.label, c.page), c.hears) << c.label << " at " << c.page;
}

} // namespace
