// Ranks and playtime totals are kept by the writes that change them; these cases hold them
// against a full count of the rows, on SQLite and (with VOMLAR_TEST_PG_URL_FILE) PostgreSQL.

#include "store/board_rank.h"
#include "store/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

using namespace vomlar;
using namespace vomlar::store;

namespace {

enum class Engine { Sqlite, Postgres };

// A database of its own for each case; empty when the engine is not available here.
std::string fresh_database(Engine engine)
{
    // The process id keeps two runs at the same time apart, and the counter keeps the cases of one
    // run apart.
    static int made = 0;
    const std::string name = "kept_" + std::to_string(::getpid()) + "_" + std::to_string(++made);
    if (engine == Engine::Sqlite) {
        const auto path = std::filesystem::temp_directory_path() / (name + ".db");
        // A process id can come round again, so a file left under the same name by an earlier run
        // is removed first; otherwise its rows would count.
        std::filesystem::remove(path);
        return "sqlite:" + path.string();
    }
    // The variable holds the path of a file, not the database address itself. Reading it with >>
    // takes the first word, so a line break at the end of the file does no harm.
    const char* file = std::getenv("VOMLAR_TEST_PG_URL_FILE");
    if (!file)
        return "";
    std::string admin;
    std::ifstream(file) >> admin;
    // PostgreSQL takes no parameter for a database name, so it is joined into the statement. That
    // works unquoted because the name is only lower-case letters, digits and underscores.
    open_postgres(admin, Statements::Unnamed)->execute_script("CREATE DATABASE " + name);
    // Swaps the database name after the last slash and keeps the rest, so an address ending in
    // "/admin" becomes one ending in "/kept_123_1".
    return admin.substr(0, admin.rfind('/') + 1) + name;
}

// Gives the checks a connection of their own beside the store's pool, from the same address the
// store was given.
std::unique_ptr<Connection> open(const std::string& database)
{
    // rfind with position 0 can match only at the start, so this is a prefix test; the prefix is
    // seven characters long, which is what substr(7) cuts off.
    if (database.rfind("sqlite:", 0) == 0)
        return open_sqlite(database.substr(7));
    return open_postgres(database, Statements::Unnamed);
}

struct Best {
    std::string address;
    double score, time;
    std::int64_t at;
};

// Every best row's rank by sorting the whole board, as the board's order says.
std::map<std::string, std::int64_t> full_count_ranks(Connection& c, const Board& board)
{
    // Reads only the columns the order is defined on, never the bucket or the tree, so the answer
    // does not depend on the bookkeeping under test.
    std::vector<Best> rows;
    for (const auto& row :
        c.query("SELECT address, score, time, at FROM best_scores WHERE game = $1", { std::string(board.game) }))
        rows.push_back({ row.text(0), row.real(1), row.real(2), row.integer(3) });
    const bool by_time = board.tie_break == TieBreak::LongerTime;
    // Higher score first, then the longer time on boards that use it, then the earlier result,
    // then the lower address. std::sort does not keep equal rows in place, so the address must
    // settle the last ties: two players with score 3 at 1000 would otherwise come out in either
    // order.
    std::sort(rows.begin(), rows.end(), [&](const Best& a, const Best& b) {
        if (a.score != b.score)
            return a.score > b.score;
        if (by_time && a.time != b.time)
            return a.time > b.time;
        if (a.at != b.at)
            return a.at < b.at;
        return a.address < b.address;
    });
    std::map<std::string, std::int64_t> ranks;
    for (size_t i = 0; i < rows.size(); ++i)
        ranks[rows[i].address] = static_cast<std::int64_t>(i + 1);
    return ranks;
}

// Compares each stored best row on each board with the sorted list. A failed ASSERT returns from
// this helper only, so the calling case carries on; `when` tells which call of it failed.
void expect_ranks_agree(Store& store, Connection& c, const std::string& when)
{
    for (const auto& board : kBoards) {
        const auto expected = full_count_ranks(c, board);
        for (const auto& [address, rank] : expected) {
            const auto mine = store.best_of(address, board);
            ASSERT_TRUE(mine) << when << ": " << address << " on " << board.game;
            ASSERT_EQ(mine->rank, rank) << when << ": " << address << " on " << board.game;
        }
    }
}

// Scores on both sides of bucket edges (0.25 wide at 1024, 2^40 near 2^53), equal scores and
// equal scores in one bucket.
const std::vector<double> kScores = { 0, 0, 1, 2, 3, 3, 1023.75, 1023.875, 1024, 1024, 1024.0625, 1024.25, 4095.5, 4096,
    4097, 5000, 9007199254740990.0, 9007199254740991.0, 4503599627370496.0 };

// Runs each case once per engine, each time on a new database, so no case sees the rows of
// another.
class KeptCounts : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override
    {
        m_database = fresh_database(GetParam());
        // The skip leaves m_store and m_check null. That is fine because GoogleTest does not run
        // the body of a case skipped in SetUp.
        if (m_database.empty())
            GTEST_SKIP() << "no PostgreSQL here (VOMLAR_TEST_PG_URL_FILE)";
        m_store = std::make_unique<Store>(m_database, 4, std::chrono::seconds(0));
        // Being outside the store, this connection sees what the store has committed, not what it
        // may hold in memory.
        m_check = open(m_database);
    }
    std::string m_database;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<Connection> m_check;
};

} // namespace

