#include "games.h"
#include "store/store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace vomlar;

namespace {

// A board answered from its kept leading rows must rank exactly as the database does: the same
// rows, ranks and fields whether every row is kept, only some, or none.
class KeptBoard : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path()
            / ("vomlar-kept-board-" + std::to_string(::getpid()) + "-" + std::to_string(GetParam()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        store = std::make_unique<store::Store>("sqlite:" + (folder / "db.sqlite").string(), 4, std::chrono::seconds(0));
        store->keep_board_rows(GetParam());
    }
    void TearDown() override
    {
        store.reset();
        std::filesystem::remove_all(folder);
    }
    void add(const std::string& who, const Board& board, double score, double time, std::int64_t at)
    {
        store::Result r;
        r.score = score;
        r.time = time;
        store->add_result(who, board, r, std::nullopt, at);
    }

    std::filesystem::path folder;
    std::unique_ptr<store::Store> store;
};

TEST_P(KeptBoard, RanksAsTheDatabaseDoes)
{
    const Board moonbase = *board_for("moonbase"); // ties broken by the longer time
    const Board tanuki = *board_for("tanuki"); // ties broken by who got there first
    // Ties on score (and on time) so that every tie-break decides somewhere.
    add("0xa", moonbase, 100, 50, 1);
    add("0xb", moonbase, 100, 80, 2);
    add("0xc", moonbase, 90, 300, 3);
    add("0xd", moonbase, 100, 80, 4);
    add("0xe", moonbase, 10, 1, 5);
    add("0xa", tanuki, 7, 0, 6);
    add("0xb", tanuki, 7, 0, 5);
    add("0xc", tanuki, 9, 0, 7);

    const std::vector<std::pair<std::string, std::int64_t>> moonbase_ranks
        = { { "0xb", 1 }, { "0xd", 2 }, { "0xa", 3 }, { "0xc", 4 }, { "0xe", 5 } };
    auto top = store->top(moonbase, 10);
    ASSERT_EQ(top.size(), moonbase_ranks.size());
    for (size_t i = 0; i < top.size(); ++i) {
        EXPECT_EQ(top[i].address, moonbase_ranks[i].first);
        EXPECT_EQ(top[i].rank, moonbase_ranks[i].second);
        auto mine = store->best_of(moonbase_ranks[i].first, moonbase);
        ASSERT_TRUE(mine) << moonbase_ranks[i].first;
        EXPECT_EQ(mine->rank, moonbase_ranks[i].second) << moonbase_ranks[i].first;
        EXPECT_EQ(mine->result.time, top[i].result.time);
        EXPECT_EQ(mine->games, 1);
    }
    EXPECT_EQ(store->top(moonbase, 2).size(), 2u);

    for (const auto& [who, rank] : std::vector<std::pair<std::string, std::int64_t>> { { "0xc", 1 }, { "0xb", 2 }, { "0xa", 3 } })
        EXPECT_EQ(store->best_of(who, tanuki)->rank, rank) << who;
    EXPECT_FALSE(store->best_of("0xe", tanuki)) << "a player with no result on this board";
    EXPECT_FALSE(store->best_of("0xf", moonbase));
    EXPECT_TRUE(store->top(*board_for("smallfries"), 10).empty());
}

TEST_P(KeptBoard, ThisInstancesWriteShowsAtOnce)
{
    const Board tanuki = *board_for("tanuki");
    add("0xa", tanuki, 5, 0, 1);
    add("0xb", tanuki, 6, 0, 2);
    EXPECT_EQ(store->best_of("0xa", tanuki)->rank, 2);
    add("0xa", tanuki, 8, 0, 3);
    EXPECT_EQ(store->best_of("0xa", tanuki)->rank, 1);
    EXPECT_EQ(store->best_of("0xa", tanuki)->result.score, 8);
    EXPECT_EQ(store->top(tanuki, 10).front().address, "0xa");
    add("0xc", tanuki, 1, 0, 4);
    EXPECT_EQ(store->best_of("0xc", tanuki)->rank, 3);
}

// None kept (the database ranks everyone), fewer than the board, exactly the board, more.
INSTANTIATE_TEST_SUITE_P(RowsKept, KeptBoard, ::testing::Values(0, 2, 3, 5, 1000));

} // namespace
