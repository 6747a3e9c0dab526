/*
 * Grants or refuses requests by key, with token buckets refilled from the time passed since the
 * key's last call, so no timer is needed. One mutex guards the buckets and the sweep time.
 */
#include "http/rate_limiter.h"

#include <algorithm>

namespace vomlar::http {

RateLimiter::RateLimiter(double per_second, double burst)
    : m_rate(per_second)
    , m_burst(burst)
    , m_swept(std::chrono::steady_clock::now())
{
}

bool RateLimiter::allow(const std::string& key)
{
    if (m_rate <= 0)
        return true;
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_mutex);
    // Full buckets carry no information; drop them now and then so the map stays small.
    if (now - m_swept > std::chrono::seconds(60)) {
        std::erase_if(m_buckets, [&](const auto& item) {
            double seconds = std::chrono::duration<double>(now - item.second.at).count();
            return item.second.tokens + seconds * m_rate >= m_burst;
        });
        m_swept = now;
    }
    auto [it, inserted] = m_buckets.try_emplace(key, Bucket { m_burst, now });
    Bucket& b = it->second;
    double seconds = std::chrono::duration<double>(now - b.at).count();
    // At rate 2 and burst 6, an empty bucket holds 3 tokens after 1.5 seconds and stays at 6 from
    // 3 seconds on.
    b.tokens = std::min(m_burst, b.tokens + seconds * m_rate);
    b.at = now;
    if (b.tokens < 1)
        return false;
    b.tokens -= 1;
    return true;
}

} // namespace vomlar::http
