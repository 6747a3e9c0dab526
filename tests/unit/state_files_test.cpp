/*
 * Runs StateFiles against real files in a temporary folder and checks what lands in session.json
 * and settings.json, what reads back, and what a failed write leaves behind. A test either writes
 * through StateFiles and compares the raw bytes, or plants raw text and reads it through
 * StateFiles, so a fault in one direction cannot hide behind the other. Time comes from a callback
 * fixed at k_now, which makes the expiry checks repeatable. Writes answer with an optional error
 * text, where std::nullopt means success; damaged input shows up as no session or as default
 * settings.
 */
#include "core/state_files.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace vomlar;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Milliseconds since 1970, the unit of expiresAt: k_now + 3600000 is a session with one hour left.
constexpr double k_now = 1700000000000.0;

class StateFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep tests that run side by side out of each other's
        // folders; remove_all clears what an earlier run with the same id may have left.
        root = fs::temp_directory_path()
            / ("vomlar-state-" + std::to_string(::getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        // Neither level is created here. Some tests need the folder to be absent, and a first
        // write has to make the whole path itself.
        folder = root / "share" / "com.vomlar.launcher";
    }
    void TearDown() override
    {
        std::error_code ignored;
        // The unwritable-folder test takes the owner's write permission away, and without it the
        // folder's entries could not be deleted. Where the folder was never made, the error is
        // ignored.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root, ignored);
    }
    StateFiles files()
    {
        // The clock gives an optional, so a test can also stand for a machine without a usable
        // time.
        return StateFiles(folder, [] { return std::optional<double>(k_now); });
    }
    void write(const std::string& name, const std::string& text)
    {
        // Goes round StateFiles to plant any text, damaged or not; a file of that name is
        // overwritten whole.
        fs::create_directories(folder);
        std::ofstream(folder / name, std::ios::binary) << text;
    }
    std::string read(const std::string& name)
    {
        std::ifstream in(folder / name, std::ios::binary);
        std::stringstream s;
        // A missing file comes back as an empty string, so comparing with non-empty text also
        // proves that the file exists.
        s << in.rdbuf();
        return s.str();
    }

    fs::path root;
    fs::path folder;
};

