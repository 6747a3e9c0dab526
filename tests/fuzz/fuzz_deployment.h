#pragma once
// The unit tests' production-like hosts, with the game origins the access policy reads.

#include "games_deployment.h"

namespace vomlar::fuzz {

inline Deployment deployment()
{
    Deployment d = testing::games_deployment();
    for (const char* role :
        { "maker_web", "maker", "sandbox", "remix", "studio", "smash", "itch", "moonbase", "cambria" })
        d.game_origins.push_back(d.authority(role));
    return d;
}

inline constexpr double k_now_ms = 1700000000000.0;

} // namespace vomlar::fuzz
