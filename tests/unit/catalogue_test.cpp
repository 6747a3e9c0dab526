/*
 * Pins the compiled-in game catalogue against a hand-written table, then checks the texts, icons,
 * key lookup and join code filter that belong to it. The table test walks catalogue() and
 * k_expected with one index, so the order of the entries is tested along with their fields. The
 * other tests reach entries through find_game or catalogue(), so a key that changes in the
 * catalogue has to change here too.
 */
#include "core/catalogue.h"

#include "game_session_fixture.h"

#include <gtest/gtest.h>

using namespace vomlar;

namespace {

// A letter left out of scripts or flags is a check of its own: it says that the text must be empty
// or the flag false.
struct ExpectedEntry {
    const char* key;
    const char* name;
    const char* play;
    const char* scripts; // which optional texts it carries: p(ad) a(dapter) n(ame key) r(oom) s(ite)
    const char* flags; // h(ands session) r(ooms) x (on Remix)
};

const ExpectedEntry k_expected[] = {
    { "gravepit", "GRAVEPIT", "https://www.maker.test/play", "", "h" },
    { "mars", "Mars Roadster Rush", "https://studio.sandbox.test/play/feeaa3c0-f0f2-4377-ad2d-5340fc6248b6", "p", "" },
    { "terra", "Terra Rift", "https://studio.sandbox.test/play/5428f01c-f212-466d-bf5b-648dd23d0849", "", "" },
    { "mirelund", "Mirelund", "https://www.maker.test/mirelund/", "", "r" },
    { "smallfries", "Small Fries", "https://remix.test/g/small-fries", "rs", "rx" },
    { "squadron", "Squadron", "https://remix.test/g/squadron", "r", "rx" },
    { "scrapyard", "Scrapyard Shutdown", "https://studio.test/scrapyard/game.html", "a", "" },
    { "lastrun", "Last Run", "https://studio.test/lastrun/", "a", "" },
    { "apostate", "Apostate Verity", "https://html.itch.test/html/16452931/index.html", "", "" },
    { "moonbase", "Apollo FTW Moonbase", "https://moonbase.test/", "s", "" },
    { "cambria", "Cambria", "https://cambria.test/play/?world=0", "", "" },
    { "tanuki", "Tanuki Sunset", "https://html.itch.test/html/1756009/WebGL/index.html", "s", "" },
    { "smashroyale", "Super Smash Royale", "https://smash.test/index.html", "nr", "r" },
};

// A letter counts when it stands anywhere in the set, so "rx" and "xr" mean the same. An empty set
// answers false for every letter.
bool has(const char* set, char c) { return std::string_view(set).find(c) != std::string_view::npos; }

TEST(Catalogue, ThirteenEntriesInTableOrderWithTheirFieldsAndFlags)
{
    auto deployment = vomlar::testing::games_deployment();
    auto games = catalogue();
    // Has to stop the test on a mismatch, because the loop runs to games.size() and would read
    // past the end of k_expected if the catalogue were longer.
    ASSERT_EQ(games.size(), std::size(k_expected));
    for (std::size_t i = 0; i < games.size(); ++i) {
        const auto& game = games[i];
        const auto& want = k_expected[i];
        SCOPED_TRACE(want.key);
        EXPECT_EQ(game.key, want.key);
        EXPECT_EQ(game.name, want.name);
        EXPECT_EQ(play_address(deployment, game), want.play);
        EXPECT_EQ(!game.pad.empty(), has(want.scripts, 'p'));
        EXPECT_EQ(!game.adapter.empty(), has(want.scripts, 'a'));
        EXPECT_EQ(!game.name_key.empty(), has(want.scripts, 'n'));
        EXPECT_EQ(!game.room.empty(), has(want.scripts, 'r'));
        EXPECT_EQ(!game.site_script.empty(), has(want.scripts, 's'));
        EXPECT_EQ(game.hands_session, has(want.flags, 'h'));
        EXPECT_EQ(game.has_rooms, has(want.flags, 'r'));
        EXPECT_EQ(game.on_remix, has(want.flags, 'x'));
        // Invariants the rest of the launcher relies on.
        EXPECT_FALSE(game.hands_session && game.has_rooms);
        // A room text requires rooms, but rooms do not require a room text: mirelund has the flag
        // and no text.
        EXPECT_FALSE(!game.room.empty() && !game.has_rooms);
        // A game has a buttons map or an adapter, not both: mars carries the first, scrapyard and
        // lastrun the second.
        EXPECT_FALSE(!game.pad.empty() && !game.adapter.empty());
    }
    // The table only says that a name key is present, so the exact text of the one entry that has
    // it is pinned here.
    EXPECT_EQ(find_game("smashroyale")->name_key, "smash-royale.username.v1");
}

TEST(Catalogue, CatalogueTextsAreTheCompiledInScripts)
{
    // The buttons map is JSON; the others are script text handed on unchanged.
    EXPECT_NO_THROW((void)nlohmann::json::parse(find_game("mars")->pad));
    // Each pair has the same kind of text, so two entries wired to the same script by mistake
    // would show up here.
    EXPECT_NE(find_game("scrapyard")->adapter, find_game("lastrun")->adapter);
    EXPECT_NE(find_game("squadron")->room, find_game("smallfries")->room);
    EXPECT_NE(find_game("moonbase")->site_script, find_game("tanuki")->site_script);
}

TEST(Catalogue, LookupIsExactByteForByte)
{
    EXPECT_NE(find_game("gravepit"), nullptr);
    // Near misses of a real key: other case, a trailing space, the window label, a last letter cut
    // off. The empty key finds nothing either.
    for (const char* key : { "GRAVEPIT", "Gravepit", "gravepit ", "", "game-gravepit", "gravepi", "nope" })
        EXPECT_EQ(find_game(key), nullptr) << key;
}

// PNG signature, then the IHDR chunk with big-endian width and height.
TEST(Catalogue, EveryGameHasA128PixelPngIcon)
{
    for (const auto& game : catalogue()) {
        SCOPED_TRACE(std::string(game.key));
        auto png = game_icon(game);
        // The checks below read bytes 0 to 23, ending with the height at 20 to 23, so a shorter
        // text must stop the test here.
        ASSERT_GT(png.size(), 24u);
        EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        // Each char passes through uint8_t first, since a signed char of 0x80 would widen to
        // 0xFFFFFF80. With the cast, the bytes 00 00 00 80 give 128.
        auto be32 = [&](std::size_t at) {
            return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16)
                | (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
        };
        EXPECT_EQ(be32(16), 128u);
        EXPECT_EQ(be32(20), 128u);
    }
}

TEST(Catalogue, JoinCodeRules)
{
    struct Case {
        const char* game;
        std::optional<std::string> code;
        bool taken;
    };
    const std::string ninety_six(96, 'a');
    // The rows show two formats. gravepit takes exactly six capitals or digits; games with rooms
    // take 4 to 96 letters, digits, hyphens or underscores. terra has neither and refuses codes
    // that are good elsewhere.
    const Case cases[] = {
        { "gravepit", "AB12CD", true },
        { "gravepit", "ab12cd", false },
        { "gravepit", "AB12C", false },
        { "gravepit", "AB12CDE", false },
        { "gravepit", "AB-2CD", false },
        { "gravepit", "AB12C\xC3\x89", false },
        { "gravepit", std::nullopt, false },
        { "smashroyale", "abc-123_XYZ", true },
        { "terra", "abc-123_XYZ", false },
        { "terra", "AB12CD", false },
        { "squadron", "abc", false },
        { "squadron", "abcd", true },
        { "squadron", ninety_six, true },
        { "squadron", ninety_six + "a", false },
        { "mirelund", "ab cd", false },
        { "mirelund", "ab.cd", false },
        { "mirelund", "abcd'); alert(1); ('", false },
        { "smallfries", "a&b=c", false },
        { "smallfries", "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.game) + " " + c.code.value_or("(none)"));
        auto kept = accepted_join_code(*find_game(c.game), c.code);
        EXPECT_EQ(kept.has_value(), c.taken);
        // A refused code leaves kept empty, so it is only read for accepted ones. Those come back
        // unchanged.
        if (c.taken)
            EXPECT_EQ(*kept, *c.code);
    }
}

} // namespace
