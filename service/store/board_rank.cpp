#include "store/board_rank.h"

#include <bit>
#include <map>

namespace vomlar::store::board_rank {

namespace {

// Buckets run the other way in the tree, so that the rows ahead of a bucket are a prefix.
std::int64_t position_of(std::int64_t bucket) { return kTreeSize - bucket; }

// The levels 0 … kLevels-1, as a table both engines read (its column is column1 on both).
std::string levels()
{
    std::string values = "(VALUES ";
    for (int level = 0; level < kLevels; ++level)
        values += (level ? ",(" : "(") + std::to_string(level) + ")";
    return values + ")";
}

} // namespace

std::int64_t bucket_of(double score)
{
    if (!(score > 0))
        return 0;
    // A positive double's bits sort as its value does; the top 23 below the sign bit keep the
    // exponent and 12 bits of the fraction.
    return static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(score) >> (63 - kLevels));
}

Changes move(std::optional<std::int64_t> from, std::optional<std::int64_t> to)
{
    std::map<std::int64_t, std::int64_t> delta;
    // Position kTreeSize (bucket 0) has no node below the root, and the root is never read.
    auto add = [&](std::int64_t bucket, std::int64_t by) {
        for (std::int64_t node = position_of(bucket); node < kTreeSize; node += node & -node)
            delta[node] += by;
    };
    if (from)
        add(*from, -1);
    if (to)
        add(*to, +1);
    Changes changes;
    for (auto [node, by] : delta)
        if (by != 0)
            changes.emplace_back(node, by);
    return changes;
}

void apply(Connection& connection, const std::string& game, const Changes& changes)
{
    if (changes.empty())
        return;
    std::string sql = "INSERT INTO board_tree (game, node, n) VALUES ";
    std::vector<Value> params { game };
    for (const auto& [node, by] : changes) {
        sql += params.size() > 1 ? ", " : "";
        sql += "($1, $" + std::to_string(params.size() + 1) + ", $" + std::to_string(params.size() + 2) + ")";
        params.emplace_back(node);
        params.emplace_back(by);
    }
    sql += " ON CONFLICT (game, node) DO UPDATE SET n = board_tree.n + excluded.n";
    connection.execute(sql, params);
}

std::string rows_in_higher_buckets()
{
    // The prefix sum up to position - 1: one node per set bit of it.
    const std::string before = "(" + std::to_string(kTreeSize - 1) + " - b.bucket)";
    return "COALESCE((SELECT SUM(t.n) FROM board_tree t WHERE t.game = b.game AND t.node IN (SELECT ((" + before
        + " >> l.column1) << l.column1) FROM " + levels() + " l WHERE ((" + before + " >> l.column1) & 1) = 1)), 0)";
}

std::string build_tree_sql()
{
    // A row at position r counts in the node of each level whose span holds r: at level p that
    // is ((r - 1) >> p) + 1) << p, when (r - 1) >> p is even.
    const std::string before = "(" + std::to_string(kTreeSize - 1) + " - b.bucket)";
    return "INSERT INTO board_tree (game, node, n) SELECT b.game, (((" + before
        + " >> l.column1) + 1) << l.column1), "
          "COUNT(*) FROM best_scores b, "
        + levels() + " l WHERE ((" + before + " >> l.column1) & 1) = 0 GROUP BY 1, 2";
}

void backfill(Connection& connection)
{
    for (const auto& row : connection.query("SELECT game, address, score FROM best_scores WHERE score > 0"))
        connection.execute("UPDATE best_scores SET bucket = $1 WHERE game = $2 AND address = $3",
            { bucket_of(row.real(2)), row.text(0), row.text(1) });
    connection.execute("DELETE FROM board_tree");
    connection.execute(build_tree_sql());
}

} // namespace vomlar::store::board_rank
