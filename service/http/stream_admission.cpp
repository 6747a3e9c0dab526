/*
 * Counts open streams per client and in total under one mutex; each Admitted verdict needs one
 * release() with the same client string, or its place stays taken.
 */
#include "http/stream_admission.h"

#include <algorithm>

namespace vomlar::http {

StreamAdmission::StreamAdmission(size_t per_address, size_t in_all)
    : m_per_address(std::max<size_t>(1, per_address))
    , m_in_all(std::max<size_t>(1, in_all))
{
}

StreamAdmission::Verdict StreamAdmission::admit(const std::string& client)
{
    std::lock_guard lock(m_mutex);
    if (m_open >= m_in_all)
        return Verdict::TooManyInAll;
    // A new entry starts at 0 and the limit is at least 1, so a refusal never leaves an empty
    // entry.
    auto& mine = m_by_address[client];
    if (mine >= m_per_address)
        return Verdict::TooManyFromAddress;
    ++mine;
    ++m_open;
    return Verdict::Admitted;
}

void StreamAdmission::release(const std::string& client)
{
    std::lock_guard lock(m_mutex);
    auto found = m_by_address.find(client);
    if (found == m_by_address.end())
        return;
    if (--found->second == 0)
        m_by_address.erase(found);
    --m_open;
}

} // namespace vomlar::http
