/*
 * Checks which room codes are accepted and how the launcher keeps the current room of each game
 * window. Codes go in through command_set_room with the window label as the caller, and come back
 * from command_game_rooms as an object from game key to code. An empty or invalid code removes the
 * entry, and so does the closing of the window.
 */
#include "core/rooms.h"

#include "game_session_fixture.h"

#include <gtest/gtest.h>

using namespace vomlar;
using nlohmann::json;

namespace {

TEST(RoomCode, Validity)
{
    struct Case {
        std::string code;
        bool valid;
    };
    // The accepted length runs from 4 to 96 bytes, with ASCII letters, digits, '-' and '_' as the
    // characters. The last case passes its length of 5 explicitly; without it the string would
    // stop at the zero byte and fail for being too short instead.
    const Case cases[] = {
        { "abcd", true },
        { "abc-123_XYZ", true },
        { std::string(96, 'Z'), true },
        { "abc", false },
        { std::string(97, 'Z'), false },
        { "", false },
        { "ab cd", false },
        { "ab.cd", false },
        { "abcd\n", false },
        { "ab%20cd", false },
        { "caf\xC3\xA9", false },
        { std::string("ab\0cd", 5), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_room_code(c.code), c.valid) << c.code;
}

class RoomsTest : public vomlar::testing::GameSessionTest {
protected:
    // Expects a null answer without error even for codes or callers that are ignored, so a test
    // must read rooms() to learn what was stored.
    void set_room(const std::string& from, const std::string& code)
    {
        Answer answer = call(command_set_room, from, { { "code", code } });
        EXPECT_FALSE(answer.error);
        EXPECT_EQ(answer.value, nullptr);
    }
    json rooms() { return call(command_game_rooms, "main").value; }
};

TEST_F(RoomsTest, AGameReportsThenLeavesItsRoom)
{
    EXPECT_EQ(rooms(), json::object());
    set_room("game-squadron", "abcd1234");
    EXPECT_EQ(rooms(), (json { { "squadron", "abcd1234" } }));
    set_room("game-squadron", "efgh5678");
    EXPECT_EQ(rooms(), (json { { "squadron", "efgh5678" } }));
    // Leaving is reported as an empty code. The key must disappear, not stay with an empty value.
    set_room("game-squadron", "");
    EXPECT_EQ(rooms(), json::object());
}

TEST_F(RoomsTest, InvalidCodesClearInsteadOfStoring)
{
    for (const char* bad : { "abc", "ab cd", "ab.cd", "<script>" }) {
        // Stores a good code first, so that an empty result shows the bad one cleared it and was
        // not merely refused.
        set_room("game-mirelund", "good_room");
        set_room("game-mirelund", bad);
        EXPECT_EQ(rooms(), json::object()) << bad;
    }
}

TEST_F(RoomsTest, OnlyGameWindowsOfGamesWithRoomsAreHeard)
{
    // "gam" is shorter than the "game-" prefix and "game-" has nothing after it, which covers the
    // edges of cutting the key out of the label.
    for (const char* caller :
        { "game-terra", "game-gravepit", "game-SQUADRON", "game-", "main", "overlay", "remix", "squadron", "gam" })
        set_room(caller, "abcd1234");
    EXPECT_EQ(rooms(), json::object());
}

TEST_F(RoomsTest, TwoGamesKeepTheirOwnRoomsAndAClosedWindowLosesItsRoom)
{
    open_window("main");
    open_window("game-squadron");
    open_window("game-smashroyale");
    set_room("game-squadron", "sq-1");
    set_room("game-smashroyale", "smash_room");
    EXPECT_EQ(rooms(), (json { { "smashroyale", "smash_room" }, { "squadron", "sq-1" } }));
    shell.destroy("game-squadron");
    // The shell drops the window and this handler drops its room; the other game's entry must
    // stay.
    on_window_destroyed(app, "game-squadron");
    EXPECT_EQ(rooms(), (json { { "smashroyale", "smash_room" } }));
}

TEST_F(RoomsTest, MistypedCodeIsAnArgumentError)
{
    set_room("game-squadron", "abcd1234");
    // A wrong type or a missing code is an error and leaves the stored room alone, unlike a string
    // that breaks the code rule, which clears it.
    EXPECT_TRUE(call(command_set_room, "game-squadron", { { "code", 1234 } }).error);
    EXPECT_TRUE(call(command_set_room, "game-squadron", json::object()).error);
    EXPECT_EQ(rooms(), (json { { "squadron", "abcd1234" } }));
}

} // namespace
