#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/window_events.h"
#include "fake_shell.h"
#include "games_deployment.h"

#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace vomlar::testing {

inline constexpr double k_fixture_now_ms = 1700000000000.0;

// An App over a fake shell, a throwaway data folder and a one-thread task pool.
class GameSessionTest : public ::testing::Test {
protected:
    GameSessionTest()
        : folder(std::filesystem::temp_directory_path()
            / ("vomlar-games-" + std::to_string(::getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name()))
        , state(folder, [this] { return now_ms; })
        , app { shell, deployment, state, pool, [this] { return now_ms; } }
    {
        std::filesystem::remove_all(folder);
    }
    ~GameSessionTest() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    Answer call(CommandHandler handler, const std::string& label, const nlohmann::json& args = nlohmann::json::object())
    {
        Arguments arguments(args);
        Answer answer = handler(app, Caller { label, "" }, arguments);
        if (arguments.failed())
            return Answer::fail(*arguments.error());
        return answer;
    }

    // Waits until every task spawned so far has run (the pool has one thread and runs in order).
    void drain_pool()
    {
        std::promise<void> done;
        pool.spawn([&done] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }

    void open_window(const std::string& label, const std::string& url = "https://example.test/")
    {
        WindowSpec window_spec;
        window_spec.label = label;
        window_spec.url = url;
        shell.create_window(window_spec);
        shell.log.clear();
    }

    // The operations logged since the last clear, in order.
    std::vector<std::string> take_log()
    {
        auto log = shell.log;
        shell.log.clear();
        return log;
    }

    std::optional<double> now_ms = k_fixture_now_ms;
    std::filesystem::path folder;
    FakeShell shell;
    Deployment deployment = games_deployment();
    StateFiles state;
    App app;
    // Last, so it is stopped (running what is queued) while the App its tasks use still exists.
    TaskPool pool { 1 };
};

} // namespace vomlar::testing