TEST_F(StateFilesTest, NoDataFolderOnDiskReadsDefaults)
{
    auto state = files();
    EXPECT_EQ(state.read_session(), std::nullopt);
    EXPECT_EQ(state.get_settings(), (json { { "fullscreen", false }, { "language", "" }, { "notifications", true }, { "remix", false } }));
    // Clearing must not create the data folder as a side effect, which the next line checks.
    state.clear_session();
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(StateFilesTest, NoDataFolderAtAllFailsWrites)
{
    // No folder is known at all here, unlike the test above, where the path is known but nothing
    // is on disk. Writes must report it, while reads still fall back to no session and defaults.
    StateFiles state(std::nullopt);
    EXPECT_EQ(state.write_setting("fullscreen", true), "No data folder");
    EXPECT_EQ(state.set_session("t", "0xabc", "c", k_now), "No data folder");
    EXPECT_EQ(state.read_session(), std::nullopt);
    EXPECT_EQ(state.get_settings()["fullscreen"], false);
}

TEST_F(StateFilesTest, SessionFileIsWrittenByteForByte)
{
    auto state = files();
    // A whole expiry keeps its ".0" because it is stored as a double. JSON has no infinity or NaN,
    // so both become null. The keys stand in alphabetical order.
    struct Case {
        double expires;
        std::string written;
    } cases[] = {
        { 1700001800000.0, R"({"address":"0xab","career":"c-1","expiresAt":1700001800000.0,"token":"tok"})" },
        { 1700001800000.5, R"({"address":"0xab","career":"c-1","expiresAt":1700001800000.5,"token":"tok"})" },
        { std::numeric_limits<double>::infinity(),
            R"({"address":"0xab","career":"c-1","expiresAt":null,"token":"tok"})" },
        { std::nan(""), R"({"address":"0xab","career":"c-1","expiresAt":null,"token":"tok"})" },
    };
    for (auto& c : cases) {
        ASSERT_EQ(state.set_session("tok", "0xab", "c-1", c.expires), std::nullopt);
        EXPECT_EQ(read("session.json"), c.written);
    }
}

TEST_F(StateFilesTest, SessionHoldsTheBearerTokenForItsOwnerOnly)
{
    auto state = files();
    ASSERT_EQ(state.set_session("tok", "0xab", "c", k_now + 3600000), std::nullopt);
    struct stat info { };
    ASSERT_EQ(::stat((folder / "session.json").c_str(), &info), 0);
    // The mask drops the file-type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(StateFilesTest, SessionReadsBackOnlyWithMoreThanTenMinutesLeft)
{
    auto state = files();
    // The limit itself still counts as readable: exactly 10 minutes (600000 ms) passes, while 9.99
    // minutes (599400 ms) does not.
    struct Case {
        double minutes_left;
        bool readable;
    } cases[] = { { 30, true }, { 10.01, true }, { 10, true }, { 9.99, false }, { 9, false }, { -5, false } };
    for (auto& c : cases) {
        ASSERT_EQ(state.set_session("tok", "0xab", "c-1", k_now + c.minutes_left * 60000), std::nullopt);
        auto session = state.read_session();
        EXPECT_EQ(session.has_value(), c.readable) << c.minutes_left << " minutes left";
        if (session) {
            // The expiry is checked but not handed out: the session read back has no expiresAt.
            EXPECT_EQ(session->dump(), R"({"address":"0xab","career":"c-1","token":"tok"})");
        }
        // Expired sessions stay on disk; only clear_session and set_session change the file.
        EXPECT_TRUE(fs::exists(folder / "session.json"));
    }
}

TEST_F(StateFilesTest, DamagedSessionFilesReadAsNoSession)
{
    // Going through long long gives plain digits, 1700003600000, where std::to_string of the
    // double would add decimals. One hour left means that a case with this expiry cannot be
    // refused for being too old.
    const std::string later = std::to_string(static_cast<long long>(k_now + 3600000));
    struct Case {
        const char* name;
        std::string text;
        bool readable;
    } cases[] = {
        { "integer expiry", R"({"address":"0xab","career":"c","expiresAt":)" + later + R"(,"token":"t"})", true },
        { "expiry as text", R"({"address":"0xab","career":"c","expiresAt":")" + later + R"(","token":"t"})", false },
        { "no token", R"({"address":"0xab","career":"c","expiresAt":)" + later + "}", false },
        { "token not text", R"({"address":"0xab","expiresAt":)" + later + R"(,"token":5})", false },
        { "no expiry", R"({"address":"0xab","career":"c","token":"t"})", false },
        { "array", "[1,2]", false },
        { "truncated", R"({"address":"0xab","career":)", false },
        { "not UTF-8", "{\"address\":\"\xff\xfe\",\"expiresAt\":" + later + ",\"token\":\"t\"}", false },
        { "empty", "", false },
    };
    auto state = files();
    for (auto& c : cases) {
        // The same StateFiles object reads every case, so read_session has to look at the disk
        // again each time and not keep an earlier answer.
        write("session.json", c.text);
        EXPECT_EQ(state.read_session().has_value(), c.readable) << c.name;
    }
}

TEST_F(StateFilesTest, SessionWithoutCareerHasNullCareer)
{
    write("session.json", R"({"address":"0xab","expiresAt":1800000000000,"token":"t"})");
    auto session = files().read_session();
    ASSERT_TRUE(session);
    // A missing career is tolerated and reported as null, unlike a missing token or expiry, which
    // voids the session.
    EXPECT_EQ(session->dump(), R"({"address":"0xab","career":null,"token":"t"})");
}

TEST_F(StateFilesTest, ClockBefore1970MeansNoSession)
{
    write("session.json", R"({"address":"0xab","career":"c","expiresAt":1800000000000,"token":"t"})");
    // The stored expiry lies far beyond k_now, so it is the missing time that makes the session
    // unreadable: without a clock the expiry cannot be judged.
    StateFiles state(folder, [] { return std::optional<double>(); });
    EXPECT_EQ(state.read_session(), std::nullopt);
}

TEST_F(StateFilesTest, ClearSessionDeletesTheFileAndToleratesItsAbsence)
{
    auto state = files();
    ASSERT_EQ(state.set_session("t", "0xab", "c", k_now + 3600000), std::nullopt);
    state.clear_session();
    EXPECT_FALSE(fs::exists(folder / "session.json"));
    // The second call finds no file; it has no expectation of its own, but an exception from it
    // would fail the test.
    state.clear_session();
}

TEST_F(StateFilesTest, SettingsDefaultsAndTypes)
{
    // Each key falls back on its own when its type is wrong, and numbers are not turned into
    // booleans: "remix":1 reads as false and "notifications":0 as true, their defaults. "[]" is
    // valid JSON but not an object, so it counts as damage.
    struct Case {
        std::string text;
        json expected;
    } cases[] = {
        { R"({"fullscreen":true,"remix":true})",
            { { "fullscreen", true }, { "language", "" }, { "notifications", true }, { "remix", true } } },
        { R"({"fullscreen":"yes","remix":1,"notifications":0})",
            { { "fullscreen", false }, { "language", "" }, { "notifications", true }, { "remix", false } } },
        { R"({"notifications":false})", { { "fullscreen", false }, { "language", "" }, { "notifications", false }, { "remix", false } } },
        { "[]", { { "fullscreen", false }, { "language", "" }, { "notifications", true }, { "remix", false } } },
        { "not json", { { "fullscreen", false }, { "language", "" }, { "notifications", true }, { "remix", false } } },
    };
    auto state = files();
    for (auto& c : cases) {
        write("settings.json", c.text);
        EXPECT_EQ(state.get_settings(), c.expected) << c.text;
    }
}

TEST_F(StateFilesTest, WritingASettingKeepsOtherKeysAndReplacesDamage)
{
    auto state = files();
    // "zoom" and "Extra" are keys the settings reader does not report; they must survive both
    // writes, nested values included, though their order becomes alphabetical.
    write("settings.json", R"({"zoom":1.5,"fullscreen":false,"Extra":{"b":1,"a":[2]}})");
    ASSERT_EQ(state.write_setting("remix", true), std::nullopt);
    ASSERT_EQ(state.write_setting("fullscreen", true), std::nullopt);
    EXPECT_EQ(read("settings.json"), R"({"Extra":{"a":[2],"b":1},"fullscreen":true,"remix":true,"zoom":1.5})");

    // There are no keys to keep in an array, so the write starts again from an empty object.
    write("settings.json", "[]");
    ASSERT_EQ(state.write_setting("fullscreen", true), std::nullopt);
    EXPECT_EQ(read("settings.json"), R"({"fullscreen":true})");
}

TEST_F(StateFilesTest, ConcurrentWritersNeverLoseEachOthersKey)
{
    auto state = files();
    for (int round = 0; round < 50; ++round) {
        // Both threads share one StateFiles, and each write reads the file, changes one key and
        // replaces the whole. If the two overlapped, the later replace would drop the other's
        // change. The values flip every round (round 0 stores true and false, round 1 false and
        // true), so a lost write shows as the previous round's value even though both keys are
        // present.
        std::thread a([&] { state.write_setting("fullscreen", round % 2 == 0); });
        std::thread b([&] { state.write_setting("remix", round % 2 == 1); });
        a.join();
        b.join();
        auto stored = json::parse(read("settings.json"));
        ASSERT_TRUE(stored.contains("fullscreen") && stored.contains("remix")) << stored.dump();
        EXPECT_EQ(stored["fullscreen"], round % 2 == 0);
        EXPECT_EQ(stored["remix"], round % 2 == 1);
    }
    // No temporary files are left behind.
    int files_in_folder = 0;
    for (auto& entry : fs::directory_iterator(folder)) {
        (void)entry;
        ++files_in_folder;
    }
    EXPECT_EQ(files_in_folder, 1);
}

TEST_F(StateFilesTest, UnwritableFolderReportsTheSystemErrorAndKeepsTheFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions; the end-to-end test uses a file in place of the folder";
    auto state = files();
    ASSERT_EQ(state.write_setting("fullscreen", false), std::nullopt);
    // Without write permission no file can be created or renamed in the folder, but settings.json
    // can still be read, so the last check sees the old content.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    auto error = state.write_setting("fullscreen", true);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->empty());
    EXPECT_EQ(read("settings.json"), R"({"fullscreen":false})");
}

TEST_F(StateFilesTest, FailedReplaceLeavesNoTemporaryFile)
{
    // A folder where the settings file should be makes the final rename fail, even for root.
    fs::create_directories(folder / "settings.json");
    auto state = files();
    auto error = state.write_setting("fullscreen", true);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->empty());
    int entries = 0;
    // Counts everything except the blocking folder itself, so a temporary file left under any name
    // is noticed.
    for (auto& entry : fs::directory_iterator(folder))
        entries += entry.path().filename() == "settings.json" ? 0 : 1;
    EXPECT_EQ(entries, 0);
}

TEST_F(StateFilesTest, DataFolderThatIsAFileFailsWithTheSystemError)
{
    fs::create_directories(folder.parent_path());
    std::ofstream(folder) << "in the way";
    auto state = files();
    auto error = state.write_setting("fullscreen", true);
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->empty());
    // Both kinds of write must report the obstacle, while reading settings still answers with
    // defaults.
    EXPECT_TRUE(state.set_session("t", "a", "c", k_now).has_value());
    EXPECT_EQ(state.get_settings()["fullscreen"], false);
    fs::remove(folder);
}

} // namespace
