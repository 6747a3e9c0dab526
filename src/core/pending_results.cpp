/*
 * Holds a JSON array of records in memory and mirrors it to one state file. Each public method
 * takes the lock, has `load` fill the array on first use, and then works on the array; those that
 * change it end in `save`, which rewrites the whole file. `load` and `save` don't lock, so they
 * must be called with the lock held.
 */
#include "core/pending_results.h"

#include <algorithm>

namespace vomlar {

namespace {

constexpr const char* k_file = "results.json";

// `settle` and `claim_unowned` index "id" and "owner" without looking first, so a stored entry
// lacking them must not get into the array.
bool is_record(const nlohmann::json& record)
{
    return record.is_object() && record.contains("id") && record["id"].is_string() && record.contains("owner")
        && record["owner"].is_string() && record.contains("game") && record["game"].is_string();
}

} // namespace

void PendingResults::load(const StateFiles& state)
{
    if (m_loaded)
        return;
    // Set before the read, so a missing or malformed file is not read again on later calls.
    m_loaded = true;
    auto stored = state.read_json(k_file);
    if (!stored || !stored->is_array())
        return;
    for (auto& record : *stored)
        if (is_record(record))
            m_records.push_back(std::move(record));
}

std::optional<std::string> PendingResults::save(StateFiles& state) { return state.write_json(k_file, m_records, 0600); }

std::optional<std::string> PendingResults::add(StateFiles& state, nlohmann::json record)
{
    std::lock_guard guard(m_lock);
    load(state);
    m_records.push_back(std::move(record));
    // With 1000 records held, the 1001st drops the one at the front.
    if (m_records.size() > k_most)
        m_records.erase(m_records.begin(), m_records.begin() + static_cast<long>(m_records.size() - k_most));
    return save(state);
}

nlohmann::json PendingResults::list(const StateFiles& state)
{
    std::lock_guard guard(m_lock);
    load(state);
    return m_records;
}

std::optional<std::string> PendingResults::settle(StateFiles& state, const std::string& id)
{
    std::lock_guard guard(m_lock);
    load(state);
    auto gone = std::remove_if(
        m_records.begin(), m_records.end(), [&](const nlohmann::json& record) { return record["id"] == id; });
    // An unknown id, or one settled before, is no error and costs no write.
    if (gone == m_records.end())
        return std::nullopt;
    m_records.erase(gone, m_records.end());
    return save(state);
}

std::optional<std::string> PendingResults::claim_unowned(StateFiles& state, const std::string& address)
{
    std::lock_guard guard(m_lock);
    load(state);
    bool changed = false;
    for (auto& record : m_records) {
        if (record["owner"] == "") {
            record["owner"] = address;
            changed = true;
        }
    }
    return changed ? save(state) : std::nullopt;
}

} // namespace vomlar
