/*
 * Keeps the display name and the Last.fm link in memory, each beside the address it belongs to,
 * with one mutex guarding both. Readers get a copied snapshot, and its revision lets a later
 * set_name detect that another write came first.
 */
#include "core/launcher_facts.h"

namespace vomlar {

LauncherFacts::Snapshot LauncherFacts::for_address(const std::string& address) const
{
    std::lock_guard guard(m_lock);
    Snapshot snapshot;
    snapshot.name_revision = m_name_revision;
    // The revision is handed out even here. Stopping early keeps an empty address from matching
    // the cleared ones.
    if (address.empty())
        return snapshot;
    if (address == m_name_address)
        snapshot.name = m_name;
    if (address == m_lastfm_address)
        snapshot.lastfm = m_lastfm;
    return snapshot;
}

bool LauncherFacts::set_name(const std::string& address, std::string name, std::optional<std::uint64_t> since)
{
    std::lock_guard guard(m_lock);
    // An answer requested at revision 4 is refused once another write has made it 5. Without
    // `since` the write goes ahead.
    if (since && *since != m_name_revision)
        return false;
    m_name_address = address;
    m_name = std::move(name);
    ++m_name_revision;
    return true;
}

void LauncherFacts::set_lastfm(const std::string& address, Lastfm lastfm)
{
    std::lock_guard guard(m_lock);
    m_lastfm_address = address;
    m_lastfm = std::move(lastfm);
}

void LauncherFacts::forget_all_but(const std::string& address)
{
    std::lock_guard guard(m_lock);
    if (m_name_address != address) {
        m_name_address.clear();
        m_name.clear();
        // Forgetting counts as a write, so a name still on its way for the old address is refused.
        ++m_name_revision;
    }
    if (m_lastfm_address != address) {
        m_lastfm_address.clear();
        m_lastfm = {};
    }
}

} // namespace vomlar
