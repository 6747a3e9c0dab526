#pragma once
// Token buckets per key (client address or signed-in player).

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vomlar::http {

class RateLimiter {
public:
    // `per_second` 0 turns the limit off; bursts of up to `burst` requests pass at once.
    RateLimiter(double per_second, double burst);
    bool allow(const std::string& key);

private:
    struct Bucket {
        double tokens;
        std::chrono::steady_clock::time_point at;
    };
    double m_rate, m_burst;
    std::mutex m_mutex;
    std::unordered_map<std::string, Bucket> m_buckets;
    std::chrono::steady_clock::time_point m_swept;
};

} // namespace vomlar::http
