#include "core/results.h"
#include "core/session_commands.h"

#include "game_session_fixture.h"

#include <fstream>
#include <gtest/gtest.h>
#include <set>

using namespace vomlar;
using nlohmann::json;

namespace {

// Opens the main window before each test, because the score event is addressed to it. A test that
// needs it gone destroys it itself.
class Results : public vomlar::testing::GameSessionTest {
protected:
    void SetUp() override { open_window("main"); }
    // The label in from plays the calling window, so it selects the game; the result itself
    // carries no game key. It is wrapped under "result", the argument name the command reads.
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
    // Covers the conversion of numbers: 1234.75 becomes 1234 and 61.9 becomes 61, while -2.5 and
    // -7 become 0. Strings, booleans, missing fields and results that are not objects also give 0.
    // The largest 64-bit integer comes out as the double 1.8446744073709552e+19, the product 1e308
    // * 10 overflows to infinity and gives 0, and the unknown field "extra" is dropped.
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
        // The shell is shared by the whole loop, so without this the count of one event would fail
        // from the second case on.
        shell.events.clear();
        Answer answer = report("game-tanuki", c.result);
        EXPECT_FALSE(answer.error);
        EXPECT_EQ(answer.value, nullptr);
        ASSERT_EQ(shell.events.size(), 1u) << c.result.dump();
        EXPECT_EQ(shell.events[0].target, "main");
        EXPECT_EQ(shell.events[0].name, "vomlar://score");
        // Works on a copy with id and owner taken out, since the id is fresh for each record and
        // the expected text can't name it. The rest can be compared as text because the JSON
        // object dumps its keys in sorted order.
        json numbers = shell.events[0].payload;
        numbers.erase("id");
        numbers.erase("owner");
        EXPECT_EQ(numbers.dump(), c.payload) << c.result.dump();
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
    // The labels fail in different ways: games of the catalogue that don't report here, a key in
    // the wrong case, windows that are no game, a key without the "game-" prefix and a prefix
    // without a key. Dropping a report is silent, so the caller still gets no error.
    for (const char* caller : { "game-terra", "game-gravepit", "game-TANUKI", "main", "overlay", "tanuki", "game-" })
        EXPECT_FALSE(report(caller, { { "score", 5 } }).error) << caller;
    EXPECT_TRUE(shell.events.empty());
}

TEST_F(Results, NoMainWindowIsNotAFailureAndTheResultStillWaits)
{
    // With the main window gone there is nobody to send the event to, but the record must still be
    // stored for a later read.
    shell.destroy("main");
    Answer answer = report("game-smallfries", { { "score", 9 }, { "place", 2 } });
    EXPECT_FALSE(answer.error);
    EXPECT_TRUE(shell.events.empty());
    json waiting = call(command_pending_results, "main").value;
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0]["game"], "smallfries");
    EXPECT_EQ(waiting[0]["score"], 9);
}

// Each result is its own record: a fresh id, and the wallet signed in when it was heard.
TEST_F(Results, EachResultIsOwnedByTheWalletSignedInWhenHeard)
{
    double expires = vomlar::testing::k_fixture_now_ms + 3600000;
    report("game-tanuki", { { "score", 1 } });
    // Set on the state directly, not through the sign-in command. The record heard before it
    // therefore keeps its empty owner, as the first entry of owners expects; claiming belongs to
    // the command path.
    state.set_session("tok-a", "0xAAAA", "c", expires);
    report("game-tanuki", { { "score", 2 } });
    state.set_session("tok-b", "0xbbbb", "c", expires);
    report("game-moonbase", { { "score", 3 } });

    json waiting = call(command_pending_results, "main").value;
    ASSERT_EQ(waiting.size(), 3u);
    // Follows the order of the reports. The address goes in as 0xAAAA and is expected back in
    // lower case.
    const char* owners[] = { "", "0xaaaa", "0xbbbb" };
    // A set drops duplicates, so a final size of 3 proves that the three ids differ.
    std::set<std::string> ids;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(waiting[i]["owner"], owners[i]) << i;
        EXPECT_EQ(waiting[i]["score"], i + 1) << i;
        std::string id = waiting[i]["id"];
        EXPECT_EQ(id.size(), 32u);
        ids.insert(id);
        // The event carries the same record the list keeps.
        EXPECT_EQ(shell.events[i].payload, waiting[i]);
    }
    EXPECT_EQ(ids.size(), 3u);
}

// A restart of the launcher (a new App over the same data folder) finds the same list; a settled
// result is gone from it, and settling an unknown id changes nothing.
TEST_F(Results, WaitingResultsSurviveARestartUntilSettled)
{
    report("game-tanuki", { { "score", 10 } });
    report("game-tanuki", { { "score", 20 } });
    json before = call(command_pending_results, "main").value;
    ASSERT_EQ(before.size(), 2u);

    // A new object holds nothing in memory from the earlier calls, so an equal list must have come
    // from what was stored.
    PendingResults after_restart;
    EXPECT_EQ(after_restart.list(state), before);

    EXPECT_FALSE(call(command_settle_result, "main", { { "id", before[0]["id"] } }).error);
    // An unknown id is answered without an error, so settling the same result twice does no harm
    // to the caller.
    EXPECT_FALSE(call(command_settle_result, "main", { { "id", "no-such-id" } }).error);
    PendingResults again;
    json left = again.list(state);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], before[1]);
}

// Runs heard while nobody was signed in go to the next wallet that signs in, and to no later one.
TEST_F(Results, ASignInClaimsTheResultsHeardWhileSignedOut)
{
    // Heard with no session, so this record starts with an empty owner.
    report("game-tanuki", { { "score", 5 } });
    double expires = vomlar::testing::k_fixture_now_ms + 3600000;
    ASSERT_FALSE(call(command_set_session, "main",
        { { "token", "t" }, { "address", "0xABCD" }, { "career", "c" }, { "expiresAt", expires } })
                     .error);
    // Signing out and in again with another address must not move the record: it was claimed by
    // 0xABCD and stays with 0xabcd.
    call(command_clear_session, "main");
    call(command_set_session, "main",
        { { "token", "t2" }, { "address", "0xeeee" }, { "career", "c" }, { "expiresAt", expires } });
    json waiting = call(command_pending_results, "main").value;
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0]["owner"], "0xabcd");
}

TEST_F(Results, ADamagedListReadsAsEmptyAndKeepsOnlyWholeRecords)
{
    // The file is written by hand below, and an output stream doesn't create missing folders.
    std::filesystem::create_directories(folder);
    struct Case {
        const char* file;
        size_t kept;
    };
    // In the last list only the first entry counts: the second has a number as its id and the
    // third is no object. The kept one lacks kills, time, place and amt, so those fields aren't
    // needed for a record to be whole.
    const Case cases[] = {
        { "not json", 0 },
        { R"({"id":"x"})", 0 },
        { R"([{"id":"a","owner":"","game":"tanuki","score":1},{"id":5,"owner":"","game":"tanuki"},3])", 1 },
    };
    for (const auto& c : cases) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the new object reads it. Opening it also truncates what the previous
        // case wrote.
        std::ofstream(folder / "results.json") << c.file;
        PendingResults fresh;
        EXPECT_EQ(fresh.list(state).size(), c.kept) << c.file;
    }
}

} // namespace
