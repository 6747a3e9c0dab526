#pragma once
// Counters for /metrics, in the Prometheus text format: requests by route, method and status,
// a latency histogram, open connections and event streams, hints sent, the database pool and upstream calls.

#include "store/database.h"
#include "upstream/http_fetch.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace vomlar::http {

class Metrics {
public:
    // `route` must come from a short fixed list (the route table), never from the request as sent.
    void count_request(const std::string& route, const std::string& method, int status, double seconds);
    void count_rate_limited() { ++m_rate_limited; }
    void connection_opened() { ++m_open_connections; }
    void connection_closed() { --m_open_connections; }
    void stream_opened() { ++m_open_streams; }
    void stream_closed() { --m_open_streams; }
    void count_hint_sent() { ++m_hints_sent; }
    enum class StreamRefused { Address, Total };
    void count_stream_refused(StreamRefused why)
    {
        ++(why == StreamRefused::Address ? m_streams_refused_address : m_streams_refused_total);
    }
    enum class StreamClosed { PlayerCap, SignedOut };
    void count_streams_closed(StreamClosed why, size_t count)
    {
        (why == StreamClosed::PlayerCap ? m_streams_closed_player_cap : m_streams_closed_signed_out) += count;
    }

    std::string render(const store::PoolStats& pool, const upstream::CallCounts& upstream) const;

private:
    static constexpr std::array<double, 12> kBuckets { 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5,
        10 };

    mutable std::mutex m_mutex;
    std::map<std::tuple<std::string, std::string, int>, std::uint64_t> m_requests;
    std::array<std::uint64_t, kBuckets.size()> m_bucket_counts {};
    std::uint64_t m_count = 0;
    double m_sum = 0;
    std::atomic<std::int64_t> m_open_connections { 0 };
    std::atomic<std::uint64_t> m_rate_limited { 0 };
    std::atomic<std::int64_t> m_open_streams { 0 };
    std::atomic<std::uint64_t> m_hints_sent { 0 };
    std::atomic<std::uint64_t> m_streams_refused_address { 0 }, m_streams_refused_total { 0 };
    std::atomic<std::uint64_t> m_streams_closed_player_cap { 0 }, m_streams_closed_signed_out { 0 };
};

} // namespace vomlar::http
