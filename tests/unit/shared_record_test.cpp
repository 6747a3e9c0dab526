#include "core/session_commands.h"

#include "game_session_fixture.h"

#include <gtest/gtest.h>

using namespace vomlar;
using nlohmann::json;

namespace {

constexpr double k_expires = vomlar::testing::k_fixture_now_ms + 3600000;

// The main window, the overlay and a game window are open; the record goes to the first two only.
class SharedRecord : public vomlar::testing::GameSessionTest {
protected:
    void SetUp() override
    {
        open_window("main");
        open_window("overlay");
        open_window("game-tanuki");
    }
    void sign_in(const std::string& address)
    {
        ASSERT_FALSE(call(command_set_session, "main",
            { { "token", "tok-" + address }, { "address", address }, { "career", "c" }, { "expiresAt", k_expires } })
                         .error);
    }
    json set_name(const std::string& address, const std::string& name, json since = nullptr)
    {
        return call(command_set_name, "main", { { "address", address }, { "name", name }, { "since", since } }).value;
    }
    json record() { return call(command_shared, "overlay").value; }
    // The windows that heard "vomlar://shared" since the last clear, and the last record heard.
    std::vector<std::string> announced_to()
    {
        std::vector<std::string> labels;
        for (const auto& e : shell.events)
            if (e.name == "vomlar://shared")
                labels.push_back(e.target);
        return labels;
    }
};

TEST_F(SharedRecord, EveryChangeIsAnnouncedToTheLauncherWindowsOnly)
{
    const std::vector<std::string> launcher_windows = { "main", "overlay" };
    sign_in("0xAA");
    EXPECT_EQ(announced_to(), launcher_windows);
    EXPECT_EQ(shell.events.back().payload["session"]["address"], "0xAA");

    shell.events.clear();
    set_name("0xaa", "ALICE");
    EXPECT_EQ(announced_to(), launcher_windows);
    EXPECT_EQ(shell.events.back().payload["name"], "ALICE");

    shell.events.clear();
    call(command_set_lastfm, "overlay", { { "address", "0xaa" }, { "linked", true }, { "user", "al" } });
    EXPECT_EQ(announced_to(), launcher_windows);
    EXPECT_EQ(shell.events.back().payload["lastfm"], json({ { "linked", true }, { "user", "al" } }));

    shell.events.clear();
    call(command_clear_session, "overlay");
    EXPECT_EQ(announced_to(), launcher_windows);
    EXPECT_EQ(shell.events.back().payload, record());
    EXPECT_EQ(record()["session"], nullptr);
    EXPECT_EQ(record()["name"], "");
    EXPECT_EQ(record()["lastfm"], nullptr);
}

// A write for a wallet that is not signed in (an answer that came back after a sign-out or a
// switch of player) changes nothing and announces nothing.
TEST_F(SharedRecord, WritesForAnotherWalletAreDropped)
{
    sign_in("0xaa");
    set_name("0xaa", "ALICE");
    sign_in("0xbb");
    EXPECT_EQ(record()["name"], "") << "the last player's name must not show for the next";

    shell.events.clear();
    set_name("0xaa", "LATE");
    call(command_set_lastfm, "main", { { "address", "0xaa" }, { "linked", true }, { "user", "al" } });
    EXPECT_TRUE(announced_to().empty());
    EXPECT_EQ(record()["name"], "");
    EXPECT_EQ(record()["lastfm"], nullptr);

    call(command_clear_session, "main");
    set_name("0xbb", "BOB");
    EXPECT_EQ(record()["name"], "");
}

// An answer asked for under an older revision loses to a name written since; the player's own
// choice (no revision) always wins.
TEST_F(SharedRecord, ALateAnswerDoesNotUndoANewerName)
{
    sign_in("0xaa");
    std::uint64_t asked = record()["nameRevision"];
    set_name("0xaa", "CHOSEN");
    json answer = set_name("0xaa", "STALE", asked);
    EXPECT_EQ(answer["name"], "CHOSEN");
    EXPECT_EQ(record()["name"], "CHOSEN");

    std::uint64_t now = record()["nameRevision"];
    EXPECT_EQ(set_name("0xaa", "FRESH", now)["name"], "FRESH");
    EXPECT_EQ(set_name("0xaa", "MINE")["name"], "MINE");
}

TEST_F(SharedRecord, AddressesMatchWhateverTheirCase)
{
    sign_in("0xAbCd");
    set_name("0xABCD", "ALICE");
    EXPECT_EQ(record()["name"], "ALICE");
}

} // namespace