// If a higher score could land in a lower bucket, ranking by bucket would put the better player
// behind. Neighbours in sorted order are compared, and equal buckets are allowed because close
// scores share one.
TEST(BoardRank, BucketsNeverFallAsScoresRise)
{
    std::vector<double> scores = kScores;
    // Adds the awkward values near the low end: negative zero, a tiny fraction, and a number just
    // under 2.
    scores.insert(scores.end(), { -0.0, 1e-300, 0.5, 2.0 - 1e-15, std::ldexp(1.0, 52) });
    std::sort(scores.begin(), scores.end());
    for (size_t i = 1; i < scores.size(); ++i)
        EXPECT_LE(board_rank::bucket_of(scores[i - 1]), board_rank::bucket_of(scores[i])) << scores[i];
    EXPECT_EQ(board_rank::bucket_of(-0.0), 0);
    // With buckets 0.25 wide here, 1024.2 still falls in the one that starts at 1024, while
    // 1024.25 opens the next.
    EXPECT_EQ(board_rank::bucket_of(1024), board_rank::bucket_of(1024.2));
    EXPECT_LT(board_rank::bucket_of(1024), board_rank::bucket_of(1024.25));
    // 9007199254740991 is 2^53 - 1, the largest score in the list; its bucket must still be below
    // the size of the tree.
    EXPECT_LT(board_rank::bucket_of(9007199254740991.0), board_rank::kTreeSize);
}

// board_rank::move turns a change of bucket into pairs of a node and the amount to add to it.
TEST(BoardRank, AMoveTouchesOnlyTheNodesBetweenTwoBuckets)
{
    // Net changes only, in ascending node order (the order writers lock them in).
    const auto moved = board_rank::move(board_rank::bucket_of(1024), board_rank::bucket_of(1024.25));
    ASSERT_FALSE(moved.empty());
    EXPECT_TRUE(std::is_sorted(moved.begin(), moved.end()));
    // A node that would gain and lose the same amount must be left out, since writing it would
    // lock a row for nothing.
    for (const auto& [node, by] : moved)
        EXPECT_NE(by, 0);
    // A better score inside the same bucket changes no count, so there is nothing to write.
    EXPECT_TRUE(board_rank::move(7, 7).empty());
    EXPECT_TRUE(board_rank::move(std::nullopt, 0).empty()) << "bucket 0 is never ahead of anyone";
}

