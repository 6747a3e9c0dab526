#pragma once
// A player's rank without counting the rows ahead of them. Every best row carries the bucket of
// its score (a monotone cut of the score's bits, 4,096 per power of two), and table board_tree
// keeps a Fenwick tree of counts over the buckets per board, written in the transaction that
// moves a row between buckets. A rank is then at most 23 point reads of the tree (the rows in
// higher buckets) plus one count inside the player's own bucket, where the board's full order
// (ties included) decides.

#include "store/database.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vomlar::store::board_rank {

inline constexpr int kLevels = 23;
inline constexpr std::int64_t kTreeSize = std::int64_t(1) << kLevels;

// Never smaller for a larger score; scores at or below zero share bucket 0.
std::int64_t bucket_of(double score);

// Net count changes, by tree node in ascending order (so concurrent writers lock nodes in one
// order), that move one row from bucket `from` to bucket `to` (nothing: no row).
using Changes = std::vector<std::pair<std::int64_t, std::int64_t>>;
Changes move(std::optional<std::int64_t> from, std::optional<std::int64_t> to);
// Nothing happens for no changes.
void apply(Connection& connection, const std::string& game, const Changes& changes);

// An SQL expression: how many rows of b's board lie in buckets above b's (b a best_scores row).
std::string rows_in_higher_buckets();
// Fills board_tree from the buckets of every best row (it must be empty).
std::string build_tree_sql();
// Sets the bucket of every best row and builds the tree: for rows stored before buckets were.
void backfill(Connection& connection);

} // namespace vomlar::store::board_rank
