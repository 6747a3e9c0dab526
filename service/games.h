#pragma once
// The launcher's game keys and the leaderboards the service keeps.

#include <array>
#include <optional>
#include <string_view>

namespace vomlar {

inline constexpr std::array<std::string_view, 13> kGameKeys = { "gravepit", "mars", "terra", "mirelund", "smallfries",
    "squadron", "scrapyard", "lastrun", "apostate", "moonbase", "cambria", "tanuki", "smashroyale" };

inline bool is_game_key(std::string_view key)
{
    for (auto k : kGameKeys)
        if (k == key)
            return true;
    return false;
}

enum class TieBreak { None, LongerTime };

struct Board {
    std::string_view game;
    TieBreak tie_break;
};

// Moonbase: highest score, then the longest time survived. Small Fries and Tanuki: highest score.
inline constexpr std::array<Board, 3> kBoards = { Board { "moonbase", TieBreak::LongerTime },
    Board { "smallfries", TieBreak::None }, Board { "tanuki", TieBreak::None } };

inline std::optional<Board> board_for(std::string_view game)
{
    for (const auto& b : kBoards)
        if (b.game == game)
            return b;
    return std::nullopt;
}

} // namespace vomlar
