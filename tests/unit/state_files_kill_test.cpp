// A launcher killed at any moment of a settings or session write never leaves a torn or empty
// file: a child process writes both files through StateFiles without pause (settings from two
// threads, the session from a third, as the launcher's main thread and task pool do) and is
// killed with SIGKILL at a random moment, hundreds of times or more. After each kill each file is either
// what it was before or one of the child's writes, whole.
#include "core/state_files.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vomlar;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// At least this many kills, and more until enough of them changed a file or landed inside a
// write: a slow machine (or a sanitized build) writes less between start and kill.
constexpr int k_kills = 300;
constexpr int k_enough = k_kills / 10;
constexpr int k_most_kills = 3000;

std::optional<std::string> read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Where a file stands: its counter (0 when absent) and its whole text.
struct Seen {
    std::optional<std::string> text;
    long counter = 0;
};

long counter_of(const json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<long>() : 0;
}

// The writer: never returns. Each settings write raises its key's counter by one; each session
// write raises the number in the token and the expiry together.
[[noreturn]] void write_until_killed(const fs::path& folder, int ready_fd)
{
    StateFiles files(folder);
    json settings = files.read_settings();
    long a = counter_of(settings, "a");
    long b = counter_of(settings, "b");
    auto session = json::parse(read_file(folder / "session.json").value_or("{}"), nullptr, false);
    long s = session.is_object() ? static_cast<long>(session.value("expiresAt", 0.0)) : 0;
    std::atomic<bool> go { false };
    std::thread first([&] {
        while (!go) { }
        for (long i = a + 1;; ++i)
            files.write_setting("a", i);
    });
    std::thread second([&] {
        while (!go) { }
        for (long i = b + 1;; ++i)
            files.write_setting("b", i);
    });
    go = true;
    char byte = 1;
    (void)!::write(ready_fd, &byte, 1);
    for (long i = s + 1;; ++i)
        files.set_session("token-" + std::to_string(i), "0xab", "c", static_cast<double>(i));
}

// Checks the settings file after a kill and answers where it stands now.
Seen check_settings(const fs::path& path, const Seen& before, int kill)
{
    Seen now { read_file(path) };
    if (!now.text) {
        EXPECT_FALSE(before.text) << "kill " << kill << ": the settings file disappeared";
        return now;
    }
    json value = json::parse(*now.text, nullptr, false);
    EXPECT_TRUE(value.is_object()) << "kill " << kill << ": torn settings file: \"" << *now.text << "\"";
    if (!value.is_object())
        return before;
    // Whole: exactly what the writer serialises; and neither writer's key went back.
    EXPECT_EQ(*now.text, compact_json(value)) << "kill " << kill;
    now.counter = counter_of(value, "a") + counter_of(value, "b");
    json old = before.text ? json::parse(*before.text, nullptr, false) : json::object();
    EXPECT_GE(counter_of(value, "a"), counter_of(old, "a")) << "kill " << kill << ": a write was lost";
    EXPECT_GE(counter_of(value, "b"), counter_of(old, "b")) << "kill " << kill << ": a write was lost";
    return now;
}

Seen check_session(const fs::path& path, const Seen& before, int kill)
{
    Seen now { read_file(path) };
    if (!now.text) {
        EXPECT_FALSE(before.text) << "kill " << kill << ": the session file disappeared";
        return now;
    }
    json value = json::parse(*now.text, nullptr, false);
    EXPECT_TRUE(value.is_object()) << "kill " << kill << ": torn session file: \"" << *now.text << "\"";
    if (!value.is_object())
        return before;
    auto token = value.value("token", std::string());
    double expires = value.value("expiresAt", 0.0);
    now.counter = static_cast<long>(expires);
    json whole { { "address", "0xab" }, { "career", "c" }, { "expiresAt", expires },
        { "token", "token-" + std::to_string(now.counter) } };
    EXPECT_EQ(*now.text, compact_json(whole)) << "kill " << kill;
    EXPECT_GE(now.counter, before.counter) << "kill " << kill << ": the session went back";
    return now;
}

