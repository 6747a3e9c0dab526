/*
 * Compares the site origins computed for the catalogue's games with a fixed table, first on the
 * standard HTTPS port and then on another one.
 */
#include "core/game_origins.h"

#include "games_deployment.h"

#include <gtest/gtest.h>
#include <map>

using namespace vomlar;

TEST(GameOrigins, EachGameSpeaksFromItsOwnSitesOnly)
{
    auto deployment = vomlar::testing::games_deployment();
    // The shared test hosts have no remix_games entry, and the wildcard origins expected for
    // smallfries and squadron are built on this one.
    deployment.hosts["remix_games"] = "games.remix.test";
    using List = std::vector<std::string>;
    const std::map<std::string, List> expected = {
        { "gravepit", { "https://www.maker.test", "https://studio.sandbox.test", "https://*.studio.sandbox.test" } },
        { "mars", { "https://studio.sandbox.test", "https://*.studio.sandbox.test" } },
        { "terra", { "https://studio.sandbox.test", "https://*.studio.sandbox.test" } },
        { "mirelund", { "https://www.maker.test" } },
        { "smallfries", { "https://remix.test", "https://*.games.remix.test" } },
        { "squadron", { "https://remix.test", "https://*.games.remix.test" } },
        { "scrapyard", { "https://studio.test" } },
        { "lastrun", { "https://studio.test" } },
        { "apostate", { "https://html.itch.test" } },
        { "moonbase", { "https://moonbase.test" } },
        { "cambria", { "https://cambria.test" } },
        { "tanuki", { "https://html.itch.test" } },
        { "smashroyale", { "https://smash.test" } },
    };
    // at() throws for a key the table lacks, so a game added to the catalogue fails here until it
    // gets a row.
    for (const auto& entry : catalogue())
        EXPECT_EQ(game_origins(deployment, entry), expected.at(std::string(entry.key))) << entry.key;

    // Another port is part of every origin.
    deployment.https_port = 8443;
    // Port 443 leaves the origins bare, as in the table, while 8443 is appended to the wildcard
    // origin too.
    EXPECT_EQ(game_origins(deployment, *find_game("smallfries")),
        (List { "https://remix.test:8443", "https://*.games.remix.test:8443" }));
}
