/*
 * Checks how the launcher's language is picked, stored and put to use. The first tests call plain
 * functions: the desktop locale read through a lookup, the choice read from stored settings, the
 * texts, and the failure page built from them. The later ones send set_language through dispatch
 * on the fixture's app, then read the result back from the state files and from the events the
 * fake shell recorded.
 */
#include "core/language.h"

#include "game_session_fixture.h"

#include "core/load_failure_page.h"

#include <future>
#include <gtest/gtest.h>

using namespace vomlar;
using nlohmann::json;

namespace {

TEST(Language, TheDesktopLocaleNamesAnOfferedLanguage)
{
    // A null member is an unset variable. LC_ALL wins over LC_MESSAGES, which wins over LANG, and
    // an empty value counts as unset, so "", "" and ar_SA.UTF-8 give ar. The region need not
    // match: pt_PT still gives pt-BR.
    struct Case {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        const char* expected;
    } cases[] = {
        { nullptr, nullptr, "pt_BR.UTF-8", "pt-BR" },
        { nullptr, nullptr, "pt_PT.UTF-8", "pt-BR" },
        { nullptr, nullptr, "es_MX.UTF-8", "es" },
        { nullptr, nullptr, "zh_TW.UTF-8", "zh-CN" },
        { nullptr, nullptr, "ar_EG.UTF-8@latn", "ar" },
        { nullptr, nullptr, "de_DE.UTF-8", "en" },
        { nullptr, nullptr, "C.UTF-8", "en" },
        { nullptr, nullptr, nullptr, "en" },
        { nullptr, "es_ES.UTF-8", "ar_SA.UTF-8", "es" },
        { "zh_CN.UTF-8", "es_ES.UTF-8", "ar_SA.UTF-8", "zh-CN" },
        { "", "", "ar_SA.UTF-8", "ar" },
    };
    for (const auto& c : cases) {
        // Takes the place of the process environment, so the result does not depend on the machine
        // running the test. Names other than the two LC ones get the row's LANG value.
        auto env = [&](const char* name) -> const char* {
            std::string n(name);
            return n == "LC_ALL" ? c.lc_all : n == "LC_MESSAGES" ? c.lc_messages : c.lang;
        };
        EXPECT_EQ(system_language(env), c.expected) << (c.lang ? c.lang : "(unset)");
    }
}

TEST(Language, OnlyAnOfferedTagIsAChoice)
{
    EXPECT_EQ(language_choice(json { { "language", "ar" } }), "ar");
    EXPECT_EQ(language_choice(json { { "language", "pt-BR" } }), "pt-BR");
    // An unknown tag, a value of the wrong type, a missing key and x-pseudo all read as no choice,
    // which is the empty string rather than an error.
    for (const json& stored : { json { { "language", "klingon" } }, json { { "language", 3 } }, json::object(),
             json { { "language", "x-pseudo" } } })
        EXPECT_EQ(language_choice(stored), "") << stored.dump();
}

TEST(Language, TextsComeFromTheCompiledCataloguesWithEnglishBehind)
{
    Texts english("en");
    EXPECT_EQ(english.text("failure.title", { { "game", "Tanuki Sunset" } }), "Tanuki Sunset could not be loaded");
    Texts spanish("es");
    std::string title = spanish.text("failure.title", { { "game", "Tanuki Sunset" } });
    EXPECT_NE(title.find("Tanuki Sunset"), std::string::npos);
    // Differing from the English text shows that the Spanish catalogue answered and not the
    // fallback behind it.
    EXPECT_NE(title, english.text("failure.title", { { "game", "Tanuki Sunset" } }));
    // A key no catalogue has shows itself rather than nothing; an unknown tag speaks English.
    EXPECT_EQ(spanish.text("no.such.key"), "no.such.key");
    EXPECT_EQ(Texts("klingon").tag(), "en");
}

TEST(Language, TheLoadFailurePageSpeaksThePlayersLanguage)
{
    std::string english = load_failure_html("Cambria", LoadFailure::Refused, "https://x.test/", Texts("en"));
    EXPECT_NE(english.find("<html lang=\"en\" dir=\"ltr\">"), std::string::npos);
    EXPECT_NE(english.find("Cambria could not be loaded"), std::string::npos);
    EXPECT_NE(
        english.find("Cambria&#39;s site refused the connection. It may be down for a moment."), std::string::npos);
    EXPECT_NE(english.find(">Try again<"), std::string::npos);

    std::string arabic = load_failure_html("Cambria", LoadFailure::Refused, "https://x.test/", Texts("ar"));
    EXPECT_NE(arabic.find("<html lang=\"ar\" dir=\"rtl\">"), std::string::npos);
    // The English phrases must be gone, while the game's name stays as it was given.
    EXPECT_EQ(arabic.find("could not be loaded"), std::string::npos);
    EXPECT_EQ(arabic.find("Try again"), std::string::npos);
    EXPECT_NE(arabic.find("Cambria"), std::string::npos);
    // The address reads left to right inside the mirrored page.
    EXPECT_NE(arabic.find("<p class=\"address\" dir=\"ltr\">https://x.test/</p>"), std::string::npos);
}

// Its call() hides the fixture's: it goes by command name through dispatch instead of straight to
// a handler, so the caller's label and page address are passed along as well.
class LanguageCommandTest : public vomlar::testing::GameSessionTest {
protected:
    Answer call(const json& args, const std::string& label = "main")
    {
        // The answer arrives through a callback that holds this promise by reference, so get() has
        // to wait for it before the function returns. The callback must run exactly once, as a
        // second set_value would throw.
        std::promise<Answer> answered;
        auto answer = answered.get_future();
        dispatch(app, "set_language", args, Caller { label, "vomlar-app://localhost/index.html" },
            [&](Answer a) { answered.set_value(std::move(a)); });
        return answer.get();
    }
};

TEST_F(LanguageCommandTest, AChoiceIsKeptAndReachesEveryLauncherWindowAtOnce)
{
    open_window("main");
    open_window("overlay");
    open_window("game-tanuki");
    EXPECT_FALSE(call({ { "language", "ar" } }).error);
    EXPECT_EQ(state.get_settings()["language"], "ar");
    // A set, so the check is about which windows heard the change and not how often; the open game
    // window must not be among them.
    std::set<std::string> heard;
    for (const auto& e : shell.events) {
        if (e.name == "vomlar://language" && e.payload == "ar")
            heard.insert(e.target);
    }
    EXPECT_EQ(heard, (std::set<std::string> { "main", "overlay" }));

    // Back to the system's language.
    EXPECT_FALSE(call({ { "language", "" } }).error);
    EXPECT_EQ(state.get_settings()["language"], "");
}

TEST_F(LanguageCommandTest, AnUnknownTagOrAGamePageChangesNothing)
{
    open_window("main");
    // Stores a known value first, so the last check can tell an untouched setting from a default.
    EXPECT_FALSE(call({ { "language", "es" } }).error);
    for (const json& args : { json { { "language", "klingon" } }, json { { "language", 1 } }, json::object() })
        EXPECT_TRUE(call(args).error) << args.dump();
    open_window("game-tanuki");
    // The address passed is still the launcher page's; the label alone gets this call refused.
    EXPECT_TRUE(call({ { "language", "ar" } }, "game-tanuki").error);
    EXPECT_EQ(state.get_settings()["language"], "es");
}

} // namespace