std::vector<std::string> folder_names(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class StateFilesKillTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("vomlar-kill-" + std::to_string(::getpid()));
        fs::remove_all(root);
        folder = root / "com.vomlar.launcher";
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path root;
    fs::path folder;
};

TEST_F(StateFilesKillTest, KilledWritersLeaveEveryFileWholeAndOnlyTheTwoFilesBehind)
{
    std::mt19937 random(20261215);
    // Kills land from right after the writer started to several writes later; where writes are
    // slow, the window widens whenever twenty kills in a row changed nothing.
    int longest_delay_us = 4000;
    int unchanged_in_a_row = 0;
    Seen settings;
    Seen session;
    int changed_settings = 0;
    int changed_session = 0;
    int mid_write = 0;
    int kills = 0;
    auto enough = [&] {
        return changed_settings > k_enough && changed_session > k_enough && mid_write > k_enough;
    };
    for (int kill = 1; (kill <= k_kills || !enough()) && kill <= k_most_kills && !HasFailure(); ++kill) {
        kills = kill;
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            write_until_killed(folder, ready[1]);
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the writer did not start";
        ::close(ready[0]);
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, longest_delay_us)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        // A temporary file of this writer left behind shows the kill landed inside a write.
        std::string own = "." + std::to_string(child) + ".";
        auto names = folder_names(folder);
        if (std::any_of(names.begin(), names.end(),
                [&](const std::string& n) { return n.ends_with(".tmp") && n.find(own) != std::string::npos; }))
            ++mid_write;
        Seen new_settings = check_settings(folder / "settings.json", settings, kill);
        Seen new_session = check_session(folder / "session.json", session, kill);
        bool changed = new_settings.text != settings.text || new_session.text != session.text;
        changed_settings += new_settings.text != settings.text;
        changed_session += new_session.text != session.text;
        unchanged_in_a_row = changed ? 0 : unchanged_in_a_row + 1;
        if (unchanged_in_a_row == 20 && longest_delay_us < 256000) {
            longest_delay_us *= 2;
            unchanged_in_a_row = 0;
        }
        settings = new_settings;
        session = new_session;
    }
    std::printf("%d kills: settings changed by %d of them, the session by %d; %d landed inside a write "
                "(a temporary file was left); %ld settings and %ld session writes in all\n",
        kills, changed_settings, changed_session, mid_write, settings.counter, session.counter);
    // Without kills that change the files and kills inside a write the test would prove nothing.
    EXPECT_GT(changed_settings, k_enough);
    EXPECT_GT(changed_session, k_enough);
    EXPECT_GT(mid_write, k_enough);

    // The next launcher's writes clear what killed writers left, and nothing else is there.
    StateFiles files(folder);
    EXPECT_EQ(files.write_setting("fullscreen", true), std::nullopt);
    EXPECT_EQ(files.set_session("t", "0xab", "c", 1.0), std::nullopt);
    EXPECT_EQ(folder_names(folder), (std::vector<std::string> { "session.json", "settings.json" }));
}

// A killed writer's temporary copy of the session holds the bearer token: signing out removes
// it with the session file.
TEST_F(StateFilesKillTest, ClearingTheSessionRemovesADeadWritersTemporaryCopy)
{
    fs::create_directories(folder);
    pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    std::string stale = ".session.json." + std::to_string(dead) + ".0.tmp";
    std::ofstream(folder / stale) << R"({"address":"0xab","career":"c","expiresAt":1.0,"token":"secret")";
    std::ofstream(folder / "session.json") << R"({"address":"0xab","career":"c","expiresAt":1.0,"token":"secret"})";
    // Another file of the folder that merely looks alike stays.
    std::ofstream(folder / "notes.tmp") << "mine";

    StateFiles(folder).clear_session();
    EXPECT_EQ(folder_names(folder), (std::vector<std::string> { "notes.tmp" }));
}

} // namespace
