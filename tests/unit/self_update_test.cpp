/*
 * Runs the self-update against a fake shell and a scripted updater, and checks which steps ran,
 * which events were sent and whether the launcher restarted. The normal path is check, download,
 * install, restart; an open game window stops it before the download or before the install. The
 * parameter table holds one row for each outcome. A last test runs the same work through the task
 * pool.
 */
#include "core/self_update.h"
#include "core/task_pool.h"
#include "fake_shell.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace vomlar;
using vomlar::testing::FakeShell;

namespace {

// An updater whose answers a test sets, writing down which steps ran.
struct FakeUpdater final : Updater {
    // Points to a list owned by the test, which outlives the updater. It must be set before the
    // first call, as the methods write through it unchecked.
    std::vector<std::string>* steps = nullptr;
    std::optional<UpdateOffer> offer;
    bool download_ok = true;
    bool install_ok = true;
    bool throws = false;
    // Runs inside download(), after the step is noted and before the answer, so a test can change
    // the shell between the two looks for open games.
    std::function<void()> while_downloading;

    std::optional<UpdateOffer> check() override
    {
        steps->push_back("check");
        if (throws)
            throw std::runtime_error("broken");
        return offer;
    }
    std::optional<VerifiedPackage> download(const UpdateOffer& o) override
    {
        steps->push_back("download " + o.version);
        if (while_downloading)
            while_downloading();
        // No package stands for a failed transfer as well as for a signature that doesn't match;
        // the caller can't tell them apart.
        if (!download_ok)
            return std::nullopt;
        return VerifiedPackage { o.version, "package" };
    }
    Result<std::string> install(const VerifiedPackage& p) override
    {
        steps->push_back("install " + p.version);
        if (!install_ok)
            return Result<std::string>::fail("disk full");
        return Result<std::string>::ok("/home/u/.local/share/vomlar/current/bin/vomlar");
    }
};

// The shell returns an error or nothing. A failed ASSERT leaves only this helper, so the calling
// test goes on.
void open_window(FakeShell& shell, const std::string& label)
{
    WindowSpec w;
    w.label = label;
    ASSERT_FALSE(shell.create_window(w));
}

// The defaults describe an update that is offered and works, so a row names just what differs.
// Designated initializers must keep the order of these fields.
struct Case {
    const char* name;
    bool factory_fails = false;
    bool offered = true;
    bool throws = false;
    const char* game_at_check = nullptr; // a window label open before the task starts
    bool game_opens_while_downloading = false;
    bool download_ok = true;
    bool install_ok = true;
    std::vector<std::string> steps;
    std::vector<std::string> events;
    bool restarts = false;
};

class SelfUpdate : public ::testing::TestWithParam<Case> { };

TEST_P(SelfUpdate, DecidesWhatToDo)
{
    const Case& c = GetParam();
    FakeShell shell;
    open_window(shell, "main");
    if (c.game_at_check)
        open_window(shell, c.game_at_check);
    std::vector<std::string> steps;
    // Captures by reference, which works because the run below finishes before these locals go
    // away. A null pointer stands for an updater that can't be built, and then no step is noted.
    UpdaterFactory factory = [&]() -> std::unique_ptr<Updater> {
        if (c.factory_fails)
            return nullptr;
        auto updater = std::make_unique<FakeUpdater>();
        updater->steps = &steps;
        if (c.offered)
            updater->offer = UpdateOffer { "0.8.0", "https://u.example/p.tar.gz", "sig" };
        updater->throws = c.throws;
        updater->download_ok = c.download_ok;
        updater->install_ok = c.install_ok;
        // Plays a user who starts a game during the download, after the first look for open games
        // found none.
        if (c.game_opens_while_downloading)
            updater->while_downloading = [&] { open_window(shell, "game-mars"); };
        return updater;
    };

    run_self_update(shell, factory);

    EXPECT_EQ(steps, c.steps);
    std::vector<std::string> events;
    for (auto& e : shell.events) {
        // The events go to "*" and not to one window label.
        EXPECT_EQ(e.target, "*");
        events.push_back(e.name + " " + e.payload.dump());
    }
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(shell.restarted_as.has_value(), c.restarts);
    if (c.restarts)
        EXPECT_EQ(*shell.restarted_as, "/home/u/.local/share/vomlar/current/bin/vomlar");
    // Not set even when a restart is expected: a restart is asked for separately, with the path
    // that install() returned.
    EXPECT_FALSE(shell.exit_status);
}

// Events are compared as name, space and dumped payload, so the version keeps its JSON quotes and
// an event without data ends in null.
const std::string updating = "vomlar://updating \"0.8.0\"";
const std::string later = "vomlar://updated-later null";

// A game open at the check ends the run with no event, while one opened during the download gives
// updating and then updated-later, with no install. A failed download or install sends nothing
// after updating. The row names become test names, so they must be unique and free of spaces and
// dashes.
INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdate,
    ::testing::Values(Case { .name = "NewerVersionInstallsAndRestarts",
                          .steps = { "check", "download 0.8.0", "install 0.8.0" },
                          .events = { updating },
                          .restarts = true },
        Case { .name = "UpdaterCannotBeBuilt", .factory_fails = true },
        Case { .name = "NoNewerVersion", .offered = false, .steps = { "check" } },
        Case { .name = "CheckThrows", .throws = true, .steps = { "check" } },
        Case { .name = "GameOpenAtCheck", .game_at_check = "game-terra", .steps = { "check" } },
        // "game-" alone has five characters and counts as a game window.
        Case { .name = "BareGamePrefixAtCheck", .game_at_check = "game-", .steps = { "check" } },
        Case { .name = "OverlayIsNoGame",
            .game_at_check = "overlay",
            .steps = { "check", "download 0.8.0", "install 0.8.0" },
            .events = { updating },
            .restarts = true },
        Case { .name = "LabelMerelyContainingGame",
            .game_at_check = "my-game-x",
            .steps = { "check", "download 0.8.0", "install 0.8.0" },
            .events = { updating },
            .restarts = true },
        Case { .name = "GameOpensWhileDownloading",
            .game_opens_while_downloading = true,
            .steps = { "check", "download 0.8.0" },
            .events = { updating, later } },
        Case { .name = "DownloadOrSignatureFails",
            .download_ok = false,
            .steps = { "check", "download 0.8.0" },
            .events = { updating } },
        Case { .name = "InstallFails",
            .install_ok = false,
            .steps = { "check", "download 0.8.0", "install 0.8.0" },
            .events = { updating } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SelfUpdateTask, RunsOnThePoolWithoutBlockingTheCaller)
{
    FakeShell shell;
    std::vector<std::string> steps;
    std::mutex lock;
    std::condition_variable done;
    // Guarded by lock, because the factory sets it on the pool's thread.
    bool finished = false;
    {
        // The inner scope ends the pool before steps is read. The factory signals before check()
        // has run, so the wait alone doesn't show that the step was noted; the test relies on the
        // pool's end for that.
        TaskPool pool(1);
        start_self_update(shell, pool, [&]() -> std::unique_ptr<Updater> {
            auto updater = std::make_unique<FakeUpdater>();
            updater->steps = &steps;
            std::lock_guard guard(lock);
            finished = true;
            done.notify_all();
            return updater;
        });
        // Declared after the pool and so released first, which lets a late factory take the lock
        // while the pool shuts down. The ten-second limit turns a task that never starts into a
        // failure and not a hang.
        std::unique_lock guard(lock);
        ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(10), [&] { return finished; }));
    }
    // The fake has no offer set, so the run stops after the check and sends nothing.
    EXPECT_EQ(steps, std::vector<std::string> { "check" });
    EXPECT_TRUE(shell.events.empty());
}

} // namespace
