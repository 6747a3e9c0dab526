#include "core/results.h"

#include "game_session_fixture.h"

#include <gtest/gtest.h>

using namespace vomlar;
using nlohmann::json;

namespace {

class Results : public vomlar::testing::GameSessionTest {
protected:
    void SetUp() override { open_window("main"); }
    Answer report(const std::string& from, const json& result)
    {
        return call(command_report_score, from, { { "result", result } });
    }
};

TEST_F(Results, NumbersAreFlooredAndAnythingElseIsZero)
{
    struct Case {
        json result;
        const char* payload;
    };
    const Case cases[] = {
        { { { "score", 1234.75 } }, R"({"amt":0,"game":"tanuki","kills":0,"place":0,"score":1234,"time":0})" },
        { { { "score", -2.5 } }, R"({"amt":0,"game":"tanuki","kills":0,"place":0,"score":0,"time":0})" },
        { { { "score", 0.7 } }, R"({"amt":0,"game":"tanuki","kills":0,"place":0,"score":0,"time":0})" },
        { { { "score", "100" } }, R"({"amt":0,"game":"tanuki","kills":0,"place":0,"score":0,"time":0})" },
        { { { "score", true } }, R"({"amt":0,"game":"tanuki","kills":0,"place":0,"score":0,"time":0})" },
        { nullptr, R"({"amt":0,"game":"tanuki","kills":0,"place":0,"score":0,"time":0})" },
        { json::array({ 1, 2 }), R"({"amt":0,"game":"tanuki","kills":0,"place":0,"score":0,"time":0})" },
        { 42, R"({"amt":0,"game":"tanuki","kills":0,"place":0,"score":0,"time":0})" },
        { { { "score", 18446744073709551615ull }, { "kills", -7 }, { "time", 61.9 }, { "amt", 3u }, { "place", 1 },
              { "extra", 9 } },
            R"({"amt":3,"game":"tanuki","kills":0,"place":1,"score":1.8446744073709552e+19,"time":61})" },
        { { { "score", 1e308 * 10 } }, R"({"amt":0,"game":"tanuki","kills":0,"place":0,"score":0,"time":0})" },
    };
    for (const auto& c : cases) {
        shell.events.clear();
        Answer answer = report("game-tanuki", c.result);
        EXPECT_FALSE(answer.error);
        EXPECT_EQ(answer.value, nullptr);
        ASSERT_EQ(shell.events.size(), 1u) << c.result.dump();
        EXPECT_EQ(shell.events[0].target, "main");
        EXPECT_EQ(shell.events[0].name, "vomlar://score");
        EXPECT_EQ(shell.events[0].payload.dump(), c.payload) << c.result.dump();
    }
}

TEST_F(Results, EachBoardGameReportsUnderItsOwnKey)
{
    for (const char* game : { "moonbase", "smallfries", "tanuki" }) {
        shell.events.clear();
        report(std::string("game-") + game, { { "score", 5 } });
        ASSERT_EQ(shell.events.size(), 1u) << game;
        EXPECT_EQ(shell.events[0].payload["game"], game);
    }
}

TEST_F(Results, ReportsFromOtherWindowsOrGamesAreDropped)
{
    for (const char* caller : { "game-terra", "game-gravepit", "game-TANUKI", "main", "overlay", "tanuki", "game-" })
        EXPECT_FALSE(report(caller, { { "score", 5 } }).error) << caller;
    EXPECT_TRUE(shell.events.empty());
}

TEST_F(Results, NoMainWindowIsNotAFailure)
{
    shell.destroy("main");
    Answer answer = report("game-smallfries", { { "score", 9 }, { "place", 2 } });
    EXPECT_FALSE(answer.error);
    EXPECT_TRUE(shell.events.empty());
}

} // namespace
