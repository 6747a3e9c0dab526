#pragma once
// Upstream JSON answers kept for a few minutes. When a source cannot be reached, or
// answers with an error or something that is not JSON, the last good answer stands in.

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vomlar::upstream {

// Cached: an answer up to `fresh_for` old (or the last good one while the source is down) will
// do. Fresh: only an answer fetched now, for decisions that delete or refuse something, which
// another instance's newer answer must not contradict.
enum class Freshness { Cached, Fresh };

class CachedSources {
public:
    CachedSources(std::chrono::seconds fresh_for, int timeout_seconds, size_t max_entries = 10000);

    // The JSON of GET `url`: fresh from the cache, fetched, or the last good answer;
    // nothing when the source has never answered well.
    // The same pointer comes back until the answer changes, so callers can reuse work.
    // Fresh: fetched now, and nothing when that fails; a good answer also refreshes the cache.
    std::shared_ptr<const nlohmann::json> get(const std::string& url, Freshness freshness = Freshness::Cached);

private:
    struct Entry {
        std::mutex fetching; // one fetch per source at a time; others wait for its result
        std::shared_ptr<const nlohmann::json> value;
        std::chrono::steady_clock::time_point fetched_at;
        std::chrono::steady_clock::time_point tried_at;
    };

    std::chrono::seconds m_fresh_for;
    int m_timeout_seconds;
    size_t m_max_entries;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Entry>> m_entries;
};

} // namespace vomlar::upstream