TEST_P(KeptCounts, RanksAgreeWithAFullCountThroughTiesBucketEdgesAndRepeats)
{
    // The seed is fixed and mt19937 gives the same sequence everywhere, so a failure can be
    // repeated.
    std::mt19937 random(7);
    std::vector<std::string> players;
    for (int i = 0; i < 36; ++i) {
        char address[43];
        // The product wraps at 2^32, and as the factor is odd the 36 addresses stay distinct while
        // their text order no longer follows i. The buffer holds "0x", 40 digits and the closing
        // zero: 43 characters.
        std::snprintf(address, sizeof address, "0x%040x", i * 2654435761u);
        players.push_back(address);
    }
    std::map<std::pair<std::string, std::string>, std::int64_t> stored;
    // The score index is capped at i * 19 / 200, so early results can only use the low end of
    // kScores: at i = 100 the cap is 9, a score of 1024. From i = 190 the whole list is open.
    for (int i = 0; i < 360; ++i) {
        const auto& player = players[random() % players.size()];
        const auto& board = kBoards[random() % kBoards.size()];
        // Scores mostly rise, so players move across buckets; `at` repeats, so the address decides.
        const Result r { kScores[std::min<size_t>(random() % kScores.size(), i * kScores.size() / 200)], 1,
            static_cast<double>(random() % 3 * 10), 0, 0 };
        // About one result in four carries an id, drawn from only 20, so ids come up again and the
        // store meets repeats.
        const std::optional<std::string> id
            = random() % 4 == 0 ? std::optional("run-" + std::to_string(random() % 20)) : std::nullopt;
        // Only results the store reports as taken are counted, and the games total of each player
        // must match that count at the end.
        if (m_store->add_result(player, board, r, id, 1000 + i / 4))
            ++stored[{ player, std::string(board.game) }];
        // Checks after every 40 results, nine times in all, so a wrong count shows near the write
        // that caused it and cannot be evened out by later ones.
        if (i % 40 == 39)
            expect_ranks_agree(*m_store, *m_check, "after " + std::to_string(i + 1) + " results");
    }
    for (const auto& [key, games] : stored)
        EXPECT_EQ(m_store->best_of(key.first, *board_for(key.second))->games, games) << key.first << key.second;
}

TEST_P(KeptCounts, TwoInstancesWritingOneBoardAtOnceKeepItExact)
{
    // Two stores are two instances: pools of their own on one database.
    Store other(m_database, 4, std::chrono::seconds(0));
    const Board board = *board_for("moonbase");
    std::vector<std::thread> writers;
    // Writers 0 and 2 share one store and 1 and 3 the other, so writes race both inside a pool and
    // between pools.
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            Store& store = w % 2 ? other : *m_store;
            std::mt19937 random(w);
            for (int i = 0; i < 40; ++i) {
                // All four writers draw from the same 12 players, so they often contend for the
                // same best row as well as the same board.
                const std::string player = "0xp" + std::to_string(random() % 12);
                store.add_result(player, board,
                    Result { kScores[random() % kScores.size()], 0, double(random() % 2), 0, 0 }, std::nullopt,
                    5000 + i);
            }
        });
    // The ranks are compared only once every writer is done; a check during the writes could read
    // the rows and the ranks at different moments.
    for (auto& writer : writers)
        writer.join();
    expect_ranks_agree(*m_store, *m_check, "after concurrent writes");
    // Four writers with 40 results each make 160 rows. No result carries an id, so none may be
    // dropped as a repeat, and a write lost in the race would show here.
    EXPECT_EQ(m_check->query("SELECT COUNT(*) FROM scores")[0].integer(0), 160);
}

