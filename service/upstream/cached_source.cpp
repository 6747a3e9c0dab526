/*
 * Fetches JSON by URL and shares the parsed answer between callers until it is replaced. A short
 * lock guards the map, while a lock per entry covers the fetch, so a slow source delays only
 * requests for the same URL. Failures fall back to the last good answer for Cached callers and to
 * nothing for Fresh ones.
 */
#include "upstream/cached_source.h"

#include "log.h"
#include "upstream/http_fetch.h"

namespace vomlar::upstream {

CachedSources::CachedSources(std::chrono::seconds fresh_for, int timeout_seconds, size_t max_entries)
    : m_fresh_for(fresh_for)
    , m_timeout_seconds(timeout_seconds)
    , m_max_entries(max_entries)
{
}

std::shared_ptr<const nlohmann::json> CachedSources::get(const std::string& url, Freshness freshness)
{
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(url);
        if (it == m_entries.end()) {
            // Per-owner sources make many keys; forget them all rather than grow without end.
            if (m_entries.size() >= m_max_entries)
                m_entries.clear();
            it = m_entries.emplace(url, std::make_shared<Entry>()).first;
        }
        // The shared pointer keeps the entry alive if another thread clears the map during the
        // fetch.
        entry = it->second;
    }
    std::lock_guard fetching(entry->fetching);
    // Read after taking the lock, so a Cached caller that waited for another's fetch can use its
    // result.
    auto now = std::chrono::steady_clock::now();
    const bool cached = freshness == Freshness::Cached;
    if (cached && entry->value && now - entry->fetched_at < m_fresh_for)
        return entry->value;
    // After a failure, wait a little before asking a down source again; meanwhile a fresh
    // answer is not to be had.
    if (entry->tried_at.time_since_epoch().count() != 0 && now - entry->tried_at < std::chrono::seconds(5)
        && entry->tried_at > entry->fetched_at)
        return cached ? entry->value : nullptr;
    // Success later sets `fetched_at` to this same `now`, so `tried_at` is the greater of the two
    // only after a failure. That is how the five-second pause recognises one.
    entry->tried_at = now;
    auto response = fetch("GET", url, {}, { "Accept: application/json" }, m_timeout_seconds);
    if (response && response->status >= 200 && response->status < 300) {
        // With exceptions off, malformed JSON yields a discarded value and is handled like a
        // failed fetch.
        auto parsed = nlohmann::json::parse(response->body, nullptr, false);
        if (!parsed.is_discarded()) {
            // A new object replaces the old one, so callers still holding the earlier answer are
            // unaffected.
            entry->value = std::make_shared<const nlohmann::json>(std::move(parsed));
            entry->fetched_at = now;
            return entry->value;
        }
    }
    log_event("warn", "upstream unavailable",
        { { "status", response ? response->status : 0 }, { "serving_cached", cached && entry->value != nullptr } });
    return cached ? entry->value : nullptr;
}

} // namespace vomlar::upstream
