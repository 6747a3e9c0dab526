#pragma once
// What every route reaches: settings, the store and the upstream data.

#include "settings.h"
#include "store/session_ends.h"
#include "store/store.h"
#include "upstream/market_data.h"

#include <chrono>
#include <cstdint>

namespace vomlar {

struct Context {
    const Settings& settings;
    store::Store& store;
    upstream::MarketData& market;
    // Sessions ended by sign-out; none are checked without it.
    store::SessionEnds* session_ends = nullptr;
    // The wallet page's address, which sign-in messages name (set once the port is known).
    std::string signin_uri;
};

inline std::int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace vomlar
