/*
 * Checks which page scripts a game gets, in what order and for which frames, and how launch values
 * are written into their templates. Most tests pass fake_template, whose short texts show the
 * filled values, and read them back with outline() or bridge_value(). The values come from the
 * catalogue entry and from LaunchValues; the tests at the end take them from a live app and state,
 * or use the compiled-in templates. Much of the work is on escaping, since names and tokens end up
 * inside script text.
 */
#include "core/script_composer.h"

#include "core/game_origins.h"
#include "game_session_fixture.h"

#include <gtest/gtest.h>
#include <map>

using namespace vomlar;
using nlohmann::json;

namespace {

// Small stand-ins for the real templates: each names itself and shows its placeholders.
std::string_view fake_template(std::string_view name)
{
    // Static because the returned views point into it for as long as the composer needs them. An
    // unknown name gives an empty view.
    static const std::map<std::string_view, std::string_view> templates = {
        { "frame_bridge.js", "bridge v='{VERSION}' s={SESSION} j={JOIN} u={JOIN_UNTIL} l={LANGUAGE} p={PLAYER}" },
        { "game_script.js", "game {GAME_ORIGINS}" },
        { "pad_mapper.js", "pad {PAD}" },
        { "adapter_mapper.js", "adapter {ADAPTER}" },
        { "remix_layout.js", "layout" },
        { "remix_signin.js", "signin {CONNECT}" },
        { "remix_rooms.js", "rooms {OPEN}" },
        { "player_name.js", "name {HOST} {KEY}" },
    };
    auto it = templates.find(name);
    return it == templates.end() ? std::string_view {} : it->second;
}

// "A:" for every frame, "T:" for the top document only, followed by the script's first word
// (catalogue texts are shown as "<key>.room" or "<key>.site").
std::vector<std::string> outline(const CatalogueEntry& entry, const std::vector<PageScript>& scripts)
{
    std::vector<std::string> out;
    for (const auto& s : scripts) {
        // A text without a space, such as "layout", is taken whole, because find gives npos and
        // substr then runs to the end.
        std::string word = s.source.substr(0, s.source.find(' '));
        // Catalogue texts are inserted without a template, so they have no known first word and
        // are recognised by comparing the whole source.
        if (s.source == entry.room)
            word = "room";
        else if (s.source == entry.site_script)
            word = "site";
        out.push_back((s.frames == Frames::All ? "A:" : "T:") + word);
    }
    return out;
}

// The key must be in the catalogue, as the pointer from find_game is used unchecked. Values left
// out keep the defaults of LaunchValues.
std::vector<PageScript> compose(const char* key, LaunchValues values = {})
{
    return compose_game_scripts(*find_game(key), values, fake_template);
}

// The frame bridge's filled values, by placeholder.
std::string bridge_value(const std::vector<PageScript>& scripts, const std::string& tag)
{
    // The bridge is the first script of every list in the expected table, so index 0 is enough.
    const std::string& bridge = scripts.at(0).source;
    auto start = bridge.find(" " + tag + "=");
    EXPECT_NE(start, std::string::npos) << bridge;
    // Skips the space, the tag and the '='. The search takes the first match and the player text
    // comes last, so a name that holds " j=" can't hide the real value.
    start += tag.size() + 2;
    // The player object comes last and may itself hold spaces.
    if (tag == "p")
        return bridge.substr(start);
    return bridge.substr(start, bridge.find(' ', start) - start);
}

TEST(ScriptComposer, ScriptListsOfTheCatalogue)
{
    // The order counts, as the vectors are compared element by element. A game added to the
    // catalogue needs a row here, or at() throws.
    const std::map<std::string, std::vector<std::string>> expected = {
        { "gravepit", { "A:bridge", "T:game" } },
        { "mars", { "A:bridge", "T:game", "A:pad" } },
        { "terra", { "A:bridge", "T:game" } },
        { "mirelund", { "A:bridge", "T:game" } },
        { "smallfries", { "A:bridge", "T:game", "T:layout", "T:signin", "A:rooms", "A:site" } },
        { "squadron", { "A:bridge", "T:game", "T:layout", "T:signin", "A:rooms" } },
        { "scrapyard", { "A:bridge", "T:game", "A:adapter" } },
        { "lastrun", { "A:bridge", "T:game", "A:adapter" } },
        { "apostate", { "A:bridge", "T:game" } },
        { "moonbase", { "A:bridge", "T:game", "A:site" } },
        { "cambria", { "A:bridge", "T:game" } },
        { "tanuki", { "A:bridge", "T:game", "A:site" } },
        { "smashroyale", { "A:bridge", "T:game", "A:room", "T:name" } },
    };
    for (const auto& entry : catalogue()) {
        SCOPED_TRACE(std::string(entry.key));
        EXPECT_EQ(outline(entry, compose_game_scripts(entry, {}, fake_template)), expected.at(std::string(entry.key)));
    }
}

TEST(ScriptComposer, CatalogueTextsAreFilledInUnchanged)
{
    auto mars = compose("mars");
    // Index 2 is the first place after the bridge and the game script. Squadron has its layout
    // there, which moves its sign-in to 3 and its rooms to 4.
    EXPECT_EQ(mars[2].source, "pad " + std::string(find_game("mars")->pad));
    auto scrapyard = compose("scrapyard");
    EXPECT_EQ(scrapyard[2].source, "adapter " + std::string(find_game("scrapyard")->adapter));
    auto squadron = compose("squadron");
    EXPECT_EQ(squadron[3].source, "signin false");
    EXPECT_EQ(squadron[4].source, "rooms " + std::string(find_game("squadron")->room));
    auto smash = compose("smashroyale", { .host = "smash.test" });
    EXPECT_EQ(smash[2].source, find_game("smashroyale")->room);
    // Host and key arrive as quoted JSON strings, so an empty host still gives a valid "" below.
    EXPECT_EQ(smash[3].source, R"(name "smash.test" "smash-royale.username.v1")");
    EXPECT_EQ(compose("smashroyale", { .host = "" })[3].source, R"(name "" "smash-royale.username.v1")");
    EXPECT_EQ(remix_signin_script(RemixConnect::Connect, fake_template).source, "signin true");
    EXPECT_EQ(remix_signin_script(RemixConnect::Connect, fake_template).frames, Frames::TopOnly);
}

TEST(ScriptComposer, FrameBridgeValuesForARoomJoin)
{
    // The join limit is the clock plus 120000 ms with the fraction dropped: 1700000000000.6 gives
    // 1700000120000. The spaces around the name are trimmed, and the single quotes around the code
    // belong to the filled value.
    auto scripts = compose("squadron", { .join = "ab_CD-12", .name = "  Kim  ", .now_ms = 1700000000000.6 });
    EXPECT_EQ(scripts[0].source, R"(bridge v='0.7.3' s=null j='ab_CD-12' u=1700000120000 l="en" p={"name":"Kim"})");
}

TEST(ScriptComposer, FrameBridgeDefaults)
{
    // No join code, no name, a clock before 1970.
    EXPECT_EQ(compose("terra", { .now_ms = std::nullopt })[0].source, R"(bridge v='0.7.3' s=null j=null u=0 l="en" p=null)");
}

TEST(ScriptComposer, PlayerObjectOnlyForGamesWithRoomsOrANameKey)
{
    // Builds count copies of U+FFFD in UTF-8, one for each undecodable byte.
    auto fffd = [](int count) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += "\xEF\xBF\xBD";
        return out;
    };
    struct Case {
        const char* game;
        std::optional<std::string> name;
        std::string player;
    };
    // The first rows show which games get a player at all; the others follow the cleaning of the
    // name. Controls are removed inside it too, so ESC, U+009B and a newline leave "Kim", while
    // the space in "Kim Lee" stays and the wide spaces around it go. A name with nothing left
    // gives null, and 40 letters are cut to 32.
    const Case cases[] = {
        { "terra", "Kim", "null" },
        { "gravepit", "Kim", "null" },
        { "mirelund", "Kim", R"({"name":"Kim"})" },
        { "smashroyale", "Kim", R"({"name":"Kim"})" },
        { "squadron", std::nullopt, "null" },
        { "squadron", "", "null" },
        { "squadron", " \t\x01\x7f\xC2\x85\xC2\xA0\xE3\x80\x80 ", "null" }, // only spaces and controls
        { "squadron", std::string(40, 'k'), R"({"name":")" + std::string(32, 'k') + R"("})" },
        { "squadron", "\x1bK\xC2\x9Bi\nm", R"({"name":"Kim"})" },
        { "squadron", "\xE2\x80\x83Kim Lee\xE2\x80\x83", R"({"name":"Kim Lee"})" },
        // No character: a surrogate, an overlong "<", a value past U+10FFFF; each byte is one U+FFFD.
        { "squadron", "K\xED\xA0\x80m", R"({"name":"K)" + fffd(3) + R"(m"})" },
        { "squadron", "K\xC0\xBCm", R"({"name":"K)" + fffd(2) + R"(m"})" },
        { "squadron", "K\xF4\x90\x80\x80m", R"({"name":"K)" + fffd(4) + R"(m"})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.game) + " " + c.name.value_or("(none)"));
        EXPECT_EQ(bridge_value(compose(c.game, { .name = c.name }), "p"), c.player);
    }
    // 32 code points, not bytes: each "é" is two bytes.
    std::string accented;
    for (int i = 0; i < 40; ++i)
        accented += "\xC3\xA9";
    // Goes through the parser so that the name can be compared as plain bytes: 40 letters are 80
    // bytes, and the 32 kept are the first 64.
    auto player = json::parse(bridge_value(compose("squadron", { .name = accented }), "p"));
    EXPECT_EQ(player["name"].get<std::string>(), accented.substr(0, 64));
}

TEST(ScriptComposer, EveryGameHearsTheLaunchersLanguage)
{
    for (const char* game : { "gravepit", "terra", "squadron", "tanuki" }) {
        // The quotes are part of the filled value, since the language is written as a JSON string;
        // with none given it is "en".
        EXPECT_EQ(bridge_value(compose(game, { .language = "ar" }), "l"), "\"ar\"") << game;
        EXPECT_EQ(bridge_value(compose(game, {}), "l"), "\"en\"") << game;
    }
}

TEST(ScriptComposer, HostileNamesArriveAsValidJsonThatCannotEndTheScript)
{
    // Each name tries another way out of its place: JSON quoting, the end of the script element,
    // the line separators U+2028 and U+2029, text that looks like a placeholder, a single-quoted
    // string, and a byte that is not UTF-8.
    const std::string names[] = {
        R"(Kim "the" \ Kim)",
        "</script><script>alert(1)</script>",
        "line\xE2\x80\xA8sep\xE2\x80\xA9par",
        "{JOIN} {SESSION} {PLAYER}",
        "'); alert(1); ('",
        "bad\xFF utf8",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        auto scripts = compose("squadron", { .join = "room_1", .name = name });
        std::string player = bridge_value(scripts, "p");
        json parsed;
        ASSERT_NO_THROW(parsed = json::parse(player));
        // The name with the broken byte is only required to parse; the others must come back
        // exactly as clean_player_name leaves them.
        if (name.find('\xFF') == std::string::npos)
            EXPECT_EQ(parsed["name"].get<std::string>(), clean_player_name(name));
        // These look at the raw text, while the parse above gives the characters back. The escapes
        // must therefore be ones that JSON itself undoes.
        EXPECT_EQ(player.find("</"), std::string::npos);
        EXPECT_EQ(player.find("\xE2\x80\xA8"), std::string::npos);
        EXPECT_EQ(player.find("\xE2\x80\xA9"), std::string::npos);
        // The other values are untouched by what the name carries.
        EXPECT_EQ(bridge_value(scripts, "j"), "'room_1'");
        EXPECT_EQ(bridge_value(scripts, "s"), "null");
    }
}

TEST(ScriptComposer, SessionOnlyForTheFlagshipGame)
{
    // A null career is written as null and not left out, so the page finds the same three keys
    // either way.
    json session = { { "address", "0xAbC" }, { "career", nullptr }, { "token", "t.k" } };
    EXPECT_EQ(bridge_value(compose("gravepit", { .session = session }), "s"),
        R"({"address":"0xAbC","career":null,"token":"t.k"})");
    session["career"] = "pilot";
    EXPECT_EQ(bridge_value(compose("gravepit", { .session = session }), "s"),
        R"({"address":"0xAbC","career":"pilot","token":"t.k"})");
    // The session is given here too, but this game must not see it.
    EXPECT_EQ(bridge_value(compose("mirelund", { .session = session }), "s"), "null");
    EXPECT_EQ(bridge_value(compose("gravepit", {}), "s"), "null");
    // The token passes through the same escaping as names: it parses back unchanged, but its text
    // can't close the script element.
    session["token"] = "</script>\xE2\x80\xA8";
    auto text = bridge_value(compose("gravepit", { .session = session }), "s");
    EXPECT_EQ(json::parse(text)["token"], "</script>\xE2\x80\xA8");
    EXPECT_EQ(text.find("</"), std::string::npos);
}

TEST(ScriptComposer, GameScriptKnowsTheGamesOwnOrigins)
{
    // The origins are written as a JSON array, so a game without any gets [] and the script stays
    // valid.
    EXPECT_EQ(compose("tanuki", { .own_origins = { "https://html.itch.test" } })[1].source,
        R"(game ["https://html.itch.test"])");
    EXPECT_EQ(compose("terra")[1].source, "game []");
}

TEST(ScriptComposer, JoinCodeOnlyAsTheRuleLeavesIt)
{
    // A given code is filled in with its single quotes, and a missing one becomes a bare null.
    EXPECT_EQ(bridge_value(compose("gravepit", { .join = "AB12CD" }), "j"), "'AB12CD'");
    EXPECT_EQ(bridge_value(compose("gravepit", { .join = std::nullopt }), "j"), "null");
}

TEST(ScriptComposer, FillingReplacesEveryOccurrenceAndNeverRefillsAValue)
{
    // The value for {A} looks like the placeholder {B}, which would turn into "b" if filled text
    // were scanned again. The {C} without a value and the unclosed {B at the end stay as they are.
    const Placeholder values[] = { { "{A}", "{B}" }, { "{B}", "b" } };
    EXPECT_EQ(fill_template("{A}-{B}-{A}-{C}-{B", values), "{B}-b-{B}-{C}-{B");
    EXPECT_EQ(fill_template("", values), "");
}

// Supplies the app, the state and the clock for the overload that collects the launch values
// itself.
class ComposerWithState : public vomlar::testing::GameSessionTest { };

TEST_F(ComposerWithState, GameScriptGetsTheOriginsOfTheGameItServes)
{
    auto scripts = compose_game_scripts(app, *find_game("smallfries"), std::nullopt, std::nullopt, "remix.test");
    // Builds the expected text with the same script_json and game_origins calls, so the test
    // follows the deployment and doesn't repeat its addresses.
    EXPECT_NE(
        scripts[1].source.find(script_json(game_origins(app.deployment, *find_game("smallfries")))), std::string::npos);
}

TEST_F(ComposerWithState, StoredSessionReachesTheFlagshipGameWhileValid)
{
    // set_session gives back an error or nothing, hence the ASSERT_FALSE. The expiry is an hour
    // past the test clock, which is well inside the valid time.
    ASSERT_FALSE(state.set_session("tok", "0xabc", "", *now_ms + 3600000));
    auto scripts = compose_game_scripts(app, *find_game("gravepit"), std::nullopt, std::nullopt, "www.maker.test");
    // The two searches leave out what stands between address and token, so the way an empty career
    // is written isn't fixed here.
    EXPECT_NE(scripts[0].source.find(R"({"address":"0xabc",)"), std::string::npos);
    EXPECT_NE(scripts[0].source.find(R"("token":"tok"})"), std::string::npos);

    // Five minutes left is inside the expiry margin: no session.
    ASSERT_FALSE(state.set_session("tok", "0xabc", "", *now_ms + 300000));
    scripts = compose_game_scripts(app, *find_game("gravepit"), std::nullopt, std::nullopt, "www.maker.test");
    EXPECT_EQ(scripts[0].source.find("0xabc"), std::string::npos);
}

// Passes once the page scripts are in place: every placeholder the composer fills is in its
// template, and the templates the catalogue names exist.
TEST(ScriptComposer, CompiledInTemplatesCarryTheirPlaceholders)
{
    // The version is listed with its quotes because they belong to the template: the composer
    // fills in the bare number. The join code brings its own quotes and is listed without them.
    const std::map<std::string_view, std::vector<std::string_view>> placeholders = {
        { "frame_bridge.js", { "'{VERSION}'", "{SESSION}", "{JOIN}", "{JOIN_UNTIL}", "{PLAYER}", "{LANGUAGE}" } },
        { "game_script.js", { "{GAME_ORIGINS}" } },
        { "pad_mapper.js", { "{PAD}" } },
        { "adapter_mapper.js", { "{ADAPTER}" } },
        { "remix_layout.js", {} },
        { "remix_signin.js", { "{CONNECT}" } },
        { "remix_rooms.js", { "{OPEN}" } },
        { "player_name.js", { "{HOST}", "{KEY}" } },
    };
    for (const auto& [name, wanted] : placeholders) {
        SCOPED_TRACE(std::string(name));
        auto text = compiled_template(name);
        EXPECT_FALSE(text.empty());
        for (auto placeholder : wanted)
            EXPECT_NE(text.find(placeholder), std::string_view::npos) << placeholder;
    }
    // Filled real templates keep no placeholder behind.
    for (const auto& entry : catalogue()) {
        // Name, host and code contain no braces, so these launch values can't put a placeholder
        // into the text. The closing brace in the search keeps {JOIN} from matching {JOIN_UNTIL}.
        for (const auto& script : compose_game_scripts(entry, { .join = "AB12CD", .name = "Kim", .host = "h" })) {
            for (const char* p : { "{VERSION}", "{SESSION}", "{JOIN}", "{JOIN_UNTIL}", "{PLAYER}", "{LANGUAGE}", "{PAD}", "{ADAPTER}",
                     "{OPEN}", "{CONNECT}", "{HOST}", "{KEY}", "{GAME_ORIGINS}" })
                EXPECT_EQ(script.source.find(p), std::string::npos) << entry.key << " " << p;
        }
    }
}

} // namespace