TEST_P(KeptCounts, RowsStoredBeforeTheTreeAreRankedOnceBackfilled)
{
    // Spreads 30 players over the first three boards, ten on each, with repeated times so that
    // ties occur.
    for (int i = 0; i < 30; ++i)
        m_store->add_result("0xold" + std::to_string(i), kBoards[i % 3],
            Result { kScores[i % kScores.size()], 0, 0, 0, 0 }, std::nullopt, 100 + i % 5);
    // As a database from before buckets were kept looks.
    m_check->execute("UPDATE best_scores SET bucket = 0");
    m_check->execute("DELETE FROM board_tree");
    // The backfill runs in one transaction, so the new buckets and the tree counts become visible
    // together.
    in_transaction(*m_check, [&] { board_rank::backfill(*m_check); });
    expect_ranks_agree(*m_store, *m_check, "after the backfill");
}

TEST_P(KeptCounts, PlaytimeTotalsCountWholeSecondsPerPlayerAsAFullCountWould)
{
    // The longest pause between two beats, in milliseconds, that still counts as play.
    constexpr std::int64_t gap = 150000;
    struct Beat {
        const char* player;
        const char* game;
        std::int64_t at;
        std::int64_t all, players; // the game's totals afterwards
    };
    // The order matters, because each beat is measured against that player's earlier beats in that
    // game. After the long gap 0xa has 1200 ms; the next beat comes 1999 ms later and makes 3199
    // ms, so 3 seconds plus the 1 of 0xb give 4.
    const Beat beats[] = {
        { "0xa", "mars", 0, 0, 0 }, // starts the clock
        { "0xa", "mars", 600, 0, 0 }, // 0.6 s: no whole second
        { "0xa", "mars", 1200, 1, 1 }, // 1.2 s: crosses the line
        { "0xb", "mars", 0, 1, 1 }, { "0xb", "mars", 999, 1, 1 }, // just under
        { "0xb", "mars", 1999, 2, 2 }, // 1.999 s, floored to 1
        { "0xa", "mars", 1200 + gap + 1, 2, 2 }, // a long gap credits nothing
        { "0xa", "mars", 1200 + gap + 2000, 4, 2 },
        { "0xa", "mars", 1000, 4, 2 }, // a beat from the past credits nothing
        { "0xa", "terra", 0, 0, 0 }, // another game counts apart
        { "0xa", "terra", 2500, 2, 1 }, { "0xb", "mars", 1999 + 90000, 94, 2 }, // 91.999 s
    };
    for (const auto& beat : beats) {
        m_store->beat(beat.player, beat.game, beat.at, gap);
        const auto totals = m_store->playtime(std::nullopt);
        const auto found = totals.find(beat.game);
        // A game may be missing from the totals while nobody has a whole second in it; that is
        // read as zero.
        const GameTime got = found == totals.end() ? GameTime {} : found->second;
        EXPECT_EQ(got.all, beat.all) << beat.player << " " << beat.game << " at " << beat.at;
        EXPECT_EQ(got.players, beat.players) << beat.player << " " << beat.game << " at " << beat.at;
        // Each player's time is cut to whole seconds before adding: 3199 ms and 91999 ms give 3 +
        // 91 = 94, while adding first would give 95.
        const auto full = m_check->query("SELECT SUM(played_ms / 1000), COUNT(*) FROM playtime WHERE game = $1 "
                                         "AND played_ms >= 1000",
            { std::string(beat.game) });
        // SUM over no rows is NULL in SQL, not 0.
        EXPECT_EQ(got.all, full[0].is_null(0) ? 0 : full[0].integer(0));
        EXPECT_EQ(got.players, full[0].integer(1));
    }
    EXPECT_EQ(m_store->playtime(std::string("0xa"))["mars"].mine, 3);
}

// The lambda puts the engine's name in the case name instead of an index, so a report shows which
// database failed.
INSTANTIATE_TEST_SUITE_P(Engines, KeptCounts, ::testing::Values(Engine::Sqlite, Engine::Postgres),
    [](const auto& info) { return info.param == Engine::Sqlite ? "Sqlite" : "Postgres"; });
