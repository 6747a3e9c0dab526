#pragma once

#include "core/state_files.h"

#include <cstddef>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vomlar {

// Finished runs the service has not taken yet, oldest first, shared by the launcher's windows and
// kept in "results.json" so that quitting, a crash or a power cut loses none. Each record carries
// its own id (the service stores an id once, so a repeated post is harmless) and its owner: the
// wallet signed in when the game reported it, or "" for a run heard while nobody was, which goes
// to whoever signs in next. The list in memory is the working copy; every change is written through.
class PendingResults {
public:
    // More than this many waiting runs means the service has been gone for a long time; the
    // oldest make room for new ones.
    static constexpr std::size_t k_most = 1000;

    // Stores the record (which has "id" and "owner"); an error text if it could not be kept on disk.
    std::optional<std::string> add(StateFiles&, nlohmann::json record);
    nlohmann::json list(const StateFiles&);
    std::optional<std::string> settle(StateFiles&, const std::string& id);
    // Every record without an owner now belongs to `address`.
    std::optional<std::string> claim_unowned(StateFiles&, const std::string& address);

private:
    void load(const StateFiles&);
    std::optional<std::string> save(StateFiles&);

    std::mutex m_lock;
    bool m_loaded = false;
    nlohmann::json m_records = nlohmann::json::array();
};

} // namespace vomlar
