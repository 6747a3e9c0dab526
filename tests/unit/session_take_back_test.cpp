#include "core/session_commands.h"

#include "game_session_fixture.h"

#include <gtest/gtest.h>

using namespace vomlar;

namespace {

class SessionTakeBack : public vomlar::testing::GameSessionTest { };

constexpr const char* k_take_back = "window.postMessage({ type: 'vomlar:session', session: null }, '*');";

} // namespace

// The session a game page was handed is the launcher's only while the launcher keeps it: a sign-out
// or another sign-in takes it back from the game that got it, and tells games that got none nothing.
TEST_F(SessionTakeBack, AGameHandedTheSessionLosesItWhenTheSessionChanges)
{
    open_window("main");
    open_window("game-gravepit");
    open_window("game-mirelund");
    const nlohmann::json sign_in
        = { { "token", "t2" }, { "address", "0xab" }, { "career", "c" }, { "expiresAt", *now_ms + 3600000 } };
    const std::pair<CommandHandler, nlohmann::json> changes[]
        = { { command_clear_session, nlohmann::json::object() }, { command_set_session, sign_in } };
    for (const auto& [command, args] : changes) {
        shell.windows["game-gravepit"].scripts_run.clear();
        ASSERT_FALSE(call(command, "main", args).error);
        EXPECT_EQ(shell.windows["game-gravepit"].scripts_run, std::vector<std::string> { k_take_back });
        EXPECT_TRUE(shell.windows["game-mirelund"].scripts_run.empty());
        EXPECT_TRUE(shell.windows["main"].scripts_run.empty());
    }
}
